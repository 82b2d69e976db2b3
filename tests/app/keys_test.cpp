// Keys: the names scripts give them, the codes the terminal reports, and
// the key the session receives.
#include <curses.h>
#include <gtest/gtest.h>

#include "app/frontend/keys.h"
#include "host/ui/object.h"

namespace apptest {
namespace {

using frontend::Intent;
using frontend::KeyPress;
using frontend::TermInput;

// `vchar` is either the name of a virtual key ("VK_TAB") or the character itself ("x"), so a case
// changes letter by letter: key("x") and key("X") are two different keys.
TermInput key(const char* vchar, bool ctrl = false, bool shift = false) {
  return TermInput{Intent::Key, KeyPress{vchar, ctrl, shift}};
}
// Quit carries an empty KeyPress: F10 and Ctrl+Q, by name or by code, and the Ctrl+C code 3 all
// end in this one value.
const TermInput kQuit{Intent::Quit, {}};

struct NameCase {
  const char* name;
  std::optional<TermInput> input;
};

// The table fixes three rules. Key names and modifiers ignore case ("shift+tab", "ESCAPE"), while
// a single character keeps its own. Length counts in characters, not bytes: é takes two bytes and
// is a key, "ab" is two characters and is none. A modifier works only with certain keys, so "x" is
// a key but "Ctrl+X" gives nullopt.
TEST(KeyByName, EveryKeyAScriptCanName) {
  const NameCase cases[] = {
      {"Tab", key("VK_TAB")},
      {"Shift+Tab", key("VK_TAB", false, true)},
      {"shift+tab", key("VK_TAB", false, true)},
      {"Down", key("VK_DOWN")},
      {"Up", key("VK_UP")},
      {"PageDown", key("VK_NEXT")},
      {"PgDn", key("VK_NEXT")},
      {"PageUp", key("VK_PRIOR")},
      {"Home", key("VK_HOME")},
      {"End", key("VK_END")},
      {"F9", key("VK_F9")},
      {"F1", key("VK_F1")},
      {"F6", key("VK_F6")},
      {"Shift+F6", key("VK_F6", false, true)},
      {"F8", key("VK_F8")},
      {"Ctrl+F", key("F", true)},
      {"Insert", key("VK_INSERT")},
      {"Ctrl+Delete", key("VK_DELETE", true)},
      {"Delete", key("VK_DELETE")},
      {"Enter", key("VK_RETURN")},
      {"Space", key("VK_SPACE")},
      {"ESCAPE", key("VK_ESCAPE")},
      {"Backspace", key("VK_BACK")},
      {"F10", kQuit},
      {"Ctrl+Q", kQuit},
      {"x", key("x")},
      {"X", key("X")},
      {"#", key("#")},
      {"\u00e9", key("\u00e9")},
      {"\u65e5", key("\u65e5")},
      // Half a letter is no key.
      {"\xC3", std::nullopt},
      {"F99", std::nullopt},
      {"Ctrl+X", std::nullopt},
      {"", std::nullopt},
      {"ab", std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace names the failing row, as all rows share one EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frontend::keyByName(c.name), c.input);
  }
}

// Only names that come back unchanged belong in this list. "PgDn" gives the same key as
// "PageDown", so keyName can return just one of the two.
TEST(KeyName, GivesBackTheNameAScriptUses) {
  for (const char* name : {"Tab", "Shift+Tab", "Down", "PageDown", "Ctrl+Delete", "Insert", "F9", "Enter", "Space",
                           "Escape", "q", "Shift+F6", "Ctrl+F"}) {
    SCOPED_TRACE(name);
    auto k = frontend::keyByName(name);
    // Guards the k-> below; an unknown name ends the test here instead of dereferencing an empty
    // optional.
    ASSERT_TRUE(k);
    EXPECT_EQ(frontend::keyName(k->key), name);
  }
}

// `functionKey` tells a curses key code from a character, because the numbers overlap: ncurses
// gives KEY_DOWN the value 258, which is also the character U+0102. `name` is the terminal's own
// name for a key whose code is not fixed, and is empty in the other rows.
struct CodeCase {
  bool functionKey;
  int code;
  const char* name;
  TermInput input;
};

// Control characters count from A = 1, so 6 is Ctrl+F and 17 is Ctrl+Q. Shift+F6 arrives as F18,
// twelve above F6. Codes without a meaning here, such as 1 and F3, give a default TermInput, where
// keyByName would give nullopt.
TEST(FromTerminal, CodesBecomeTheSameKeysAsNames) {
  const CodeCase cases[] = {
      {false, '\t', "", key("VK_TAB")},
      {true, KEY_BTAB, "", key("VK_TAB", false, true)},
      {true, frontend::kCodeShiftTab, "", key("VK_TAB", false, true)},
      {true, KEY_DOWN, "", key("VK_DOWN")},
      {true, KEY_UP, "", key("VK_UP")},
      {true, KEY_NPAGE, "", key("VK_NEXT")},
      {true, KEY_PPAGE, "", key("VK_PRIOR")},
      {true, KEY_HOME, "", key("VK_HOME")},
      {true, KEY_END, "", key("VK_END")},
      {true, KEY_F(9), "", key("VK_F9")},
      {true, KEY_F(1), "", key("VK_F1")},
      {true, KEY_F(6), "", key("VK_F6")},
      {true, KEY_F(18), "", key("VK_F6", false, true)},
      {true, KEY_F(8), "", key("VK_F8")},
      {false, 6, "", key("F", true)},
      {true, KEY_IC, "", key("VK_INSERT")},
      {true, KEY_DC, "", key("VK_DELETE")},
      {true, frontend::kCodeCtrlDelete, "", key("VK_DELETE", true)},
      {true, 0x220, "kDC5", key("VK_DELETE", true)},
      {false, '\r', "", key("VK_RETURN")},
      {false, '\n', "", key("VK_RETURN")},
      {true, KEY_ENTER, "", key("VK_RETURN")},
      {false, ' ', "", key("VK_SPACE")},
      {false, 27, "", key("VK_ESCAPE")},
      {false, 127, "", key("VK_BACK")},
      {true, KEY_BACKSPACE, "", key("VK_BACK")},
      {false, 'a', "", key("a")},
      {false, 0xE9, "", key("\u00e9")},
      {true, KEY_F(10), "", kQuit},
      {false, 17, "", kQuit},
      {false, 3, "", kQuit},
      {true, KEY_MOUSE, "", TermInput{Intent::Mouse, {}}},
      {true, KEY_RESIZE, "", TermInput{Intent::Resize, {}}},
      {false, 1, "", TermInput{}},
      {true, KEY_F(3), "", TermInput{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(frontend::fromTerminal(c.functionKey, c.code, c.name), c.input);
  }
}

// A click is a press and a release on one object, however long it is held;
// two clicks on it in a short while are a double click.
TEST(MouseClicks, PressAndReleaseOnOneObjectMakeAClick) {
  using R = frontend::MouseClicks::Result;
  using std::chrono::milliseconds;
  auto a = std::make_shared<host::Object>(host::ObjectClass::Button, "A", host::Rect{});
  auto b = std::make_shared<host::Object>(host::ObjectClass::Button, "B", host::Rect{});
  std::shared_ptr<host::Object> none;
  // Times are relative: `afterMs` runs from the previous release to this press, `heldMs` from this
  // press to its release.
  struct Step {
    const char* what;
    std::shared_ptr<host::Object> down, up;  // where pressed, where released
    int heldMs, afterMs;                     // how long held; from the step before
    R result;
  };
  // The order matters, as each result depends on the clicks before it. The first release is at 20
  // ms, the second press at 120, which makes a double click; that uses up the pair, so the press
  // at 240 starts a new one. The last step also comes 100 ms after a click, but on another object,
  // and so stays single.
  const Step steps[] = {
      {"a quick click", a, a, 20, 0, R::Click},
      {"a second click soon after", a, a, 20, 100, R::DoubleClick},
      {"a third click starts again", a, a, 20, 100, R::Click},
      {"a click held for two seconds", a, a, 2000, 1000, R::Click},
      {"released over another object", a, b, 20, 1000, R::None},
      {"pressed over nothing", none, a, 20, 1000, R::None},
      {"a click on b after one on a", a, a, 20, 1000, R::Click},
      {"", b, b, 20, 100, R::Click},
  };
  frontend::MouseClicks clicks;
  // The real clock gives only the starting point; the steps add to it, so the test never sleeps
  // and does not depend on the machine's speed.
  auto t = frontend::MouseClicks::Clock::now();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    t += milliseconds(s.afterMs);
    clicks.press(s.down, t);
    t += milliseconds(s.heldMs);
    EXPECT_EQ(clicks.release(s.up, t), s.result);
  }
  // A release with no press before it is no click.
  EXPECT_EQ(clicks.release(a, t + milliseconds(5000)), R::None);
}

}  // namespace
}  // namespace apptest
