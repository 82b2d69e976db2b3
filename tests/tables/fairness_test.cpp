// Record locks between users: a refused user waits a moment for the
// holder to let the record go and is woken when it does; a user who has
// been refused a record for a while registers as its waiter; a user who
// lets the record go and locks it again at once gives way to it, so users
// who draw from one counter back to back all get their turn. Each RecordLocks (and each Store) is one user.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/desktop.h"
#include "host/store/locks.h"
#include "host/store/store.h"
#include "tests/support/library_fixture.h"

using namespace host;

namespace {

const std::string kTable = "NEXTID.DB";
const Key kRecord{Value("NEXT")};
const Key kOther{Value("OTHER")};
const Key kHeld{Value("HELD")};
const Key kMine{Value("MINE")};

// sleepPast: sleeps a little longer than `ms`.
void sleepPast(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms + std::chrono::milliseconds(10)); }

// inChild: a process of its own that runs `body` with the write end of a
// pipe and exits with what it returns; `said` is the read end. -1 when the
// pipe or the process cannot be made.
template <typename Body>
pid_t inChild(int& said, Body body) {
  int up[2];
  if (pipe(up) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    _exit(body(up[1]));
  }
  close(up[1]);
  said = up[0];
  return pid;
}

class FairLockTest : public ::testing::Test {
 protected:
  // user: a new user of the database's lock files.
  std::unique_ptr<RecordLocks> user() {
    Error error;
    auto u = RecordLocks::open(lockFile(), error);
    EXPECT_TRUE(u) << error.text;
    return u;
  }
  std::string lockFile() const { return (std::filesystem::path(dir.path()) / "tables.db.locks").string(); }

  static bool locks(RecordLocks& u, const Key& key = kRecord, const std::string& table = kTable) {
    return u.lock(table, key).ok();
  }
  static bool refused(RecordLocks& u, const Key& key = kRecord) {
    return u.lock(kTable, key).error.code == err::RecordLocked;
  }
  static bool waitedFor(RecordLocks& u, const Key& key = kRecord) {
    bool waited = false;
    EXPECT_TRUE(u.waitedForByOther(kTable, key, waited).ok());
    return waited;
  }
  // waitOut: `u` is refused the record (held by another user) long enough
  // to register as its waiter.
  static void waitOut(RecordLocks& u, const Key& key = kRecord) {
    ASSERT_TRUE(refused(u, key));
    EXPECT_FALSE(u.registered(kTable, key)) << "registered at the first refusal";
    sleepPast(RecordLocks::kPatience);
    ASSERT_TRUE(refused(u, key));
    ASSERT_TRUE(u.registered(kTable, key));
  }

  libtest::TempDir dir;
  std::unique_ptr<RecordLocks> ann = user(), bob = user(), cid = user();
};

// --- the hand-over ------------------------------------------------------------

// holdInChild: a process of its own that locks the record as another user,
// says so on the returned pipe, keeps it for `keep` (forever when zero),
// then lets it go and exits.
pid_t holdInChild(const std::string& file, std::chrono::milliseconds keep, int& said) {
  return inChild(said, [&](int up) {
    Error error;
    auto mine = RecordLocks::open(file, error);
    if (!mine || !mine->lock(kTable, kRecord).ok()) return 1;
    if (write(up, "L", 1) != 1) return 2;
    std::this_thread::sleep_for(keep.count() ? keep : std::chrono::milliseconds(60000));
    return mine->unlock(kTable, kRecord).ok() ? 0 : 3;
  });
}

using Clock = std::chrono::steady_clock;

// A user refused a record waits for its holder to let it go and is woken
// when it does, well before the wait's bound. Tried up to ten times: a
// loaded machine may run the holder's let-go late, or this test's attempt
// only after the let-go.
TEST_F(FairLockTest, AWaiterGetsTheRecordWhenItsHolderLetsGo) {
  bool handedOver = false;
  for (int attempt = 0; attempt < 10 && !handedOver; ++attempt) {
    int said = -1;
    pid_t pid = holdInChild(lockFile(), std::chrono::milliseconds(10), said);
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(read(said, &c, 1), 1);
    close(said);
    bool held = false;
    ASSERT_TRUE(ann->lockedByOther(kTable, kRecord, held).ok());
    const Clock::time_point t0 = Clock::now();
    const Status st = ann->lock(kTable, kRecord);
    const auto took = Clock::now() - t0;
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const bool got = st.ok();
    if (got) {  // let go again before the next attempt's holder comes
      EXPECT_TRUE(ann->holds(kTable, kRecord));
      ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
    }
    if (!held) continue;  // let go before the attempt: no hand-over to see
    ASSERT_TRUE(got) << "refused while its holder let it go: " << st.error.text;
    handedOver = took < RecordLocks::kHandOverWait;
  }
  EXPECT_TRUE(handedOver) << "the waiter was not woken by the let-go, only by the end of its wait";
}

// relockInChild: a process of its own that, as another user, locks the
// record, keeps it 200 us and lets it go, back to back for `during`; says
// "L" when it starts and "S" when it has stopped (the record free),
// followed by the steady clock's reading then (one clock for every
// process), then sleeps until killed.
pid_t relockInChild(const std::string& file, std::chrono::milliseconds during, int& said) {
  return inChild(said, [&](int up) {
    Error error;
    auto mine = RecordLocks::open(file, error);
    if (!mine || !mine->lock(kTable, kRecord).ok()) return 1;
    if (write(up, "L", 1) != 1) return 2;
    for (const auto end = Clock::now() + during; Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (mine->holds(kTable, kRecord) && !mine->unlock(kTable, kRecord).ok()) return 3;
      (void)mine->lock(kTable, kRecord);  // refused once another user has it
    }
    if (mine->holds(kTable, kRecord) && !mine->unlock(kTable, kRecord).ok()) return 3;
    char stop[1 + sizeof(int64_t)] = {'S'};
    const int64_t at = Clock::now().time_since_epoch().count();
    std::memcpy(stop + 1, &at, sizeof at);
    if (write(up, stop, sizeof stop) != static_cast<ssize_t>(sizeof stop)) return 2;
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  });
}

// A waiter of a user who takes the record again and again is not woken at
// each let-go but looks by itself: when that user stops, the waiter gets
// the record soon, not at the end of its wait. Tried up to twenty times:
// the waiter may catch the record between two of the other's locks, which
// happens more often the busier the machine, and a busy machine may run
// the other user's 20 ms of locking late, past the waiter's wait; a
// machine where every try goes so skips the test.
TEST_F(FairLockTest, AWaiterGetsTheRecordSoonAfterItsHolderStopsTakingItAgainAndAgain) {
  bool seen = false;
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    int said = -1;
    pid_t pid = relockInChild(lockFile(), std::chrono::milliseconds(20), said);
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(read(said, &c, 1), 1);
    const Clock::time_point t0 = Clock::now();
    const Status st = ann->lock(kTable, kRecord);
    const auto took = Clock::now() - t0;
    // When the other user stopped (it does, whether the waiter got the
    // record between two of its locks or not).
    char stop[1 + sizeof(int64_t)] = {};
    struct pollfd p = {said, POLLIN, 0};
    const bool told = poll(&p, 1, 5000) == 1 && read(said, stop, sizeof stop) == static_cast<ssize_t>(sizeof stop);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(said);
    ASSERT_TRUE(told && stop[0] == 'S') << "the other user never said it stopped";
    int64_t at = 0;
    std::memcpy(&at, stop + 1, sizeof at);
    const auto stoppedAfter = Clock::time_point(Clock::duration(at)) - t0;
    // Stopped too late to leave the wait room to see it: the machine ran
    // it late.
    if (stoppedAfter > RecordLocks::kHandOverWait / 2) {
      if (st.ok()) {
        ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
      }
      continue;
    }
    ASSERT_TRUE(st.ok()) << "refused although the other user stopped "
                         << std::chrono::duration<double, std::milli>(stoppedAfter).count()
                         << " ms into the wait: " << st.error.text;
    ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
    if (took < stoppedAfter) continue;  // caught between two locks
    EXPECT_LT(took, RecordLocks::kHandOverWait) << "the waiter got the record only at the end of its wait";
    seen = true;
  }
  // With the waiter's looks gone it never catches the record, and fails
  // above; a machine this busy only keeps the case from happening.
  if (!seen) GTEST_SKIP() << "in twenty tries the waiter always caught the record between two of the other user's "
                             "locks, or that user ran late: the machine is too busy to show the case";
}

// A holder who keeps the record: the waiter is refused at the wait's
// bound, not before, with the holder's name.
TEST_F(FairLockTest, AWaiterIsRefusedAtTheBoundWhenTheHolderKeepsTheRecord) {
  ann->setHolder("ann");
  ASSERT_TRUE(locks(*ann));
  const Clock::time_point t0 = Clock::now();
  const Status st = bob->lock(kTable, kRecord);
  const auto took = Clock::now() - t0;
  EXPECT_EQ(st.error.code, err::RecordLocked);
  EXPECT_NE(st.error.text.find("ann"), std::string::npos) << st.error.text;
  EXPECT_GE(took, RecordLocks::kHandOverWait) << "refused before the wait's bound";
  EXPECT_FALSE(bob->holds(kTable, kRecord));
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(locks(*bob)) << "the refused wait left something behind";
}

// A holder killed while a user waits for the record wakes nobody; the
// waiter still gets the record, at the wait's bound at the latest.
TEST_F(FairLockTest, AWaiterGetsTheRecordOfAHolderKilledDuringTheWait) {
  int said = -1;
  pid_t pid = holdInChild(lockFile(), std::chrono::milliseconds(0), said);
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(read(said, &c, 1), 1);
  close(said);
  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    kill(pid, SIGKILL);
  });
  const Status st = ann->lock(kTable, kRecord);
  killer.join();
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(st.ok()) << "refused though its holder died during the wait: " << st.error.text;
  EXPECT_TRUE(ann->holds(kTable, kRecord));
}

// --- giving way -------------------------------------------------------------

TEST_F(FairLockTest, AQuickRelockGivesWayToARegisteredWaiterWhoThenGetsTheRecord) {
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  EXPECT_TRUE(waitedFor(*ann));
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());

  EXPECT_TRUE(refused(*ann)) << "the user who just let the record go took it again before its waiter";
  bool held = true;
  ASSERT_TRUE(bob->lockedByOther(kTable, kRecord, held).ok());
  EXPECT_FALSE(held) << "giving way left the record locked";

  EXPECT_TRUE(locks(*bob));
  EXPECT_FALSE(bob->registered(kTable, kRecord));
  EXPECT_FALSE(waitedFor(*ann)) << "the waiter's registration outlived its lock";
  EXPECT_TRUE(refused(*ann)) << "the record is Bob's now";
}

// Who gives way, when the record is free and Bob is registered as its waiter.
TEST_F(FairLockTest, OnlyAUserWhoJustLetTheRecordGoGivesWay) {
  struct Case {
    const char* who;
    bool heldBefore;            // the user held the record and let it go
    bool afterTheWindow;        // ... longer than the re-lock window ago
    bool givesWay;
  } cases[] = {
      {"the user who let it go, at once", true, false, true},
      {"the user who let it go, after the window", true, true, false},
      {"a user who never held it", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    libtest::TempDir fresh;
    Error error;
    auto holder = RecordLocks::open(fresh.path() + "/tables.db.locks", error);
    auto waiter = RecordLocks::open(fresh.path() + "/tables.db.locks", error);
    auto other = RecordLocks::open(fresh.path() + "/tables.db.locks", error);
    ASSERT_TRUE(holder && waiter && other);
    RecordLocks& relocker = c.heldBefore ? *holder : *other;
    ASSERT_TRUE(locks(*holder));
    waitOut(*waiter);
    ASSERT_TRUE(holder->unlock(kTable, kRecord).ok());
    if (c.afterTheWindow) sleepPast(RecordLocks::kRelockWindow);
    EXPECT_EQ(refused(relocker), c.givesWay);
  }
}

TEST_F(FairLockTest, AWaiterNotYetRegisteredHoldsNothingUp) {
  ASSERT_TRUE(locks(*ann));
  ASSERT_TRUE(refused(*bob));
  EXPECT_FALSE(bob->registered(kTable, kRecord));
  EXPECT_FALSE(waitedFor(*ann));
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(locks(*ann)) << "a quick re-lock gave way before anyone had waited long";
}

TEST_F(FairLockTest, AWaiterNeverGivesWayAndTwoWaitersCompeteAsPlainLocksDo) {
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  waitOut(*cid);
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(locks(*cid)) << "a registered waiter gave way to another";
  EXPECT_TRUE(waitedFor(*cid)) << "Bob is still waiting";
  EXPECT_TRUE(refused(*bob));
  ASSERT_TRUE(cid->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(locks(*bob));
}

// A waiter who gave up and makes no lock call leaves its registration; the
// user who gave way to it is a waiter now, and gets the record next time.
TEST_F(FairLockTest, AStaleRegistrationCostsAtMostOneRefusal) {
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(refused(*ann));
  EXPECT_TRUE(locks(*ann));
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(refused(*ann)) << "Bob still waits, and Ann let the record go again";
  EXPECT_TRUE(locks(*ann));
}

TEST_F(FairLockTest, GivingWayTouchesNoOtherRecordAndKeepsTheOwnLocks) {
  ASSERT_TRUE(locks(*ann, kOther));
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(refused(*ann));
  EXPECT_TRUE(ann->holds(kTable, kOther));
  EXPECT_TRUE(refused(*cid, kOther));
  // Emptying the table is still refused: Ann holds a record of it.
  EXPECT_EQ(bob->lockTable(kTable).error.code, err::RecordLocked);
  EXPECT_TRUE(locks(*bob));
}

// --- the end of a registration ----------------------------------------------

TEST_F(FairLockTest, ARegistrationEndsWhenItsUserMovesOn) {
  struct Case {
    const char* how;
    void (*moveOn)(RecordLocks& waiter);
  } cases[] = {
      {"it locks another record", [](RecordLocks& w) { ASSERT_TRUE(w.lock(kTable, kOther).ok()); }},
      {"it locks again a record it holds", [](RecordLocks& w) { ASSERT_TRUE(w.lock(kTable, kMine).ok()); }},
      {"it unlocks a record it holds", [](RecordLocks& w) { ASSERT_TRUE(w.unlock(kTable, kMine).ok()); }},
      {"it is refused another record", [](RecordLocks& w) { ASSERT_TRUE(refused(w, kHeld)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    libtest::TempDir fresh;
    Error error;
    auto holder = RecordLocks::open(fresh.path() + "/tables.db.locks", error);
    auto waiter = RecordLocks::open(fresh.path() + "/tables.db.locks", error);
    ASSERT_TRUE(holder && waiter);
    ASSERT_TRUE(locks(*holder));
    ASSERT_TRUE(locks(*holder, kHeld));
    ASSERT_TRUE(locks(*waiter, kMine));
    waitOut(*waiter);
    ASSERT_TRUE(refused(*waiter));
    ASSERT_TRUE(waiter->registered(kTable, kRecord)) << "a refusal in the same wait keeps the registration";
    c.moveOn(*waiter);
    EXPECT_FALSE(waiter->registered(kTable, kRecord));
    EXPECT_FALSE(waitedFor(*holder));
    ASSERT_TRUE(holder->unlock(kTable, kRecord).ok());
    EXPECT_TRUE(locks(*holder)) << "gave way to a user who had moved on";
  }
}

TEST_F(FairLockTest, ARegistrationEndsWithItsUser) {
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  bob.reset();
  EXPECT_FALSE(waitedFor(*ann));
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(locks(*ann));
}

TEST_F(FairLockTest, TheRegistrationOfAKilledProcessVanishes) {
  ASSERT_TRUE(locks(*ann));
  const std::string file = lockFile();
  int said = -1;
  pid_t pid = inChild(said, [&](int up) {
    Error error;
    auto mine = RecordLocks::open(file, error);
    if (!mine || !refused(*mine)) return 1;
    sleepPast(RecordLocks::kPatience);
    if (!refused(*mine) || !mine->registered(kTable, kRecord)) return 2;
    if (write(up, "R", 1) != 1) return 3;
    sleepPast(std::chrono::milliseconds(60000));  // until killed
    return 4;
  });
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(read(said, &c, 1), 1);
  close(said);
  EXPECT_TRUE(waitedFor(*ann));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(waitedFor(*ann)) << "a dead process still waits";
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_TRUE(locks(*ann));
}

// --- one user, files ---------------------------------------------------------

TEST_F(FairLockTest, AUserAloneIsNeverHeldUp) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(locks(*ann));
    ASSERT_TRUE(locks(*ann)) << "a second hold of one's own record";
    ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
    ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  }
  EXPECT_EQ(ann->unlock(kTable, kRecord).error.code, err::NotLocked);
}

// Emptying a table locks its records' region: a record of it cannot be
// locked meanwhile, and the emptier's own record locks stay all along.
TEST_F(FairLockTest, ATableBeingEmptiedRefusesItsRecordsAndKeepsTheEmptiersOwn) {
  ASSERT_TRUE(locks(*ann));
  EXPECT_EQ(bob->lockTable(kTable).error.code, err::RecordLocked) << "Ann holds a record of it";
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  ASSERT_TRUE(locks(*bob, kMine));
  ASSERT_TRUE(bob->lockTable(kTable).ok()) << "one's own record is no obstacle";
  EXPECT_TRUE(refused(*cid, kOther)) << "a record of a table being emptied";
  EXPECT_TRUE(locks(*cid, kOther, "OTHER.DB")) << "another table's record";
  bob->unlockTable(kTable);
  EXPECT_TRUE(locks(*cid, kOther));
  EXPECT_TRUE(refused(*cid, kMine)) << "Bob's own record lock went with the table's";
}

TEST(WaiterPath, BesideTheLockFile) {
  struct Case {
    const char* lockPath;
    const char* waiterPath;
  } cases[] = {
      {"/db/tables.db.locks", "/db/tables.db.waiters"},
      {"tables.db.locks", "tables.db.waiters"},
      {"/db/locks", "/db/locks.waiters"},
      {"/db/.locks", "/db/.waiters"},
  };
  for (const Case& c : cases) EXPECT_EQ(waiterPath(c.lockPath), c.waiterPath) << c.lockPath;
}

// Draws keep clear of record locks through a count in the waiter file's
// shared head (see UnlockedDraws below): a user who could not map it would
// hold records that no draw sees, so such a user cannot open the database.
TEST(WaiterPath, AUserWhoCannotShareTheWaiterFileCannotOpenTheDatabase) {
  libtest::TempDir dir;
  {
    Error error;
    ASSERT_TRUE(openStore(dir.path(), error)) << error.text;
  }
  // A pipe in the waiter file's place opens, but cannot be sized or mapped.
  const std::string waiters = (std::filesystem::path(dir.path()) / "tables.db.waiters").string();
  ASSERT_TRUE(std::filesystem::remove(waiters));
  ASSERT_EQ(::mkfifo(waiters.c_str(), 0666), 0);
  Error error;
  EXPECT_FALSE(openStore(dir.path(), error));
  EXPECT_EQ(error.code, err::StorageFailure);
  EXPECT_NE(error.text.find("The lock files of the database cannot be shared"), std::string::npos) << error.text;
}

// Through the SQLite engine: two stores on one directory are two users.
TEST(FairStoreLocks, TheSqliteEngineGivesWayToAWaiter) {
  libtest::TempDir dir;
  Error error;
  auto ann = openStore(dir.path(), error);
  auto bob = openStore(dir.path(), error);
  ASSERT_TRUE(ann && bob) << error.text;
  ASSERT_TRUE(ann->create({kTable, {{"Counter", FieldType::Alpha, 10}, {"Next ID", FieldType::Number}}, 1, {}}).ok());
  ASSERT_TRUE(ann->insert(kTable, {"NEXT", 0.0}).ok());

  ASSERT_TRUE(ann->lock(kTable, kRecord).ok());
  ASSERT_EQ(bob->lock(kTable, kRecord).error.code, err::RecordLocked);
  sleepPast(RecordLocks::kPatience);
  ASSERT_EQ(bob->lock(kTable, kRecord).error.code, err::RecordLocked);
  ASSERT_TRUE(ann->unlock(kTable, kRecord).ok());
  EXPECT_EQ(ann->update(kTable, kRecord, {"NEXT", 1.0}).error.code, err::RecordLocked)
      << "a write took the record past its waiter";
  EXPECT_TRUE(bob->lock(kTable, kRecord).ok());
  EXPECT_EQ(ann->lock(kTable, kRecord).error.code, err::RecordLocked);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path()) / "tables.db.waiters"));
}

// --- draws without the record's lock (SQLite) ----------------------------------

// A draw of the SQLite engine takes no record lock: it reads and writes the
// counter inside SQLite's write lock. These tests stand in for a drawer
// stopped or killed at a point of its own: a process that does the draw's
// steps itself (the write lock, the draw's mark, the write, the commit).
class UnlockedDraws : public ::testing::Test {
 protected:
  void SetUp() override {
    Error error;
    ann = openStore(dir.path(), error);
    bob = openStore(dir.path(), error);
    ASSERT_TRUE(ann && bob) << error.text;
    ASSERT_TRUE(ann->create({kTable, {{"Counter", FieldType::Alpha, 10}, {"Next ID", FieldType::Number}}, 1, {}}).ok());
    ASSERT_TRUE(ann->insert(kTable, {"NEXT", 41.0}).ok());
  }
  std::string lockFile() const { return (std::filesystem::path(dir.path()) / "tables.db.locks").string(); }
  double stored(Store& s) {
    Row row;
    bool found = false;
    EXPECT_TRUE(s.get(kTable, kRecord, row, found).ok());
    EXPECT_TRUE(found);
    return found ? row[1].toNumber() : -1;
  }
  double draw(Store& s, Status& st) {
    Row row;
    bool wrote = false;
    st = s.increment(kTable, kRecord, 1, row, wrote);
    EXPECT_EQ(wrote, st.ok()) << st.error.text;
    return wrote ? row[1].toNumber() : 0;
  }

  // The steps of a draw a process can stop after (then it says so on its
  // pipe and waits to be killed, or for `keep` and then commits).
  enum class Upto { Marked, Written };
  // drawInChild: a process that draws the record as the engine does, up to
  // `upto`; `said` is the read end of its pipe.
  pid_t drawInChild(Upto upto, std::chrono::milliseconds keep, int& said) {
    const std::string file = (std::filesystem::path(dir.path()) / "tables.db").string(), locks = lockFile();
    return inChild(said, [&](int up) {
      Error error;
      auto mine = RecordLocks::open(locks, error);
      sqlite3* db = nullptr;
      if (!mine || sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 1;
      sqlite3_busy_timeout(db, 10000);
      auto exec = [db](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
      bool taken = true;
      if (!exec("BEGIN IMMEDIATE") || !mine->startDraw(kTable, kRecord, taken).ok() || taken) return 2;
      if (upto == Upto::Written && !exec("UPDATE \"NEXTID.DB\" SET \"Next ID\" = \"Next ID\" + 1")) return 3;
      if (write(up, "D", 1) != 1) return 4;
      std::this_thread::sleep_for(keep.count() ? keep : std::chrono::milliseconds(60000));
      if (!exec("COMMIT")) return 5;
      mine->endDraw(true);
      return 0;
    });
  }

  libtest::TempDir dir;
  std::unique_ptr<Store> ann, bob;
};

// A user who locks the record while a draw of it is in flight waits for
// the draw's commit, and its first read sees the drawn number: an edit of
// the record after a draw never writes back the number before it.
TEST_F(UnlockedDraws, ALockTakenDuringADrawWaitsForItAndReadsTheDrawnNumber) {
  int said = -1;
  pid_t pid = drawInChild(Upto::Written, std::chrono::milliseconds(200), said);
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(read(said, &c, 1), 1);
  close(said);
  ASSERT_TRUE(bob->lock(kTable, kRecord).ok());
  EXPECT_EQ(stored(*bob), 42) << "the lock was granted before the draw in flight committed";
  ASSERT_TRUE(bob->unlock(kTable, kRecord).ok());
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A drawer killed between its write lock and its commit (before or after
// its write) leaves nothing written and nothing held: a lock of the record
// is granted at once, reads the number as before, and the next draw draws
// the next number.
TEST_F(UnlockedDraws, ADrawerKilledMidWayLeavesNothingWrittenAndNothingHeld) {
  for (Upto upto : {Upto::Marked, Upto::Written}) {
    SCOPED_TRACE(upto == Upto::Marked ? "killed before its write" : "killed after its write");
    const double before = stored(*ann);
    int said = -1;
    pid_t pid = drawInChild(upto, std::chrono::milliseconds(0), said);
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(read(said, &c, 1), 1);
    close(said);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const Clock::time_point t0 = Clock::now();
    Status st = bob->lock(kTable, kRecord);
    EXPECT_TRUE(st.ok()) << st.error.text;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << "the lock waited for a dead drawer";
    EXPECT_EQ(stored(*bob), before) << "a dead drawer's write was kept";
    ASSERT_TRUE(bob->unlock(kTable, kRecord).ok());
    EXPECT_EQ(draw(*ann, st), before + 1);
    EXPECT_TRUE(st.ok()) << st.error.text;
  }
}

// Who else holds what decides whether a draw waits: a record lock of
// another user on the counter, or its table being emptied, refuses the
// draw after the hand-over's bound with nothing written; a lock left by a
// holder killed while holding it stands in no draw's way, and after the
// draw the count of locks held no longer counts it.
TEST_F(UnlockedDraws, ADrawWaitsOnlyForAUserWhoHoldsTheCounterOrEmptiesItsTable) {
  Error error;
  auto cid = RecordLocks::open(lockFile(), error);
  ASSERT_TRUE(cid) << error.text;
  Status st;

  ASSERT_TRUE(cid->lock(kTable, kRecord).ok());
  Clock::time_point t0 = Clock::now();
  EXPECT_EQ(draw(*ann, st), 0);
  EXPECT_EQ(st.error.code, err::RecordLocked) << "drawn while another user holds the counter";
  EXPECT_GE(Clock::now() - t0, RecordLocks::kHandOverWait) << "refused before the hand-over's bound";
  EXPECT_EQ(stored(*bob), 41);
  ASSERT_TRUE(cid->unlock(kTable, kRecord).ok());

  ASSERT_TRUE(cid->lock(kTable, kOther).ok());
  EXPECT_EQ(draw(*ann, st), 42) << "another record's lock held up the draw: " << st.error.text;
  ASSERT_TRUE(cid->unlock(kTable, kOther).ok());

  ASSERT_TRUE(cid->lockTable(kTable).ok());
  EXPECT_EQ(draw(*ann, st), 0);
  EXPECT_EQ(st.error.code, err::RecordLocked) << "drawn while the table is being emptied";
  cid->unlockTable(kTable);
  EXPECT_EQ(cid->holdsCounted(), 0);

  int said = -1;
  pid_t pid = holdInChild(lockFile(), std::chrono::milliseconds(0), said);
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(read(said, &c, 1), 1);
  close(said);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(cid->holdsCounted(), 1) << "the killed holder's lock is still counted";
  auto dan = openStore(dir.path(), error);  // a user who has not looked at the count yet
  ASSERT_TRUE(dan) << error.text;
  EXPECT_EQ(draw(*dan, st), 43) << "a dead holder's lock held up the draw: " << st.error.text;
  EXPECT_EQ(cid->holdsCounted(), 0) << "the dead holder's count was not taken back";
  EXPECT_EQ(draw(*ann, st), 44);
}

// A child made by fork that closes its copy of a user's lock files leaves
// the parent's locks held (the descriptions are shared), and so their
// count: a draw still waits for the parent's hold.
TEST_F(UnlockedDraws, AForkedChildClosingItsCopyLeavesTheParentsHoldCounted) {
  Error error;
  auto cid = RecordLocks::open(lockFile(), error);
  ASSERT_TRUE(cid) << error.text;
  ASSERT_TRUE(cid->lock(kTable, kRecord).ok());
  ASSERT_EQ(cid->holdsCounted(), 1);
  pid_t pid = fork();
  if (pid == 0) {
    cid.reset();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(cid->holdsCounted(), 1) << "the child took the parent's hold off the count";
  Status st;
  EXPECT_EQ(draw(*ann, st), 0);
  EXPECT_EQ(st.error.code, err::RecordLocked) << "drawn while the parent holds the counter";
  ASSERT_TRUE(cid->unlock(kTable, kRecord).ok());
  EXPECT_EQ(cid->holdsCounted(), 0);
}

// A process drawing back to back through the engine, killed at some moment
// of its drawing again and again: after each death the counter is locked
// at once by another user, holds the last number handed out or the one after it (a
// draw committed but not yet told), and the numbers drawn stay distinct.
TEST_F(UnlockedDraws, AProcessKilledAtAnyMomentOfItsDrawsLeavesTheCounterWhole) {
  ann.reset();  // no connection of this process is open across the forks
  bob.reset();
  std::vector<long long> told;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int said = -1;
    pid_t pid = inChild(said, [&](int up) {
      Error error;
      auto mine = openStore(dir.path(), error);
      for (Status st; mine;) {
        const long long n = static_cast<long long>(draw(*mine, st));
        if (!st.ok() || write(up, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return 1;
      }
      return 2;
    });
    ASSERT_GT(pid, 0);
    // Killed while it draws: the time counts from its first number (a slow
    // build may take longer than the whole pause to open the store).
    struct pollfd first = {said, POLLIN, 0};
    ASSERT_EQ(poll(&first, 1, 10000), 1) << "the drawing process drew nothing";
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + 1700 * round));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the drawing process stopped by itself";
    for (long long n; read(said, &n, sizeof n) == static_cast<ssize_t>(sizeof n);) told.push_back(n);
    close(said);

    Error error;
    auto person = openStore(dir.path(), error);
    ASSERT_TRUE(person) << error.text;
    const Clock::time_point t0 = Clock::now();
    Status st = person->lock(kTable, kRecord);
    ASSERT_TRUE(st.ok()) << st.error.text;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << "the lock waited for a dead drawer";
    const long long last = told.empty() ? 41 : told.back();
    const double now = stored(*person);
    EXPECT_TRUE(now == last || now == last + 1) << now << " after " << last;
    ASSERT_TRUE(person->unlock(kTable, kRecord).ok());
    if (now == last + 1) told.push_back(last + 1);  // drawn and committed, not told
  }
  std::vector<long long> expected;
  for (long long n = 42; n < 42 + static_cast<long long>(told.size()); ++n) expected.push_back(n);
  EXPECT_EQ(told, expected) << "numbers drawn twice or skipped";
}

// --- many users drawing back to back ------------------------------------------

// drawUntil: the body of a drawing process: its own host and session on the
// database in `dir`, drawing through the library's getNextID back to back
// until `deadline`; writes each number to `fd` as a line (0 for a refused
// draw) and returns the number of "Warning" boxes shown.
int drawUntil(const std::string& dir, std::chrono::steady_clock::time_point deadline, int fd) {
  Host host;
  host.setAlias("WORK", dir);
  utils::Utils::registerWith(host);
  libtest::User user(host);
  UIObject self;
  std::string out;
  double worst = 0; long n = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    auto t0 = std::chrono::steady_clock::now();
    out += std::to_string(static_cast<long long>(user.utils()->getNextID(self, user.nextID))) + "\n";
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()); ++n;
  }
  fprintf(stderr, "worst %.1f ms of %ld\n", worst, n);
  for (size_t done = 0; done < out.size();) {
    ssize_t w = write(fd, out.data() + done, out.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  int warnings = 0;
  for (const Box& b : user.desktop.boxes) warnings += b.title == "Warning";
  return warnings;
}

// Eight processes draw numbers through the library's getNextID, each back to
// back, all at once, for several seconds (long enough for a user who is
// never given its turn to use up its hundred attempts). Every draw gets a number
// (no "Warning" box), and the numbers are 1 to the counter without a
// duplicate or a gap.
TEST(FairDrawing, EightProcessesDrawingBackToBackAreNeverRefused) {
  constexpr int kProcesses = 8;
  // A refused draw takes the library's hundred attempts, each a hand-over
  // wait and a 10 ms pause: the drawing goes on longer than that.
  const auto kDuration = 100 * (RecordLocks::kHandOverWait + std::chrono::milliseconds(10)) + std::chrono::seconds(1);
  libtest::TempDir dir;
  {
    Error error;
    auto store = openStore(dir.path(), error);
    ASSERT_TRUE(store) << error.text;
    libtest::createLibraryTables(*store, 0);
  }  // closed: no connection is open in this process when it forks

  struct Child {
    pid_t pid;
    int fd;
  };
  std::vector<Child> children;
  const auto deadline = std::chrono::steady_clock::now() + kDuration;
  for (int i = 0; i < kProcesses; ++i) {
    int said = -1;
    pid_t pid = inChild(said, [&](int up) {
      int warnings = drawUntil(dir.path(), deadline, up);
      return ::testing::Test::HasFailure() ? 100 : std::min(warnings, 99);
    });
    ASSERT_GT(pid, 0);
    children.push_back({pid, said});
  }

  std::vector<long long> drawn;
  int refused = 0, warnings = 0;
  for (const Child& c : children) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(c.fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(c.fd);
    int status = 0;
    waitpid(c.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_LT(WEXITSTATUS(status), 100) << "a drawing process failed";
    warnings += WEXITSTATUS(status);
    std::istringstream in(text);
    int got = 0;
    for (long long v; in >> v; ++got) {
      if (v == 0) ++refused;
      else drawn.push_back(v);
    }
    EXPECT_GT(got, 0) << "a process never finished a draw";
  }
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(refused, 0);

  std::sort(drawn.begin(), drawn.end());
  std::vector<long long> expected;
  for (long long n = 1; n <= static_cast<long long>(drawn.size()); ++n) expected.push_back(n);
  EXPECT_EQ(drawn, expected);

  Error error;
  auto store = openStore(dir.path(), error);
  ASSERT_TRUE(store) << error.text;
  Row row;
  bool found = false;
  ASSERT_TRUE(store->get(kTable, kRecord, row, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row[1].toNumber(), static_cast<double>(drawn.size()));
}

}  // namespace
