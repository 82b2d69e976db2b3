// Record locks between users of one database on one machine.
//
// A `RecordLocks` is one user's hold on the lock files of a database (for
// the SQLite engine: "tables.db.locks" and "tables.db.waiters" beside
// "tables.db"). Each one opens its own descriptions of the files, so two of
// them, even in one process, are two users. The locks are Linux
// open-file-description locks (F_OFD_SETLK, F_OFD_GETLK): the kernel drops
// them when their holder closes the file or dies, so a crash never leaves a
// record locked or a user registered as waiting, and no other `close()` in
// the process touches them (as it would classic POSIX locks).
//
// Layout of the lock file (no byte of it is ever written):
//   - a table is a region of kTableRegion bytes at `tableHash(table)`, and
//     a record of it is one byte in that region at `lockHash(table, key)`,
//     write-locked by the user who holds the record (one lock call to take
//     it, one to let it go);
//   - emptying a table write-locks its whole region for a moment, so it is
//     refused while another user holds one of its records, and a record of
//     a table being emptied cannot be locked.
// The waiter file has a byte at the same offset `lockHash(table, key)` for
// each record: read-locked by every user who has been refused the record,
// attempt after attempt, for kPatience (a registered waiter). A user who
// re-locks a record it let go a moment ago gives way to the registered
// waiters (see the design note in host/store/locks.cpp), so that users who retry
// one record while others draw from it back to back all get their turn.
// The waiter file's first kHintSlots bytes are hints, mapped into memory,
// that spare a user who re-locks a record any lock call while nobody waits.
// After them come kWakeSlots wake slots, mapped too: a user refused a
// record sleeps on its slot (a futex) for up to kHandOverWait, and the
// holder who lets the record go wakes it at once, so a record passes from
// holder to waiter without a retry's pause (while the holder takes the
// record again and again, its waiters look every kQuietLook instead).
// After the wake slots comes the lock stamp, mapped too: a counter that
// every user adds one to after it takes a record's lock and after it lets
// one go (stamp()). Then the count of locks held by all users and the
// mark of a draw in flight, with which a draw of a counter keeps clear of
// the record locks without taking one (startDraw; see "Draws" in
// host/store/locks.cpp).
// The holder file ("tables.db.holders") tells who holds a record: when a
// user takes a record's lock it writes its holder name (setHolder; the name
// the session gives, such as the OS user name) into the record's slot, one
// of kHolderSlots slots of kHolderSlotSize bytes chosen by the record's
// offset and tagged with it (not written when the slot, mapped to be read,
// holds that name for that record already). The name is only read while the record is
// locked, so an old slot left by a holder that let go or died is never
// shown; a slot taken over by another record held at the same time (or a
// name being written at that moment) gives no name ("another user").
// Offsets are 63-bit hashes, 23 bits for the table and 40 for the record:
// two different records whose hashes collide share a byte, so a user may
// be told that a record is locked when it is the other one that is held (a
// false "locked", about once in 2^40 pairs of one table's records held at
// the same time); two tables whose regions collide (about once in 2^23
// pairs of tables) also refuse an `empty` of one while a record of the
// other is held. A lock is never missed.
//
// Within one user, locks are counted: locking a record that this user holds
// already succeeds and needs one more unlock, so that two cursors of one
// session can hold the same record. Not thread-safe: one user, one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/store/store.h"

namespace host {

// kTableRegion: the bytes of a table's region in the lock file.
inline constexpr int64_t kTableRegion = int64_t{1} << 40;
// lockHash: the 63-bit offset of a record's lock: in its table's region,
// a hash of the table name (upper-cased) and the key values (with their
// kinds), the same in every process and every build. `key` must be fitted
// to the key fields already (host/store/schema.h), so that 42 and "42" do
// not name two locks.
int64_t lockHash(std::string_view table, const Key& key);
// tableHash: the 63-bit offset where a table's region begins (a multiple
// of kTableRegion).
int64_t tableHash(std::string_view table);
// waiterPath: the waiter file that goes with the lock file `lockPath`: its
// name with ".waiters" in place of a final ".locks" ("tables.db.locks" ->
// "tables.db.waiters"), else with ".waiters" appended.
std::string waiterPath(const std::string& lockPath);
// holderPath: the holder file that goes with `lockPath`, as waiterPath
// ("tables.db.locks" -> "tables.db.holders").
std::string holderPath(const std::string& lockPath);

class RecordLocks {
 public:
  // kRelockWindow: how long after letting a record go a user gives way to
  // its waiters when it locks it again. Far longer than a retrying user's
  // pause between two attempts, far shorter than a person's pause between
  // two edits.
  static constexpr std::chrono::milliseconds kRelockWindow{100};
  // kPatience: how long a user is refused a record, attempt after attempt,
  // before it registers as a waiter for it, so that others give way to it.
  static constexpr std::chrono::milliseconds kPatience{100};
  // kHandOverWait: how long a lock attempt on a record another user holds
  // waits for it to be let go before it is refused (on both engines). A
  // holder who lets go within it hands the record over at once; a person
  // editing the record keeps it far longer, and the attempt is refused
  // after this short wait. Far longer than a round of draws of the counter
  // by a handful of users, far shorter than a person notices.
  static constexpr std::chrono::milliseconds kHandOverWait{50};
  // kQuietLook: how often a waiter looks by itself while the record's
  // holder takes it again and again (and so wakes nobody, see locks.cpp):
  // the longest a record stays free before a waiter of such a slot takes it.
  static constexpr std::chrono::microseconds kQuietLook{1000};
  // The holder file's slots: the record's offset (8 bytes), the name's
  // length (1 byte) and the name (UTF-8, cut to whole characters).
  static constexpr int64_t kHolderSlots = 65536;
  static constexpr int64_t kHolderSlotSize = 64;
  // The hint slots at the head of the waiter file.
  static constexpr int64_t kHintSlots = 65536;
  // The wake slots after the hints (see locks.cpp).
  static constexpr int64_t kWakeSlots = 16384;

  // open: one user's descriptions of the lock file at `path`, of its
  // waiter file (`waiterPath(path)`) and of its holder file
  // (`holderPath(path)`), all created when missing, and the waiter file's
  // head mapped (shared by every user). Null with `error`
  // (err::StorageFailure) when a file cannot be opened or the head cannot
  // be mapped.
  static std::unique_ptr<RecordLocks> open(const std::string& path, Error& error);
  // Closes the files: the kernel drops every lock held (not in a child
  // made by fork, whose descriptions are its parent's too).
  ~RecordLocks();
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  // setHolder: the name that other users are shown for the records this
  // user locks from now on ("" writes none).
  void setHolder(std::string name);
  // lock: takes the record's lock for this user (and writes its holder
  // name for the record). When another user holds it (or empties its
  // table at this moment), waits for it to be let go, up to kHandOverWait,
  // and takes it then; err::RecordLocked, naming the record and its holder
  // where the holder file tells it, when the wait ends with the record
  // still held, and at once when this user let it go less than
  // kRelockWindow ago and another user is registered as its waiter. Refused attempts on one record, in a row,
  // make this user wait for it (in place of any record it waited for
  // before), registered once they have gone on for kPatience; a lock that
  // succeeds ends the wait and the registration.
  Status lock(std::string_view table, const Key& key);
  // unlock: gives back one hold of the record; err::NotLocked when this
  // user holds none. Either way this user waits for no record afterwards.
  Status unlock(std::string_view table, const Key& key);
  // lockedByOther: whether another user holds the record's lock.
  Status lockedByOther(std::string_view table, const Key& key, bool& locked);
  // lockHolder: the same, and the holder's name when another user holds it
  // and the holder file tells it ("" otherwise).
  Status lockHolder(std::string_view table, const Key& key, bool& locked, std::string& holder);
  // holds: whether this user holds the record's lock.
  bool holds(std::string_view table, const Key& key) const;
  // registered: whether this user is registered as a waiter for the record.
  bool registered(std::string_view table, const Key& key) const;
  // stamp: the lock stamp, a number that moves whenever any user takes or
  // lets go a record lock (read before the locks it is to vouch for are
  // asked, it differs at the next call from any lock taken after them). A
  // user that dies lets go without moving it.
  uint64_t stamp();
  // waitedForByOther: whether another user is registered as a waiter for
  // the record.
  Status waitedForByOther(std::string_view table, const Key& key, bool& waited);

  // lockTable/unlockTable: an exclusive hold of the whole table for one
  // operation (emptying it): err::RecordLocked while another user holds a
  // record of the table. This user's own record locks do not stand in the
  // way and are kept.
  Status lockTable(std::string_view table);
  void unlockTable(std::string_view table);

  // Draws without the record's lock (see "Draws" in locks.cpp). A draw is
  // the whole read and write of one record inside the database's own write
  // lock (SQLite's BEGIN IMMEDIATE), which the caller takes before
  // startDraw and keeps until its commit or rollback, then calls endDraw.
  // startDraw: marks a draw of the record in flight, then tells whether
  // another user holds the record's lock or empties its table (`taken`):
  // no call at all while nobody holds any lock of the database, else one
  // lock test. The caller then rolls back when it is taken (and calls
  // endDraw). Fails (err::StorageFailure, `taken` true) when the test
  // cannot be made.
  Status startDraw(std::string_view table, const Key& key, bool& taken);
  // endDraw: ends the mark of this user's draw, after its commit or
  // rollback. A draw done (`drew`) ends this user's wait for the record,
  // as a lock that succeeds does.
  void endDraw(bool drew);
  // drawMarked: whether a draw of the record may be in flight. Asked right
  // after this user took the record's lock: when true, the caller waits
  // for the database's write lock before its first read of the record (the
  // draw then has committed or died), and calls clearDeadDraw while it
  // holds it.
  bool drawMarked(std::string_view table, const Key& key) const;
  // clearDeadDraw: ends a mark left by a drawer who died before endDraw;
  // only while this user holds the database's write lock (so no draw is in
  // flight).
  void clearDeadDraw();
  // holdsCounted: the number of record and table locks held by all users
  // of the database, as counted in the waiter file's head (draws test a
  // lock only while it is not zero; a user killed while holding leaves its
  // count, which a later draw takes back once no lock of another user is
  // held).
  int64_t holdsCounted() const;

 private:
  using Clock = std::chrono::steady_clock;
  RecordLocks(int fd, int waitFd, int holdFd, unsigned char* hints, const unsigned char* holders);
  struct WakeSlot;
  // offsetOf: lockHash(table, key), remembered for the last record asked
  // about (a draw asks about one record five times).
  int64_t offsetOf(std::string_view table, const Key& key) const;
  void writeHolder(int64_t offset);
  std::string holderAt(int64_t offset) const;
  Error refusal(std::string_view table, const Key& key, int64_t offset) const;
  bool othersWaiting(int64_t offset);
  void refused(int64_t offset, Clock::time_point now);
  void endWaiting();
  bool take(int64_t offset);
  bool waitForHandOver(int64_t offset);
  WakeSlot* wakeSlot(int64_t offset) const;
  void wakeOne(int64_t offset);
  void moved();  // the lock stamp, after a lock taken or let go
  // The count of locks held by all users (see locks.cpp), one up after a
  // lock is taken, one down before it is let go.
  void counted(bool up);
  // The count taken back to this user's own locks when no other user
  // holds any (after a holder who died), at most every kRecountEvery.
  void recount(Clock::time_point now);
  int fd_;      // the lock file
  int waitFd_;  // the waiter file
  int holdFd_;  // the holder file
  // The waiter file's first kHintSlots bytes and the wake slots after
  // them, shared by every user (open refuses a database where they cannot
  // be mapped): a hint is nonzero while a user may be registered for a
  // record whose offset falls on it (see locks.cpp).
  unsigned char* hints_;
  // The holder file's slots, mapped to be read (null when they could not
  // be): a slot that holds this user's name for the record is not written.
  const unsigned char* holders_;
  std::string holder_;  // the name written for this user's records
  // The process that opened the files: a child made by fork shares its
  // descriptions, and their locks stay when the child closes its copy.
  const int owner_;
  mutable std::string lastTable_;  // offsetOf's last record
  mutable Key lastKey_;
  mutable int64_t lastOffset_ = 0;
  std::map<int64_t, int> records_;  // record offset -> holds by this user (in offset order)
  std::map<int64_t, Clock::time_point> released_;  // record offset -> when let go, within the window
  int tablesHeld_ = 0;  // lockTable holds by this user (counted as locks)
  uint64_t drawMark_ = 0;  // the mark of this user's draw in flight (0: none)
  Clock::time_point recounted_{};  // the last recount()
  std::optional<int64_t> waitingFor_;  // the record offset this user is refused in a row
  Clock::time_point waitingSince_;     // its first refusal
  bool registered_ = false;            // whether its waiter byte is read-locked
};

}  // namespace host
