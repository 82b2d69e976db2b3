// Session: the user's database connection, opened on first use; the
// snapshot of an event's reads; other users' changes.
#include "host/ui/session.h"

#include "host/data/datamodel.h"
#include "host/ui/forminstance.h"
#include "host/ui/tableframe.h"

namespace host {

// A connection that opens takes over what was asked for before it existed: setUserName() and
// holdReads() pass their values on only when store_ is set, so the name and a running hold are
// handed over here.
Store& Session::store() {
  if (!store_) {
    Error e;
    store_ = openStore(host_.database(), e);
    if (!store_) raise(e.isSet() ? e : Error{err::StorageFailure, "The database could not be opened."});
    store_->setHolder(userName_);
    if (readHolds_ > 0) store_->holdReads(true);
  }
  return *store_;
}

void Session::setUserName(std::string name) {
  userName_ = std::move(name);
  if (store_) store_->setHolder(userName_);
}

// Holds nest. Only the step from 0 to 1 reaches the store; inner holds just raise the count, and
// each needs its own releaseReads().
void Session::holdReads() {
  if (readHolds_++ == 0 && store_) store_->holdReads(true);
}

void Session::releaseReads() {
  if (--readHolds_ == 0 && store_) store_->holdReads(false);
}

void Session::freshReads() {
  if (readHolds_ == 0 || !store_) return;
  store_->holdReads(false);
  store_->holdReads(true);
}

uint64_t Session::changeStamp() { return store().changeStamp(); }

uint64_t Session::lockStamp() { return store().lockStamp(); }

uint64_t Session::waitForChange(uint64_t since, int timeoutMs) {
  freshReads();
  return store().waitForChange(since, timeoutMs);
}

bool Session::refreshRecords() {
  bool bound = false;
  for (auto& f : forms_) bound = bound || (!f->closed && f->dataModel);
  if (!bound) return false;
  ReadHold hold(*this);
  // Both stamps are read before the rows, so the stamp kept in readAt is not newer than the rows
  // read under it.
  uint64_t stamp = store().changeStamp();
  uint64_t locks = store().lockStamp();
  bool read = false;
  auto forms = forms_;
  for (auto& f : forms) {
    if (f->closed || !f->dataModel) continue;
    // Locks are no commits: their marks are checked at every refresh, also
    // where a change is under way.
    for (auto& frame : f->frames) frame->recheckLocks(locks);
    if (f->readAt && *f->readAt == stamp) continue;
    bool changing = false;
    for (const auto& t : f->dataModel->spec().tables)
      changing = changing || f->dataModel->isDirty(t) || f->dataModel->isInserting(t);
    // An unsaved change or a new record keeps its rows. readAt stays as it was, so a later refresh
    // reads the form once the change is over.
    if (changing) continue;
    f->refill();
    f->readAt = stamp;
    read = true;
  }
  return read;
}

}  // namespace host
