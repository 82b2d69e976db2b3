// Keys: the names that scripts give keys, the codes that the terminal
// reports, and the key that the session receives.
//
// A key reaches the form as a `KeyPress`: the host's key name ("VK_TAB",
// "VK_DOWN", ...) or the character itself, with Ctrl and Shift. Both roads
// into the front end end here: a script's `key NAME` (keyByName) and a code
// read from ncurses (fromTerminal). Some keys are the front end's own and
// never reach the form: the quit keys (F10, Ctrl+Q, Ctrl+C).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {
class Object;
class Session;
}

namespace frontend {

struct KeyPress {
  std::string vchar;  // "VK_TAB", "VK_DELETE", ... or one character (UTF-8)
  bool ctrl = false;
  bool shift = false;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// What one input from the user asks for.
enum class Intent {
  Key,     // deliver `key` to the session
  Quit,    // leave the program
  Mouse,   // a mouse event: the terminal reads where
  Resize,  // the terminal changed size
  None,    // nothing (an unknown code)
};

struct TermInput {
  Intent intent = Intent::None;
  KeyPress key;
  friend bool operator==(const TermInput&, const TermInput&) = default;
};

// keyByName: the input a script names: "Tab", "Shift+Tab", "Down", "Up",
// "Left", "Right", "PageDown", "PageUp", "Home", "End", "F2", "F9", "Insert",
// "Delete", "Ctrl+Delete", "Enter", "Space", "Escape", "Backspace" (named
// keys match without regard to case; "Esc", "Return", "PgDn", "PgUp" are
// accepted too), the quit keys "F10" and "Ctrl+Q", or one character, which is
// taken as it stands. nullopt for anything else.
std::optional<TermInput> keyByName(std::string_view name);

// keyName: the script name of a key ("Shift+Tab", "x"); the inverse of
// keyByName for the keys it names.
std::string keyName(const KeyPress& key);

// Codes the terminal defines for itself (ncurses `define_key`): keys whose
// escape sequence the terminal description may lack.
inline constexpr int kCodeCtrlDelete = 0x7F00;
inline constexpr int kCodeShiftTab = 0x7F01;

// fromTerminal: what a code read with ncurses `get_wch` means. `functionKey`
// is true when get_wch said KEY_CODE_YES (then `code` is a KEY_* code and
// `name` its ncurses key name, such as "kDC5"); otherwise `code` is a
// character.
TermInput fromTerminal(bool functionKey, int code, std::string_view name);

// deliver: hands `key` to the session as one user key (Session::key); F1 is
// the front end's own and shows the keys of what is in front (keysHelp,
// paint.h) in a box.
void deliver(host::Session& session, const KeyPress& key);

// clickOn: a mouse click (or, `twice`, a double click) on `target`
// (Session::click). A click on a push button also presses it, as Space does
// on a button that holds the focus; radio buttons take the click as a pick.
void clickOn(host::Session& session, host::Object& target, bool twice = false);

// MouseClicks: turns the button's presses and releases, as the terminal
// reports them, into clicks. A click is a press and a release on the same
// object, however long the button was held; a second click on the same
// object within kDoubleClick of the first is a double click. The terminal
// reports each press and release by itself (ncurses' own click timing is
// off), so that a slow click still reaches the object under it.
class MouseClicks {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDoubleClick{400};
  enum class Result { None, Click, DoubleClick };

  // press: the button went down over `obj` (null: over nothing).
  void press(const std::shared_ptr<host::Object>& obj, Clock::time_point at);
  // release: the button came up over `obj`: a click when it went down over
  // the same object, a double click when that object had the last click
  // within kDoubleClick; None otherwise.
  Result release(const std::shared_ptr<host::Object>& obj, Clock::time_point at);

 private:
  std::weak_ptr<host::Object> pressed_;
  std::weak_ptr<host::Object> lastClick_;
  Clock::time_point lastClickAt_{};
  bool down_ = false;
};

}  // namespace frontend
