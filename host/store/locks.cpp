// Record locks: the hand-over, the waiters, and the rule that makes a busy
// record go round.
//
// The hand-over: a user refused a record because another holds it waits
// for it, up to kHandOverWait, asleep on the record's wake slot (a futex in
// the waiter file's mapped head), and the holder who lets it go wakes one
// sleeper at once, so the record passes on without a retry's pause. Then
// the waiter is refused, and retrying is the caller's business (the
// library every 10 ms, up to its hundred attempts).
//   waiter: sleepers += 1; woken = 0; loop { t = turn; try the lock
//           (done if it is granted); at the bound: refused; after the first
//           try: quiet = 1 (if it was 0: turn += 1, wake every sleeper);
//           sleep while turn == t, up to the bound (up to kQuietLook after
//           the first try or while quiet is 1); woken = 0 }; sleepers -= 1
//           (quiet = 0 if none is left)
//   holder: let go of the lock; if sleepers > 0, quiet is 0 and woken was
//           0 (set it to 1): turn += 1, wake one sleeper
// No let-go is missed: a waiter is counted before it reads the turn and
// tries the lock, so a holder who lets go after that try sees it and moves
// the turn (the sleep then returns at once, or is woken). While a woken
// waiter has not looked yet (`woken` is 1) later let-goes wake nobody
// else: that waiter's look comes after them and sees the record free, or
// taken again, and then the next let-go wakes. So a holder who takes the
// record again and again wakes one waiter at a time, not one per let-go.
// Quiet: a waiter who finds the record taken again at a later try (after a
// wake, or a look of its own) has met a holder who draws back to back, so
// waking a waiter at each let-go would only cost the holder a system call
// and its core. It marks the slot quiet; let-goes then wake nobody, and
// every waiter of the slot looks by itself every kQuietLook instead (the
// ones asleep until a wake are woken once, when the mark is made), so the
// record still passes on within kQuietLook of a let-go that is not
// followed by a re-lock. The mark lasts until the slot has no waiter left;
// a waiter who dies in its sleep leaves its count, and so the slot quiet:
// its waiters then always look by themselves, still within kQuietLook.
// A waiter killed in its sleep leaves its count (a let-go then only sets
// `woken`, at no cost) and perhaps `woken` set, which the next waiter
// clears when it starts. A holder who dies wakes nobody: its waiters find
// the record free at their next look, at the bound at the latest (the last
// look is made at the bound). Slots are shared by the records whose
// offsets fall on one (offset modulo kWakeSlots): a wake that reaches the
// waiter of another record leaves the right one to its bound. Sleepers of
// one slot are woken in the order they went to sleep.
//
// Why the rule: a user who draws numbers back to back lets the counter go
// and takes it again a moment later, before a woken waiter looks, so with
// plain locks another could miss every attempt. Here a user who has been
// refused a record for a while registers as its waiter, and a user who
// lets that record go and locks it again at once gives way (refused at
// once, without a hand-over wait: a waiter is about to take the record).
// Until someone has waited that long, the record goes to whoever asks
// first, with no pause between two holders.
//
// States of one record for one user (this process's view; the kernel keeps
// the locks):
//   IDLE        holds no lock on it and has not been refused it
//   RELEASED    IDLE, and let it go less than kRelockWindow ago (`released_`)
//   HELD(n)     the record's byte write-locked, n holds (`records_`)
//   WAITING     refused it at the last attempt, or in a hand-over wait for
//               it (`waitingFor_`, since `waitingSince_`: one record at a
//               time)
//   REGISTERED  WAITING for kPatience or longer, and the record's byte in
//               the waiter file read-locked (`registered_`)
//
// Transitions (all in `lock` and `unlock`; `refused` makes the waiting ones):
//   IDLE       --lock, free-->                                HELD(1)
//   RELEASED   --lock, free, nobody REGISTERED-->             HELD(1)
//   RELEASED   --lock, free, another user REGISTERED-->       WAITING (refused at once: gives way)
//   IDLE, RELEASED --lock, held by another user (or its table
//                   being emptied)-->                         WAITING, in a hand-over wait
//   WAITING in a hand-over wait --let go by its holder-->     HELD(1)
//   WAITING in a hand-over wait --kHandOverWait passes-->     WAITING (refused)
//   WAITING    --kPatience since the first refusal, at the next look--> REGISTERED
//   WAITING, REGISTERED --lock, free-->                       HELD(1) (a waiter never gives way)
//   WAITING, REGISTERED --a lock refused on another record--> IDLE here, WAITING there
//   WAITING, REGISTERED --any lock that succeeds, any unlock--> IDLE (it has moved on)
//   HELD(n)    --lock--> HELD(n+1);  --unlock--> HELD(n-1), RELEASED after the last
//   RELEASED   --kRelockWindow passes-->                      IDLE
//   any        --close, death-->                              nothing held, nothing registered
// "Another user REGISTERED" is an F_OFD_GETLK for a write lock on the
// record's waiter byte that reports a conflicting read lock; it is asked
// only on a re-lock within the window, and only when the record's hint slot
// (the waiter file's head, mapped into every user's memory) is set: a
// registered waiter sets it before it registers and again at every refused
// look, and a user whose F_OFD_GETLK finds nobody clears it. So a user
// alone makes no call for the rule at all; a hint cleared just before a
// registration hides it until the waiter's next look.
// Hints only spare calls: a set hint is always checked with the lock.
//
// Guarantees:
//   1. Mutual exclusion is that of the record's byte alone: giving way and
//      the wake slots only refuse or wait more, they never grant.
//   2. No deadlock and no lock-out: every wait is bounded (a user waiting
//      for a record while holding another delays the other user by
//      kHandOverWait at most); only a user who is not waiting gives way,
//      and giving way makes it WAITING; waiters compete as plain locks do.
//      So a free record goes, at the next look, to a user who wants it.
//   3. Nothing outlives its user: locks and registrations are the kernel's
//      and go with the file descriptions (close, kill -9); what a dead
//      user leaves in a wake slot wakes nobody or costs one wait's bound.
//   4. One user alone sees no change: nobody else is ever REGISTERED, and
//      a let-go with no sleeper reads one word of its slot.
//   5. A registration left by a user who gave up (and has made no lock
//      call since) costs another user one refusal per quick re-lock, and
//      its next attempt succeeds; a user who comes back later than the
//      window, as a person does between two edits, is not held up by it.
// Fairness: once a user has waited kPatience, each user who draws back to
// back gives way after its draw, so within a few draws the record goes to
// that user (the let-go woke the sleeper who went to sleep first). The
// price is a hand-over, paid only while someone has waited that long.
//
// Draws: a draw of a counter (the SQLite engine's increment) takes no
// record lock. It runs inside the database's own write lock (BEGIN
// IMMEDIATE .. COMMIT), which orders it with every other write; two words
// of the mapped head keep it apart from the record locks:
//   holds: the number of record locks and table locks held by all users
//          (low 32 bits; the high 32 are a generation that moves at every
//          change). take/lockTable: lock, then holds += 1. unlock/
//          unlockTable: holds -= 1, then let go. So holds is never below
//          the number of locks held by live users.
//   draw:  the mark of the draw in flight: the record's tag, an in-flight
//          bit and a sequence that moves at every draw. Written only by
//          the user holding the database's write lock (startDraw, and
//          clearDeadDraw), ended by the drawer (endDraw) with a compare-and-
//          swap of its own mark, so a late end never clears a later draw.
//   drawer (holds the write lock): draw = mine; h = holds;
//          h == 0 -> draw; else test the record's byte (F_OFD_GETLK):
//          held -> roll back, endDraw, and lock the record as before;
//          free -> draw. Commit, then endDraw.
//   locker (in lock, after take): d = draw; if d names the record: take
//          and give back the database's write lock (the store does it),
//          then clearDeadDraw while holding it.
// Dekker's order: the drawer writes `draw` then reads `holds`; the locker
// writes `holds` then reads `draw` (all sequentially consistent). So at
// least one sees the other: either the drawer sees the count and tests
// the byte (locked before the count was raised), or the locker sees the
// mark and waits until the drawer's write lock is gone, i.e. until it has
// committed or died. A mark whose drawer died makes lockers wait for the
// write lock once each, until one of them ends it.
// A holder killed while holding leaves holds too high: drawers then test
// the byte at each draw. A drawer who finds its record free also recounts
// (at most every kRecountEvery): it reads the word, asks whether any other
// user holds any lock in the whole lock file, and if none does, swaps the
// word it read for one holding only its own locks. Every live lock is
// taken before it is counted and let go after it is uncounted, so a live
// lock counted in the word read was held all through the ask and would
// have been seen; any change of the word meanwhile fails the swap.
// A tag is 31 bits of the record's offset: two records whose tags meet
// make a locker of one wait for a draw of the other (a wait, never a
// wrong answer).
#include "host/store/locks.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "host/core/utf8.h"
#include "host/store/schema.h"

namespace host {

// A wake slot (16 bytes in the waiter file, after the hints):
struct RecordLocks::WakeSlot {
  uint32_t turn;      // moves at each let-go that wakes; waiters sleep on it (a futex)
  uint32_t sleepers;  // users in a hand-over wait on the slot now
  uint32_t woken;     // 1 from a wake until the woken user's next look
  uint32_t quiet;     // 1 while waiters look by themselves (see the note at the top)
};

namespace {

// The mapped head of the waiter file: the hints, the wake slots, the lock
// stamp (8 bytes, alone in a cache line of its own), then in a line of
// their own the count of locks held and the draw mark (see "Draws" above).
constexpr int64_t kWakeSlotSize = 16;
constexpr int64_t kStampAt = RecordLocks::kHintSlots + RecordLocks::kWakeSlots * kWakeSlotSize;
constexpr int64_t kHoldsAt = kStampAt + 64;
constexpr int64_t kDrawAt = kHoldsAt + 8;
constexpr int64_t kMapped = kHoldsAt + 64;
// The count's word: the number of locks held in its low 32 bits, and in
// its high 32 bits a generation that moves at every change, so that a
// recount replaces only the word it looked at.
constexpr uint64_t kHoldUp = (uint64_t{1} << 32) + 1;
constexpr uint64_t kHoldDown = (uint64_t{1} << 32) - 1;
constexpr uint64_t kHoldMask = 0xffffffffull;
// The draw mark: the record's tag (31 bits of its offset) from bit 33,
// bit 32 set while the draw is in flight, and a sequence in the low 32
// bits that moves at every draw, so that a drawer who ends its mark late
// never ends a later draw's.
constexpr uint64_t kInFlight = uint64_t{1} << 32;
uint64_t drawTag(int64_t offset) {
  const uint64_t o = static_cast<uint64_t>(offset);
  return ((o ^ (o >> 31)) & 0x7fffffffull) << 33;
}
// How often a user drawing while the count is not zero, and the record is
// free, looks whether the count is only what dead holders left.
constexpr std::chrono::milliseconds kRecountEvery{100};
// The holder file's size: all its slots.
constexpr int64_t kHolderBytes = RecordLocks::kHolderSlots * RecordLocks::kHolderSlotSize;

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
  void text(std::string_view s) {
    u64(s.size());
    for (unsigned char c : s) byte(c);
  }
  int64_t offset() const {
    uint64_t z = h + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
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
  return tableHash(table) | (h.offset() & (kTableRegion - 1));
}

int64_t tableHash(std::string_view table) {
  Hasher h;
  h.byte('T');
  h.text(upper(table));
  return h.offset() & ~(kTableRegion - 1);
}

std::string waiterPath(const std::string& lockPath) {
  const std::string suffix = ".locks";
  if (lockPath.size() > suffix.size() && lockPath.compare(lockPath.size() - suffix.size(), suffix.size(), suffix) == 0)
    return lockPath.substr(0, lockPath.size() - suffix.size()) + ".waiters";
  return lockPath + ".waiters";
}

std::string holderPath(const std::string& lockPath) {
  const std::string suffix = ".locks";
  if (lockPath.size() > suffix.size() && lockPath.compare(lockPath.size() - suffix.size(), suffix.size(), suffix) == 0)
    return lockPath.substr(0, lockPath.size() - suffix.size()) + ".holders";
  return lockPath + ".holders";
}

namespace {

int openLockFile(const std::string& path, Error& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) error = Error{err::StorageFailure, "Cannot open the lock file \"" + path + "\": " + std::strerror(errno)};
  return fd;
}

// setLock: F_OFD_SETLK of `type` on the `length` bytes at `offset` of
// `fd`; false when another description holds a conflicting lock.
bool setLock(int fd, int64_t offset, short type, int64_t length = 1) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// conflicts: whether another description holds a lock on the byte at
// `offset` of `fd` that a write lock would conflict with (F_OFD_GETLK).
Status conflicts(int fd, int64_t offset, bool& found) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  found = false;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
    return Status::Fail(err::StorageFailure, std::string("Cannot test a record lock: ") + std::strerror(errno));
  found = fl.l_type != F_UNLCK;
  return Status::Ok();
}

// mapHead: the first `bytes` of the file `fd` (grown to them if shorter),
// mapped shared with `prot`; null when that cannot be done.
unsigned char* mapHead(int fd, int64_t bytes, int prot) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_size < bytes && ::ftruncate(fd, bytes) != 0)) return nullptr;
  void* m = ::mmap(nullptr, static_cast<size_t>(bytes), prot, MAP_SHARED, fd, 0);
  return m == MAP_FAILED ? nullptr : static_cast<unsigned char*>(m);
}

}  // namespace

std::unique_ptr<RecordLocks> RecordLocks::open(const std::string& path, Error& error) {
  int fd = openLockFile(path, error);
  if (fd < 0) return nullptr;
  int waitFd = openLockFile(waiterPath(path), error);
  if (waitFd < 0) {
    ::close(fd);
    return nullptr;
  }
  int holdFd = openLockFile(holderPath(path), error);
  if (holdFd < 0) {
    ::close(waitFd);
    ::close(fd);
    return nullptr;
  }
  // The waiter file's head (hints, wake slots, the lock stamp and the
  // draws' count of locks held) is shared by every user: a user who could
  // not map it would hold records that draws do not see, so without it the
  // database is not opened.
  static_assert(sizeof(WakeSlot) == kWakeSlotSize);
  unsigned char* hints = mapHead(waitFd, kMapped, PROT_READ | PROT_WRITE);
  if (!hints) {
    error = {err::StorageFailure, "The lock files of the database cannot be shared: " + waiterPath(path) +
                                      " cannot be mapped into memory (" + std::strerror(errno) + ")"};
    ::close(holdFd);
    ::close(waitFd);
    ::close(fd);
    return nullptr;
  }
  // The holder slots, mapped to be read: a name already in its slot is not
  // written again (a user drawing back to back makes no write for it).
  const unsigned char* holders = mapHead(holdFd, kHolderBytes, PROT_READ);
  return std::unique_ptr<RecordLocks>(new RecordLocks(fd, waitFd, holdFd, hints, holders));
}

RecordLocks::RecordLocks(int fd, int waitFd, int holdFd, unsigned char* hints, const unsigned char* holders)
    : fd_(fd), waitFd_(waitFd), holdFd_(holdFd), hints_(hints), holders_(holders),
      owner_(static_cast<int>(::getpid())) {}

RecordLocks::~RecordLocks() {
  // The locks go with the files, and their count goes first; in a child
  // made by fork they stay with the parent's descriptions, and so does
  // their count.
  if (::getpid() == owner_) {
    for (size_t i = 0; i < records_.size() + static_cast<size_t>(tablesHeld_); ++i) counted(false);
    if (drawMark_) endDraw(false);
  }
  ::munmap(hints_, kMapped);
  if (holders_) ::munmap(const_cast<unsigned char*>(holders_), kHolderBytes);
  ::close(holdFd_);
  ::close(waitFd_);
  ::close(fd_);
}

void RecordLocks::setHolder(std::string name) {
  // Cut to the slot, at a character boundary.
  size_t room = static_cast<size_t>(kHolderSlotSize - 9);
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  holder_ = std::move(name);
}

void RecordLocks::writeHolder(int64_t offset) {
  if (holder_.empty()) return;
  unsigned char slot[kHolderSlotSize] = {};
  for (int i = 0; i < 8; ++i) slot[i] = static_cast<unsigned char>(static_cast<uint64_t>(offset) >> (8 * i));
  slot[8] = static_cast<unsigned char>(holder_.size());
  std::memcpy(slot + 9, holder_.data(), holder_.size());
  off_t at = static_cast<off_t>((offset % kHolderSlots) * kHolderSlotSize);
  if (holders_ && std::memcmp(holders_ + at, slot, 9 + holder_.size()) == 0) return;  // there already
  // One write of the whole slot; a failure only leaves the name unknown.
  [[maybe_unused]] ssize_t n = ::pwrite(holdFd_, slot, sizeof slot, at);
}

std::string RecordLocks::holderAt(int64_t offset) const {
  unsigned char slot[kHolderSlotSize] = {};
  off_t at = static_cast<off_t>((offset % kHolderSlots) * kHolderSlotSize);
  if (::pread(holdFd_, slot, sizeof slot, at) != static_cast<ssize_t>(sizeof slot)) return {};
  uint64_t tag = 0;
  for (int i = 0; i < 8; ++i) tag |= static_cast<uint64_t>(slot[i]) << (8 * i);
  size_t n = slot[8];
  if (tag != static_cast<uint64_t>(offset) || n > static_cast<size_t>(kHolderSlotSize - 9)) return {};
  std::string name(reinterpret_cast<const char*>(slot + 9), n);
  // A name caught half written is no name.
  if (!utf8Valid(name)) return {};
  return name;
}

Error RecordLocks::refusal(std::string_view table, const Key& key, int64_t offset) const {
  return recordLocked(table, key, holderAt(offset));
}

bool RecordLocks::othersWaiting(int64_t offset) {
  unsigned char* hint = hints_ + offset % kHintSlots;
  if (__atomic_load_n(hint, __ATOMIC_RELAXED) == 0) return false;
  bool found = false;
  if (!conflicts(waitFd_, offset, found).ok()) return false;  // a failed test gives no way
  if (!found) __atomic_store_n(hint, 0, __ATOMIC_RELAXED);
  return found;
}

void RecordLocks::refused(int64_t offset, Clock::time_point now) {
  if (waitingFor_ != offset) {
    endWaiting();
    waitingFor_ = offset;
    waitingSince_ = now;
  }
  // The hint first (see the note at the top), then the registration; only
  // read locks are ever taken in the waiter file: it cannot conflict.
  if (registered_ || now - waitingSince_ >= kPatience) {
    __atomic_store_n(hints_ + offset % kHintSlots, 1, __ATOMIC_RELAXED);
    if (!registered_) registered_ = setLock(waitFd_, offset, F_RDLCK);
  }
}

void RecordLocks::endWaiting() {
  if (registered_) setLock(waitFd_, *waitingFor_, F_UNLCK);
  registered_ = false;
  waitingFor_.reset();
}

int64_t RecordLocks::offsetOf(std::string_view table, const Key& key) const {
  if (!(lastKey_ == key) || lastTable_ != table) {
    lastTable_.assign(table);
    lastKey_ = key;
    lastOffset_ = lockHash(table, key);
  }
  return lastOffset_;
}

void RecordLocks::moved() {
  __atomic_add_fetch(reinterpret_cast<uint64_t*>(hints_ + kStampAt), 1, __ATOMIC_SEQ_CST);
}

uint64_t RecordLocks::stamp() {
  return __atomic_load_n(reinterpret_cast<const uint64_t*>(hints_ + kStampAt), __ATOMIC_SEQ_CST);
}

void RecordLocks::counted(bool up) {
  __atomic_add_fetch(reinterpret_cast<uint64_t*>(hints_ + kHoldsAt), up ? kHoldUp : kHoldDown, __ATOMIC_SEQ_CST);
}

int64_t RecordLocks::holdsCounted() const {
  return static_cast<int64_t>(__atomic_load_n(reinterpret_cast<const uint64_t*>(hints_ + kHoldsAt), __ATOMIC_SEQ_CST) & kHoldMask);
}

bool RecordLocks::take(int64_t offset) {
  if (!setLock(fd_, offset, F_WRLCK)) return false;
  counted(true);  // after the lock, before the draw mark is read (see "Draws")
  moved();  // after the lock: a user who asked before it sees the stamp move
  records_[offset] = 1;
  writeHolder(offset);
  released_.erase(offset);
  endWaiting();
  return true;
}

RecordLocks::WakeSlot* RecordLocks::wakeSlot(int64_t offset) const {
  return reinterpret_cast<WakeSlot*>(hints_ + kHintSlots) + offset % kWakeSlots;
}

bool RecordLocks::waitForHandOver(int64_t offset) {
  Clock::time_point now = Clock::now();
  refused(offset, now);
  const Clock::time_point until = now + kHandOverWait;
  WakeSlot* slot = wakeSlot(offset);
  // Counted before the turn is read and the lock tried again, so that a
  // holder who lets go after that attempt sees a sleeper; `woken` is
  // cleared at every look, so one left set by a user who died cannot
  // keep the slot silent.
  __atomic_add_fetch(&slot->sleepers, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(&slot->woken, 0, __ATOMIC_SEQ_CST);
  bool got = false;
  for (bool first = true;; first = false) {
    const uint32_t turn = __atomic_load_n(&slot->turn, __ATOMIC_SEQ_CST);
    if (take(offset)) {
      got = true;
      break;
    }
    now = Clock::now();
    if (now >= until) break;  // the attempt just made was the last
    refused(offset, now);
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
    // Taken again since the first try: its holder draws back to back, and
    // the slot goes quiet. The sleepers who went to sleep to be woken are
    // woken once, to look by themselves from then on.
    if (!first && __atomic_exchange_n(&slot->quiet, 1, __ATOMIC_SEQ_CST) == 0) {
      __atomic_add_fetch(&slot->turn, 1, __ATOMIC_SEQ_CST);
      ::syscall(SYS_futex, &slot->turn, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
    if (!first || __atomic_load_n(&slot->quiet, __ATOMIC_SEQ_CST) != 0)
      left = std::min<std::chrono::nanoseconds>(left, kQuietLook);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
    // Returns when woken, when the turn has moved already, or at the
    // bound (the look of a quiet slot's waiter).
    ::syscall(SYS_futex, &slot->turn, FUTEX_WAIT, turn, &ts, nullptr, 0);
    __atomic_store_n(&slot->woken, 0, __ATOMIC_SEQ_CST);  // before the next look
  }
  // The last waiter to leave ends the quiet.
  if (__atomic_sub_fetch(&slot->sleepers, 1, __ATOMIC_SEQ_CST) == 0)
    __atomic_store_n(&slot->quiet, 0, __ATOMIC_SEQ_CST);
  if (!got) refused(offset, Clock::now());
  return got;
}

void RecordLocks::wakeOne(int64_t offset) {
  WakeSlot* slot = wakeSlot(offset);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);  // the let-go before the count is read
  if (__atomic_load_n(&slot->sleepers, __ATOMIC_SEQ_CST) == 0) return;
  // Its waiters look by themselves: the user drawing back to back wakes nobody.
  if (__atomic_load_n(&slot->quiet, __ATOMIC_SEQ_CST) != 0) return;
  // A user woken earlier who has not looked yet will see this let-go too.
  if (__atomic_exchange_n(&slot->woken, 1, __ATOMIC_SEQ_CST) != 0) return;
  __atomic_add_fetch(&slot->turn, 1, __ATOMIC_SEQ_CST);
  ::syscall(SYS_futex, &slot->turn, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

Status RecordLocks::lock(std::string_view table, const Key& key) {
  int64_t off = offsetOf(table, key);
  auto held = records_.find(off);
  if (held != records_.end()) {
    ++held->second;
    endWaiting();
    return Status::Ok();
  }

  // A quick re-lock gives way to the users registered for the record, at
  // once: the record is free, and a waiter is about to take it.
  const Clock::time_point now = Clock::now();
  std::erase_if(released_, [&](const auto& r) { return now - r.second >= kRelockWindow; });
  if (waitingFor_ != off && released_.count(off) && othersWaiting(off)) {
    refused(off, now);
    return {refusal(table, key, off)};
  }

  // Held by another user, or its table being emptied (the region locked):
  // wait for the hand-over.
  if (take(off) || waitForHandOver(off)) return Status::Ok();
  return {refusal(table, key, off)};
}

Status RecordLocks::unlock(std::string_view table, const Key& key) {
  endWaiting();
  int64_t off = offsetOf(table, key);
  auto held = records_.find(off);
  if (held == records_.end()) return {notLocked(table)};
  if (--held->second > 0) return Status::Ok();
  records_.erase(held);
  counted(false);  // before the let-go: the count is never short of the locks held
  setLock(fd_, off, F_UNLCK);
  moved();
  released_[off] = Clock::now();
  wakeOne(off);
  return Status::Ok();
}

Status RecordLocks::lockedByOther(std::string_view table, const Key& key, bool& locked) {
  return conflicts(fd_, offsetOf(table, key), locked);
}

Status RecordLocks::lockHolder(std::string_view table, const Key& key, bool& locked, std::string& holder) {
  holder.clear();
  int64_t off = offsetOf(table, key);
  Status st = conflicts(fd_, off, locked);
  if (st.ok() && locked) holder = holderAt(off);
  return st;
}

bool RecordLocks::holds(std::string_view table, const Key& key) const {
  return records_.count(offsetOf(table, key)) != 0;
}

bool RecordLocks::registered(std::string_view table, const Key& key) const {
  return registered_ && waitingFor_ == offsetOf(table, key);
}

Status RecordLocks::waitedForByOther(std::string_view table, const Key& key, bool& waited) {
  return conflicts(waitFd_, offsetOf(table, key), waited);
}

Status RecordLocks::lockTable(std::string_view table) {
  // This user's own record locks in the region become part of it.
  if (!setLock(fd_, tableHash(table), F_WRLCK, kTableRegion)) return {recordLocked(table)};
  counted(true);
  ++tablesHeld_;
  return Status::Ok();
}

void RecordLocks::unlockTable(std::string_view table) {
  // The region is let go around this user's own records, whose bytes stay
  // write-locked all along: no other user can take one in between.
  if (tablesHeld_ > 0) {
    --tablesHeld_;
    counted(false);
  }
  const int64_t base = tableHash(table), end = base + kTableRegion;
  int64_t from = base;
  for (auto it = records_.lower_bound(base); it != records_.end() && it->first < end; ++it) {
    if (it->first > from) setLock(fd_, from, F_UNLCK, it->first - from);
    from = it->first + 1;
  }
  if (from < end) setLock(fd_, from, F_UNLCK, end - from);
}

namespace {
uint64_t* drawWord(unsigned char* head) { return reinterpret_cast<uint64_t*>(head + kDrawAt); }
}  // namespace

Status RecordLocks::startDraw(std::string_view table, const Key& key, bool& taken) {
  taken = true;
  const int64_t off = offsetOf(table, key);
  // The mark first, then the count (the order against take's: see "Draws").
  uint64_t* word = drawWord(hints_);
  uint64_t was = __atomic_load_n(word, __ATOMIC_SEQ_CST), mark;
  do {
    mark = drawTag(off) | kInFlight | ((was + 1) & kHoldMask);
  } while (!__atomic_compare_exchange_n(word, &was, mark, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
  drawMark_ = mark;
  taken = false;
  if (holdsCounted() == 0) return Status::Ok();
  Status st = conflicts(fd_, off, taken);
  if (!st.ok()) {
    taken = true;
    return st;
  }
  if (!taken) recount(Clock::now());
  return Status::Ok();
}

void RecordLocks::endDraw(bool drew) {
  if (!drawMark_) return;
  // Only this draw's own mark: a later draw may have marked already.
  uint64_t mine = drawMark_;
  __atomic_compare_exchange_n(drawWord(hints_), &mine, drawMark_ & kHoldMask, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  drawMark_ = 0;
  if (drew) endWaiting();
}

bool RecordLocks::drawMarked(std::string_view table, const Key& key) const {
  const uint64_t mark = __atomic_load_n(drawWord(hints_), __ATOMIC_SEQ_CST);
  return (mark & kInFlight) != 0 && (mark & ~(kInFlight | kHoldMask)) == drawTag(offsetOf(table, key));
}

void RecordLocks::clearDeadDraw() {
  uint64_t* word = drawWord(hints_);
  uint64_t was = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  if (was & kInFlight)
    __atomic_compare_exchange_n(word, &was, was & kHoldMask, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

void RecordLocks::recount(Clock::time_point now) {
  if (now - recounted_ < kRecountEvery) return;
  recounted_ = now;
  uint64_t* word = reinterpret_cast<uint64_t*>(hints_ + kHoldsAt);
  uint64_t was = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  const uint64_t own = records_.size() + static_cast<uint64_t>(tablesHeld_);
  if ((was & kHoldMask) <= own) return;
  // Any lock of another user in the whole lock file? Every live holder's
  // lock is taken before it is counted and let go after it is uncounted,
  // so with none seen between the read of the word and its replacement
  // (which fails if the word moved), the rest of the count is the dead's.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of every offset
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK) return;
  const uint64_t now_word = ((was & ~kHoldMask) + (uint64_t{1} << 32)) | own;
  __atomic_compare_exchange_n(word, &was, now_word, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace host
