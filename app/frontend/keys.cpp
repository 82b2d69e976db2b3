/*
 * Turns the three spellings of a key (a script's name, a terminal code, a KeyPress) into one
 * another by way of the kNamed table, so that a script and the terminal give the session the same
 * key. Input flows from keyByName or fromTerminal as a TermInput, whose key the caller passes to
 * deliver when the intent is Key. Mouse input takes another road: MouseClicks pairs a press with
 * the next release, and clickOn hands the outcome to the session. The functions keep no state;
 * MouseClicks alone remembers things between calls, so press has to come before the release that
 * belongs to it.
 */
#include "app/frontend/keys.h"

#include <curses.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "app/frontend/paint.h"
#include "app/frontend/screen.h"
#include "host/core/utf8.h"
#include "host/ui/object.h"
#include "host/ui/session.h"

namespace frontend {

namespace {

// Two keys are the same when vchar, ctrl and shift all agree, so Delete and Ctrl+Delete need a row
// each. An alias such as PgDn must stand after the main name, or keyName would start to return the
// alias.
struct NamedKey {
  const char* name;
  const char* vchar;
  bool ctrl;
  bool shift;
};

// The named keys, first name first: keyName gives the first name of a key.
constexpr std::array<NamedKey, 28> kNamed{{
    {"Tab", host::vk::Tab, false, false},
    {"Shift+Tab", host::vk::Tab, false, true},
    {"Down", host::vk::Down, false, false},
    {"Up", host::vk::Up, false, false},
    {"Left", host::vk::Left, false, false},
    {"Right", host::vk::Right, false, false},
    {"PageDown", host::vk::Next, false, false},
    {"PgDn", host::vk::Next, false, false},
    {"PageUp", host::vk::Prior, false, false},
    {"PgUp", host::vk::Prior, false, false},
    {"Home", host::vk::Home, false, false},
    {"End", host::vk::End, false, false},
    {"F1", host::vk::F1, false, false},
    {"F2", host::vk::F2, false, false},
    {"F6", host::vk::F6, false, false},
    {"Shift+F6", host::vk::F6, false, true},
    {"F8", host::vk::F8, false, false},
    {"Ctrl+F", host::vk::FindLetter, true, false},
    {"F9", host::vk::F9, false, false},
    {"Insert", host::vk::Insert, false, false},
    {"Delete", host::vk::Delete, false, false},
    {"Ctrl+Delete", host::vk::Delete, true, false},
    {"Enter", host::vk::Return, false, false},
    {"Return", host::vk::Return, false, false},
    {"Space", host::vk::Space, false, false},
    {"Escape", host::vk::Escape, false, false},
    {"Esc", host::vk::Escape, false, false},
    {"Backspace", host::vk::Back, false, false},
}};

// Compares byte by byte, which is enough for the ASCII names in the table. The casts are needed
// because tolower is undefined for a negative char, as the bytes of a UTF-8 character can be.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Matches case exactly, for the fixed names that fromTerminal uses. A name that is not in kNamed
// gives Intent::None, so removing a row there silently disables the terminal key that relies on
// it.
TermInput named(std::string_view name) {
  for (const auto& k : kNamed)
    if (name == k.name) return {Intent::Key, {k.vchar, k.ctrl, k.shift}};
  return {};
}

constexpr int kCtrlC = 3;
constexpr int kCtrlF = 6;
constexpr int kCtrlQ = 17;
constexpr int kEscape = 27;

}  // namespace

std::optional<TermInput> keyByName(std::string_view name) {
  // The quit keys have no row in kNamed, because they carry no key for the session; they are
  // therefore tested by name first.
  if (sameText(name, "F10") || sameText(name, "Ctrl+Q")) return TermInput{Intent::Quit, {}};
  for (const auto& k : kNamed)
    if (sameText(name, k.name)) return TermInput{Intent::Key, {k.vchar, k.ctrl, k.shift}};
  // Validity and a length of one character come first, so name[0] exists when it is read. Control
  // characters and DEL are refused. A single blank is passed on as that character, while the name
  // Space gives host::vk::Space.
  if (host::utf8Valid(name) && host::utf8Length(name) == 1 && static_cast<unsigned char>(name[0]) >= 0x20 &&
      name[0] != 0x7F)
    return TermInput{Intent::Key, {std::string(name), false, false}};
  return std::nullopt;
}

std::string keyName(const KeyPress& key) {
  for (const auto& k : kNamed)
    if (key.vchar == k.vchar && key.ctrl == k.ctrl && key.shift == k.shift) return k.name;
  // A plain character comes back as itself. Ctrl with a key outside the table gives a text such as
  // "Ctrl+x", which is fit for display but which keyByName does not accept.
  return (key.ctrl ? "Ctrl+" : "") + std::string(key.shift ? "Shift+" : "") + key.vchar;
}

TermInput fromTerminal(bool functionKey, int code, std::string_view name) {
  // The flag has to decide first because the two ranges of numbers overlap: 258 is KEY_DOWN as a
  // function key but the letter U+0102 as a character.
  if (!functionKey) {
    switch (code) {
      case '\t': return named("Tab");
      case '\n':
      case '\r': return named("Enter");
      case ' ': return named("Space");
      case kEscape: return named("Escape");
      // Terminals differ in which of these two codes their Backspace key sends.
      case 8:
      case 127: return named("Backspace");
      case kCtrlQ:
      case kCtrlC: return {Intent::Quit, {}};
      case kCtrlF: return named("Ctrl+F");
      default: break;
    }
    // Drops the remaining control characters (below 0x20 and 0x7F to 0x9F) and numbers past the
    // last Unicode code point, which could not be encoded as UTF-8.
    if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code > 0x10FFFF) return {};
    return {Intent::Key, {utf8Text(std::u32string(1, static_cast<char32_t>(code))), false, false}};
  }
  switch (code) {
    case KEY_BTAB:
    case kCodeShiftTab: return named("Shift+Tab");
    case KEY_DOWN: return named("Down");
    case KEY_UP: return named("Up");
    case KEY_LEFT: return named("Left");
    case KEY_RIGHT: return named("Right");
    case KEY_NPAGE: return named("PageDown");
    case KEY_PPAGE: return named("PageUp");
    case KEY_HOME: return named("Home");
    case KEY_END: return named("End");
    case KEY_IC: return named("Insert");
    case KEY_DC: return named("Delete");
    case kCodeCtrlDelete: return named("Ctrl+Delete");
    case KEY_ENTER: return named("Enter");
    case KEY_BACKSPACE: return named("Backspace");
    case KEY_MOUSE: return {Intent::Mouse, {}};
    case KEY_RESIZE: return {Intent::Resize, {}};
    default: break;
  }
  if (code == KEY_F(1)) return named("F1");
  if (code == KEY_F(2)) return named("F2");
  if (code == KEY_F(6)) return named("F6");
  if (code == KEY_F(18)) return named("Shift+F6");  // xterm's Shift+F6
  if (code == KEY_F(8)) return named("F8");
  if (code == KEY_F(9)) return named("F9");
  if (code == KEY_F(10)) return {Intent::Quit, {}};
  // Keys that only some terminal descriptions name (xterm's modified keys).
  if (name == "kDC5") return named("Ctrl+Delete");
  return {};
}

void deliver(host::Session& session, const KeyPress& key) {
  if (key.vchar == host::vk::F1) {  // the front end's own: the keys of what is in front
    session.msgInfo("Keys", keysHelp(session));
    return;
  }
  session.key(key.vchar, key.ctrl, key.shift);
}

void clickOn(host::Session& session, host::Object& target, bool twice) {
  // Holds the object while the session handles the click: a handler may close the form, and target
  // is still read afterwards.
  auto keep = target.shared_from_this();
  if (twice) session.doubleClick(target);
  else session.click(target);
  // A button inside a Field is a radio choice; the click itself has picked it, so it gets no
  // Space.
  bool pushButton = target.cls == host::ObjectClass::Button &&
                    !(target.container && target.container->cls == host::ObjectClass::Field);
  // The click may have left the focus elsewhere, and Space would then act on that other object.
  if (pushButton && session.focus() == &target) session.key(host::vk::Space);
}

void MouseClicks::press(const std::shared_ptr<host::Object>& obj, Clock::time_point) {
  // Kept as a weak reference, so an object destroyed while the button is down makes the release
  // count as nothing.
  pressed_ = obj;
  down_ = obj != nullptr;
}

MouseClicks::Result MouseClicks::release(const std::shared_ptr<host::Object>& obj, Clock::time_point at) {
  // The test of obj matters: without it, a press and a release over empty space would compare null
  // with null and match.
  bool same = down_ && obj && pressed_.lock() == obj;
  down_ = false;
  pressed_.reset();
  if (!same) return Result::None;
  // Measured from release to release: a second click 400 ms after the first is a double click, one
  // at 401 ms is a new single click. The first click has already been reported as Click by then.
  bool twice = lastClick_.lock() == obj && at - lastClickAt_ <= kDoubleClick;
  if (twice) {
    lastClick_.reset();  // a third click starts again
    return Result::DoubleClick;
  }
  lastClick_ = obj;
  lastClickAt_ = at;
  return Result::Click;
}

}  // namespace frontend
