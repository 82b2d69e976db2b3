// Libraries: script modules with one module-level state shared by every form
// of a session that has them open.
//
// A library is registered with the `Host` under an alias path
// (":WORK:utils") as a factory of its state object. `Library::open` gives a
// handle on the session's instance, creating it when no handle is open; the
// instance ends when the last handle goes (its forms closed). The state is
// the C++ object the factory made, reached for one call at a time:
// `lib.get<utils::Utils>()->createKeys(self, sending, reply)`.
//
// Every call through a handle crosses a boundary (host/ui/boundary.h): for
// the length of the call the session behaves as outside any try block, so
// the method shows its own failures and returns its plain result even when
// the caller made the call inside a try block. The caller's try sees only
// an error that the method itself ends the handler with.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/ui/boundary.h"

namespace host {

class Session;

struct LibraryState {
  virtual ~LibraryState() = default;
};

using LibraryFactory = std::function<std::shared_ptr<LibraryState>(Session&)>;

// LibraryCall: one call into a library's state, behind a boundary that
// lasts until the end of the full expression that made the call
// (`lib.get<T>()->method(...)`). It keeps the instance alive meanwhile, so
// a form that closes during the call (a modal wait runs other events) does
// not end the library under its own method. Neither copied nor kept; a
// reference taken with `*` is for that expression only.
template <class T>
class LibraryCall {
 public:
  LibraryCall(Session& session, std::shared_ptr<LibraryState> instance, T& state)
      : boundary_(session), instance_(std::move(instance)), state_(state) {}
  T* operator->() const { return &state_; }
  T& operator*() const { return state_; }

 private:
  Boundary boundary_;
  std::shared_ptr<LibraryState> instance_;
  T& state_;
};

class Library {
 public:
  // open: the session's instance of the library at `aliasPath`. False with
  // err::FormNotFound (unknown name) or err::BadPath; the handle unchanged.
  bool open(Session& session, std::string_view aliasPath);
  bool isAssigned() const { return state_ != nullptr; }
  void close() {
    state_.reset();
    session_ = nullptr;
  }
  // sameAs: both handles are open on the same instance.
  bool sameAs(const Library& other) const { return state_ && state_ == other.state_; }

  // get: a call into the library's state (see LibraryCall). Ends the
  // handler (err::NotOpen) when the handle is not open, as a call through
  // an unopened library does.
  template <class T>
  LibraryCall<T> get() const {
    auto* t = dynamic_cast<T*>(stateOrEnd());
    return LibraryCall<T>(*session_, state_, *t);
  }

 private:
  LibraryState* stateOrEnd() const;
  std::shared_ptr<LibraryState> state_;
  Session* session_ = nullptr;
};

}  // namespace host
