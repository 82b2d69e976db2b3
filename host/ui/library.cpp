// Libraries: one shared instance per session while any handle is open.
#include "host/ui/library.h"

#include "host/ui/session.h"

namespace host {

// Opens a handle on the session's one instance of a library, keyed by the resolved path. The slot
// is weak, so handles own the instance and the factory runs again once it has expired. A failed
// open leaves the handle unchanged.
bool Library::open(Session& s, std::string_view aliasPath) {
  std::string key;
  Error e;
  if (!s.host().resolve(aliasPath, key, e)) {
    s.fail(e);
    return false;
  }
  const LibraryFactory* factory = s.host().libraryFactory(key);
  if (!factory) {
    s.fail(Error{err::FormNotFound, "The library \"" + std::string(aliasPath) + "\" could not be found."});
    return false;
  }
  auto& slot = s.libraries()[key];
  auto st = slot.lock();
  if (!st) {
    st = (*factory)(s);
    slot = st;
  }
  state_ = std::move(st);
  session_ = &s;
  return true;
}

LibraryState* Library::stateOrEnd() const {
  if (!state_) endHandler(Error{err::NotOpen, "The library is not open."});
  return state_.get();
}

}  // namespace host
