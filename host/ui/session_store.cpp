// Session::store: the user's database connection, opened on first use.
#include "host/ui/session.h"

namespace host {

Store& Session::store() {
  if (!store_) {
    Error e;
    store_ = openStore(host_.database(), e);
    if (!store_) raise(e.isSet() ? e : Error{err::StorageFailure, "The database could not be opened."});
    store_->setHolder(userName_);
  }
  return *store_;
}

void Session::setUserName(std::string name) {
  userName_ = std::move(name);
  if (store_) store_->setHolder(userName_);
}

}  // namespace host
