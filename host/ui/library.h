// Libraries: script modules with one module-level state shared by every form
// of a session that has them open.
//
// A library is registered with the `Host` under an alias path
// (":WORK:utils") as a factory of its state object. `Library::open` gives a
// handle on the session's instance, creating it when no handle is open; the
// instance ends when the last handle goes (its forms closed). The state is
// the C++ object the factory made: `lib.get<utils::Utils>()`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace host {

class Session;

struct LibraryState {
  virtual ~LibraryState() = default;
};

using LibraryFactory = std::function<std::shared_ptr<LibraryState>(Session&)>;

class Library {
 public:
  // open: the session's instance of the library at `aliasPath`. False with
  // err::FormNotFound (unknown name) or err::BadPath; the handle unchanged.
  bool open(Session& session, std::string_view aliasPath);
  bool isAssigned() const { return state_ != nullptr; }
  void close() { state_.reset(); }

  // get: the library's state. Ends the handler (err::NotOpen) when the
  // handle is not open, as a call through an unopened library does.
  template <class T>
  T& get() const {
    auto* t = dynamic_cast<T*>(stateOrEnd());
    return *t;
  }

 private:
  LibraryState* stateOrEnd() const;
  std::shared_ptr<LibraryState> state_;
};

}  // namespace host
