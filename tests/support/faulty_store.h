// Fault injection under the table layer: a store that passes every call to
// a real engine until a test tells it to fail.
//
//   testsupport::Faults faults;             // registers the scheme "faulty"
//   host.setDatabase(faults.location(dir)); // sessions now open faulty stores
//   faults.failNext("insert", {host::err::StorageFailure, "disk full"});
//   faults.kill();                          // every later call fails
//
// Operations are named as the Store methods are ("describe", "create",
// "scan", "locate", "get", "isEmpty", "insert", "update", "remove", "empty",
// "lock", "unlock", "lockedByOther"). `calls` records "insert(DEA-INV.DB)"
// for every call, failed or not. One Faults at a time; it unregisters the
// scheme when it goes, and the stores it opened must go before it.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host/store/store.h"

namespace testsupport {

class Faults {
 public:
  Faults();
  ~Faults();
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  // location: the faulty location over a real one (a directory or a
  // connection string).
  std::string location(const std::string& real) const { return "faulty:" + real; }
  // failNext: the next `times` calls of `op` fail with `e` (the real store
  // is not called).
  void failNext(const std::string& op, host::Error e, int times = 1);
  // kill: every later call of every faulty store fails, as if the engine
  // had died (err::StorageFailure).
  void kill() { killed_ = true; }
  void revive() { killed_ = false; }

  std::vector<std::string> calls;

  // check: the fault for one call of `op` on `table` (ok when none).
  host::Status check(const std::string& op, const std::string& table);

 private:
  std::map<std::string, std::deque<host::Error>> next_;
  bool killed_ = false;
};

}  // namespace testsupport
