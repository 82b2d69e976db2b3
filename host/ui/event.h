// Events and their information.
//
// An event reaches the handler of one object; the handler receives that
// object as `self` and an `Event` describing what happened. The event is owned
// by the dispatcher and lives for the handler call; a handler may read it,
// refuse a move (`refuse`, for canDepart/canArrive), suppress the host's own
// handling (`disableDefault`) or hand the event to the container
// (`passEvent(self, e)` in object.h).
//
// Action ids: the host's own actions below, and application actions
// `UserAction + code`.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <string>

#include "host/core/value.h"

namespace host {

enum class EventKind {
  Open,
  Arrive,
  CanArrive,
  Depart,
  CanDepart,
  RemoveFocus,
  SetFocus,
  Action,
  KeyPhysical,
  MouseDouble,
  NewValue,
};
const char* eventName(EventKind k);  // "open", "canDepart", ...

// Why a move or a value change happened.
enum class Reason {
  None,
  UserMove,      // the user moved (keys, mouse)
  HandlerMove,   // a handler moved (moveTo, resync)
  RefreshMove,   // the records under the focus changed without a user move
  StartupValue,  // moves and values made while a form opens
  EditValue,     // the user changed a value
  FieldValue,    // a handler or the data changed a value
};
const char* reasonName(Reason r);

// Action ids.
namespace act {
inline constexpr int MoveScrollDown = 1001;
inline constexpr int MoveScrollUp = 1002;
inline constexpr int MoveScrollPageDown = 1003;
inline constexpr int MoveScrollPageUp = 1004;
inline constexpr int MoveBegin = 1005;   // first record
inline constexpr int MoveEnd = 1006;     // last record / end of text
inline constexpr int DataInsertRecord = 1101;
inline constexpr int DataDeleteRecord = 1102;
inline constexpr int DataBeginEdit = 1103;
inline constexpr int DataEndEdit = 1104;
inline constexpr int DataPostRecord = 1105;
inline constexpr int EditEnterPersistFieldView = 1201;
inline constexpr int EditExitPersistFieldView = 1202;
// DesktopClose: no more input will come (the user leaves the program) while
// a form is waited on; raised on the form object, which may end the wait
// itself (formReturn) with what it holds, as a field being typed in is
// posted when the user leaves.
inline constexpr int DesktopClose = 1301;
inline constexpr int UserAction = 2048;  // base of application actions
}  // namespace act

// Key names, as a key event carries them (`Event::key`, `vChar`) and as
// front ends hand them to Session::key; a key that types a character
// carries the character itself.
namespace vk {
inline constexpr const char* Back = "VK_BACK";  // Backspace
inline constexpr const char* Delete = "VK_DELETE";
inline constexpr const char* Down = "VK_DOWN";
inline constexpr const char* End = "VK_END";
inline constexpr const char* Escape = "VK_ESCAPE";  // Esc
inline constexpr const char* F1 = "VK_F1";  // the keys of what is in front (a front end's own)
inline constexpr const char* F2 = "VK_F2";
inline constexpr const char* F6 = "VK_F6";  // the next group of the form; with Shift the previous
inline constexpr const char* F8 = "VK_F8";  // the form's buttons
inline constexpr const char* F9 = "VK_F9";
inline constexpr const char* Home = "VK_HOME";
inline constexpr const char* Insert = "VK_INSERT";
inline constexpr const char* Left = "VK_LEFT";
inline constexpr const char* Next = "VK_NEXT";  // Page Down
inline constexpr const char* Prior = "VK_PRIOR";  // Page Up
inline constexpr const char* Return = "VK_RETURN";  // Enter
inline constexpr const char* Right = "VK_RIGHT";
inline constexpr const char* Space = "VK_SPACE";
inline constexpr const char* Tab = "VK_TAB";
inline constexpr const char* Up = "VK_UP";
// Ctrl+F (find) carries the letter, as a character key does, with Ctrl.
inline constexpr const char* FindLetter = "F";
// Prefix: every key name above begins with it; a character never does.
inline constexpr const char* Prefix = "VK_";
}  // namespace vk

class Object;

// Event information. One class serves every kind; each kind fills the parts
// that it has (ActionEvent: id and target; MoveEvent: target, destination and
// reason; KeyEvent: vChar and Ctrl; ValueEvent: reason).
class Event {
 public:
  EventKind kind = EventKind::Open;
  Reason reasonCode = Reason::None;
  int actionId = 0;
  std::string key;     // a key name (vk::Delete, vk::Tab, ...) or the character
  bool ctrl = false;
  bool shift = false;
  Object* target = nullptr;       // the object the event is aimed at
  Object* destination = nullptr;  // where a move goes (canDepart, depart)

  Reason reason() const { return reasonCode; }
  int id() const { return actionId; }
  const std::string& vChar() const { return key; }
  bool isControlKeyDown() const { return ctrl; }

  // disableDefault: the host's own handling of this event does not follow.
  void disableDefault() { defaultDisabled = true; }
  // refuse: a canDepart or canArrive handler stops the move.
  void refuse() { refused = true; }

  bool defaultDisabled = false;
  bool refused = false;
};

using ActionEvent = Event;
using MoveEvent = Event;
using KeyEvent = Event;
using ValueEvent = Event;

}  // namespace host
