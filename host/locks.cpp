/*
 * Turns records and tables into byte offsets of a lock file, and takes, counts and tests kernel
 * locks on those bytes. lock() takes a shared hold on the table's byte before the write lock on
 * the record's byte, and unlock() gives them back in reverse order once the counts in `records_`
 * and `tables_` reach zero. A repeated lock by the same user changes only the count and does not
 * reach the kernel. lockTable() asks for the table's byte exclusively, which another user's shared
 * hold refuses.
 */
#include "host/locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/schema.h"

namespace host {

namespace {

// FNV-1a over the bytes of a record's identity, then the splitmix64 mix so
// that near keys land far apart. Fixed here for good: every process that
// shares a lock file must compute the same offsets.
struct Hasher {
  uint64_t h = 1469598103934665603ull;
  void byte(unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
  }
  // The length goes in before the bytes so that neighbouring texts cannot run together: "AB" then
  // "C" feeds 2 A B 1 C, while "A" then "BC" feeds 1 A 2 B C.
  void text(std::string_view s) {
    u64(s.size());
    for (unsigned char c : s) byte(c);
  }
  int64_t offset() const {
    uint64_t z = h + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // Clearing the top bit keeps the offset non-negative, as a file offset must be.
    return static_cast<int64_t>(z & 0x7fffffffffffffffull);
  }
};

void hashValue(Hasher& h, const Value& v) {
  if (!v.isAssigned()) {
    h.byte('U');
  } else if (v.isString()) {
    h.byte('S');
    h.text(v.toString());
  } else if (v.isLogical()) {
    h.byte('B');
    h.byte(v.toLogical() ? 1 : 0);
  } else {
    double d = v.toNumber();
    // A whole number below 2^53 in size is hashed as an integer, so 0 and -0 name the same lock;
    // other numbers are hashed by their bit pattern.
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
      h.byte('I');
      h.u64(static_cast<uint64_t>(static_cast<int64_t>(d)));
    } else {
      h.byte('D');
      uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      h.u64(bits);
    }
  }
}

}  // namespace

int64_t lockHash(std::string_view table, const Key& key) {
  Hasher h;
  h.byte('R');
  h.text(upper(table));
  h.u64(key.size());
  for (const Value& v : key) hashValue(h, v);
  return h.offset();
}

int64_t tableHash(std::string_view table) {
  Hasher h;
  h.byte('T');
  h.text(upper(table));
  return h.offset();
}

std::unique_ptr<RecordLocks> RecordLocks::open(const std::string& path, Error& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = Error{err::StorageFailure, "Cannot open the lock file \"" + path + "\": " + std::strerror(errno)};
    return nullptr;
  }
  return std::unique_ptr<RecordLocks>(new RecordLocks(fd));
}

RecordLocks::~RecordLocks() { ::close(fd_); }

bool RecordLocks::setLock(int64_t offset, short type) {
  struct flock fl;
  // The OFD commands require `l_pid` to be zero, which this clearing sees to.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

Status RecordLocks::lock(std::string_view table, const Key& key) {
  int64_t off = lockHash(table, key);
  auto held = records_.find(off);
  if (held != records_.end()) {
    ++held->second;
    return Status::Ok();
  }
  int64_t toff = tableHash(table);
  // The reference creates a zero count when there is none, so each failure below must erase it; a
  // leftover entry would make unlockTable() keep a shared hold.
  int& inTable = tables_[toff];
  if (inTable == 0 && !setLock(toff, F_RDLCK)) {
    tables_.erase(toff);
    return {recordLocked(table)};
  }
  if (!setLock(off, F_WRLCK)) {
    if (inTable == 0) {
      setLock(toff, F_UNLCK);
      tables_.erase(toff);
    }
    return {recordLocked(table)};
  }
  ++inTable;
  records_[off] = 1;
  return Status::Ok();
}

Status RecordLocks::unlock(std::string_view table, const Key& key) {
  int64_t off = lockHash(table, key);
  auto held = records_.find(off);
  if (held == records_.end()) return {notLocked(table)};
  if (--held->second > 0) return Status::Ok();
  records_.erase(held);
  setLock(off, F_UNLCK);
  int64_t toff = tableHash(table);
  auto t = tables_.find(toff);
  if (t != tables_.end() && --t->second <= 0) {
    tables_.erase(t);
    setLock(toff, F_UNLCK);
  }
  return Status::Ok();
}

Status RecordLocks::lockedByOther(std::string_view table, const Key& key, bool& locked) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = lockHash(table, key);
  fl.l_len = 1;
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0)
    return Status::Fail(err::StorageFailure, std::string("Cannot test a record lock: ") + std::strerror(errno));
  // The kernel overwrites `fl` with a conflicting lock of another description, or sets F_UNLCK
  // when there is none; this user's own hold does not conflict.
  locked = fl.l_type != F_UNLCK;
  return Status::Ok();
}

bool RecordLocks::holds(std::string_view table, const Key& key) const {
  return records_.count(lockHash(table, key)) != 0;
}

Status RecordLocks::lockTable(std::string_view table) {
  if (!setLock(tableHash(table), F_WRLCK)) return {recordLocked(table)};
  return Status::Ok();
}

void RecordLocks::unlockTable(std::string_view table) {
  int64_t toff = tableHash(table);
  // Back to the shared hold that this user's own record locks need.
  setLock(toff, tables_.count(toff) ? F_RDLCK : F_UNLCK);
}

}  // namespace host
