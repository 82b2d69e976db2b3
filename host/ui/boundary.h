// Boundaries: the places where code of another module starts to run on a
// session — a handler of an object (`Session::dispatch`) and a method of a
// library (`Library::get`).
//
// Inside a boundary the session behaves as outside any try block, whatever
// try blocks the code that crossed it is running: a failing host operation
// returns false and leaves its pending error, so the code behind the
// boundary sees its own failures and finishes on its own. A try block begun
// behind the boundary traps as usual. What leaves the boundary is only what
// the code behind it raises itself: an error that ends the handler
// (HandlerEnd) goes on to the caller, whose try block continues at its
// `onFail`.
//
// A boundary also names the session whose code is running
// (`DataSession::running`): a table cursor that was never opened belongs to
// no session, and leaves its failures on that one (host/data/table.h).
//
// Thread rule: a boundary lives on the thread of its session's events, on
// the stack, and is left in the reverse order of entering.
#pragma once

namespace host {

class DataSession;
class Session;

class Boundary {
 public:
  explicit Boundary(Session& session);
  ~Boundary();
  Boundary(const Boundary&) = delete;
  Boundary& operator=(const Boundary&) = delete;

 private:
  Session& session_;
  int savedTryDepth_;
  DataSession* savedRunning_;
};

}  // namespace host
