// What table cursors and data models need of the session they work for:
// its database, a place to leave errors, and a count of its writes.
//
// The session (host/ui/session.h) implements it; the data layer sees only
// this, so that it depends on no UI code. A cursor or data model keeps a
// reference to its DataSession and must not outlive it.
//
// Threads: one thread per session; a DataSession and everything that works
// for it are used from that thread only.
#pragma once

#include <cstdint>

#include "host/core/error.h"
#include "host/store/store.h"

namespace host {

class DataSession {
 public:
  // store: this user's database connection. Ends the handler (HandlerEnd)
  // when the database cannot be opened.
  virtual Store& store() = 0;
  // fail: leaves `e` pending. Inside a try block of the session it throws
  // instead of returning, so callers complete their state first.
  virtual void fail(Error e) = 0;
  // raise: an error that ends the handler; never returns.
  [[noreturn]] virtual void raise(Error e) = 0;

  // storeWrites: how many writes this user's table cursors have made. The
  // data models of the user's forms drop the records they keep when it
  // moves (host/data/datamodel.cpp), so a cursor's write shows at the next
  // move.
  uint64_t storeWrites() const { return storeWrites_; }
  void noteStoreWrite() { ++storeWrites_; }

  // running: the session whose code runs on this thread, as the host's
  // boundaries (a handler, a library call: host/ui/boundary.h) name it;
  // null outside every boundary. A table cursor that was never opened
  // belongs to no session and leaves its failures on this one.
  static DataSession* running() { return running_; }

 protected:
  DataSession() = default;
  ~DataSession() = default;
  DataSession(const DataSession&) = delete;
  DataSession& operator=(const DataSession&) = delete;

 private:
  friend class Boundary;
  static inline thread_local DataSession* running_ = nullptr;
  uint64_t storeWrites_ = 0;
};

}  // namespace host
