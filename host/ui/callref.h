// CallRef: a reference to something callable, for an operation that calls
// it before it returns (Session::outer, Session::tryBlock).
//
// It owns nothing: it points at the callable it was made from, which must
// outlive it (a lambda written in the call does: it lives to the end of the
// call). Unlike std::function it never copies the callable and never
// allocates, so a lambda that captures much costs no more than one that
// captures little. A CallRef made with {} holds nothing (`bool` false);
// calling it then is an error of the caller.
//
// Threads: as the callable it refers to.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace host {

template <class Signature>
class CallRef;

template <class R, class... Args>
class CallRef<R(Args...)> {
 public:
  CallRef() = default;
  // From any callable but another CallRef: refers to `f`.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CallRef> &&
                                               std::is_invocable_r_v<R, F&, Args...>>>
  CallRef(F&& f)  // NOLINT: made in place of the callable, as std::function is
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}

  explicit operator bool() const { return call_ != nullptr; }
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

}  // namespace host
