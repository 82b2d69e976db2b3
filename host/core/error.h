// Host errors.
//
// The host contract: an operation reports failure by returning false (or an
// empty result) and leaving a *pending error* on its session; the caller
// shows it with `errorShow()` or replaces it with a message of its own. The
// pending error stays until the next failing operation replaces it.
//
// Some errors end the running handler instead: an object that cannot be
// found, a property read through a handle that is attached to nothing, a
// read of an unassigned variable. They are thrown as `HandlerEnd` and caught
// at the one dispatch seam (`Session::dispatch`), which reports them through
// the desktop and goes on with the next event: they never end the program.
//
// Inside a `Session::tryBlock`, a failing operation (and, while warnings are
// trapped, a warning) throws `Trapped`, so that the block continues at its
// `onFail` part, as a script's try/onFail does.
//
// Threads: errors are plain values; the pending error is each session's
// own, on that session's thread.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

// Error codes of the host. Negative numbers are the host's own conditions.
namespace err {
inline constexpr int None = 0;
inline constexpr int ObjectNotFound = -31720;     // no object by that name
inline constexpr int NotAttached = -31721;        // handle attached to nothing
inline constexpr int Unassigned = -31722;         // variable holds no value
inline constexpr int PropertyNotAvailable = -31677;  // object has no such property
inline constexpr int BadPropertyValue = -31678;   // value not allowed for property
inline constexpr int FormNotFound = -31730;       // no such form/library/alias
inline constexpr int BadPath = -31731;            // path would leave its alias dir
inline constexpr int TableNotFound = -31740;      // no such table in the database
inline constexpr int FieldNotFound = -31741;      // no such field in the table
inline constexpr int KeyViolation = -31742;       // duplicate primary key on post
inline constexpr int RecordLocked = -31743;       // another user holds the lock
inline constexpr int NotLocked = -31744;          // unlock of a lock not held
inline constexpr int NotEditing = -31745;         // write outside edit mode
inline constexpr int NoRecord = -31746;           // cursor stands on no record
inline constexpr int StorageFailure = -31747;     // the engine failed (I/O, SQL)
inline constexpr int NotFound = -31748;           // locate/qlocate found nothing
inline constexpr int CannotEdit = -31749;         // edit mode refused
inline constexpr int MoveRefused = -31750;        // a canDepart/canArrive refused
inline constexpr int NotOpen = -31751;            // form or library not open
inline constexpr int BadValue = -31752;           // value does not fit the field
inline constexpr int Referred = -31753;           // records of another table refer to it
inline constexpr int HandlerFailed = -31753;      // a handler ended by an unexpected fault
inline constexpr int ClipboardBusy = -31760;      // clipboard open elsewhere
}  // namespace err

struct Error {
  int code = err::None;
  std::string text;
  bool warning = false;  // a warning fails only under errorTrapOnWarnings(Yes)

  bool isSet() const { return code != err::None; }
};

// Thrown for an error that ends the running handler; caught at dispatch.
class HandlerEnd : public std::runtime_error {
 public:
  explicit HandlerEnd(Error e) : std::runtime_error(e.text), error(std::move(e)) {}
  Error error;
};

// Thrown inside a tryBlock by a failing operation; caught by the tryBlock.
class Trapped : public std::runtime_error {
 public:
  explicit Trapped(Error e) : std::runtime_error(e.text), error(std::move(e)) {}
  Error error;
};

// Ends the running handler with `e`.
[[noreturn]] void endHandler(Error e);

}  // namespace host
