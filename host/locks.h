// Record locks between users of one database on one machine.
//
// A `RecordLocks` is one user's hold on the lock file of a database (for the
// SQLite engine: "tables.db.locks" beside "tables.db"). Each one opens its
// own description of the file, so two of them, even in one process, are two
// users. The locks are Linux open-file-description locks (F_OFD_SETLK,
// F_OFD_GETLK): the kernel drops them when their holder closes the file or
// dies, so a crash never leaves a record locked, and no other `close()` in
// the process touches them (as it would classic POSIX locks).
//
// Layout of the lock file (no byte of it is ever written):
//   - a record is one byte at the offset `lockHash(table, key)`, write-locked
//     by the user who holds the record;
//   - a table is one byte at `tableHash(table)`, read-locked by every user
//     who holds a record of it, so that emptying a table (which write-locks
//     that byte for a moment) is refused while another user holds one.
// Offsets are 63-bit hashes: two different records whose hashes collide
// share a byte, so a user may be told that a record is locked when it is
// the other one that is held (a false "locked", about once in 2^63 pairs);
// a lock is never missed.
//
// Within one user, locks are counted: locking a record that this user holds
// already succeeds and needs one more unlock, so that two cursors of one
// session can hold the same record. Not thread-safe: one user, one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/store.h"

namespace host {

// lockHash: the 63-bit offset of a record's lock: a hash of the table name
// (upper-cased) and the key values (with their kinds), the same in every
// process and every build. `key` must be fitted to the key fields already
// (host/schema.h), so that 42 and "42" do not name two locks.
int64_t lockHash(std::string_view table, const Key& key);
// tableHash: the 63-bit offset of a table's byte.
int64_t tableHash(std::string_view table);

class RecordLocks {
 public:
  // open: one user's description of the lock file at `path` (created when
  // missing). Null with `error` (err::StorageFailure) when it cannot be
  // opened.
  static std::unique_ptr<RecordLocks> open(const std::string& path, Error& error);
  ~RecordLocks();  // closes the file: the kernel drops every lock held
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  // lock: takes the record's lock for this user; err::RecordLocked at once
  // when another user holds it (or empties its table at this moment).
  Status lock(std::string_view table, const Key& key);
  // unlock: gives back one hold of the record; err::NotLocked when this
  // user holds none.
  Status unlock(std::string_view table, const Key& key);
  // lockedByOther: whether another user holds the record's lock.
  Status lockedByOther(std::string_view table, const Key& key, bool& locked);
  // holds: whether this user holds the record's lock.
  bool holds(std::string_view table, const Key& key) const;

  // lockTable/unlockTable: an exclusive hold of the whole table for one
  // operation (emptying it): err::RecordLocked while another user holds a
  // record of the table. This user's own record locks do not stand in the
  // way and are kept.
  Status lockTable(std::string_view table);
  void unlockTable(std::string_view table);

 private:
  explicit RecordLocks(int fd) : fd_(fd) {}
  bool setLock(int64_t offset, short type);
  int fd_;
  std::map<int64_t, int> records_;  // record offset -> holds by this user
  std::map<int64_t, int> tables_;   // table offset -> records held in it
};

}  // namespace host
