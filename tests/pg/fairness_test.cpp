// Fair record locks on PostgreSQL. A lock attempt on a record another user
// holds waits for it up to RecordLocks::kHandOverWait, and is handed the
// record as soon as the holder lets go. The rule of host/store/locks.cpp
// for users who retry: a user who has been refused a record for a while
// registers as its waiter; a user who lets the record go and locks it
// again at once gives way to it. Each Store is one user (one connection).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "host/store/locks.h"
#include "host/store/store.h"
#include "tests/pg/pg_fixture.h"

using namespace host;

namespace {

const std::string kTable = "NEXTID.DB";
const Key kRecord{Value("NEXT")};
const Key kOther{Value("OTHER")};
const Key kHeld{Value("HELD")};
const Key kMine{Value("MINE")};

// sleepPast: sleeps a little longer than `ms`.
void sleepPast(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms + std::chrono::milliseconds(10)); }

class PgFairLockTest : public pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped()) return;
    ann = user("ann");
    bob = user("bob");
    cid = user("cid");
    ASSERT_TRUE(ann && bob && cid);
    ASSERT_TRUE(ann->create({kTable, {{"Counter", FieldType::Alpha, 10}, {"Next ID", FieldType::Number}}, 1, {}}).ok());
  }

  static bool locks(Store& u, const Key& key = kRecord) {
    Status st = u.lock(kTable, key);
    EXPECT_TRUE(st.ok() || st.error.code == err::RecordLocked) << st.error.text;
    return st.ok();
  }
  static bool refused(Store& u, const Key& key = kRecord) {
    return u.lock(kTable, key).error.code == err::RecordLocked;
  }
  // draws: whether `u` counted the record up (Store::increment); refused
  // (err::RecordLocked) otherwise.
  static bool draws(Store& u) {
    Row row;
    bool wrote = false;
    Status st = u.increment(kTable, kRecord, 1, row, wrote);
    EXPECT_TRUE(st.ok() || st.error.code == err::RecordLocked) << st.error.text;
    return st.ok();
  }
  static void unlock(Store& u, const Key& key = kRecord) {
    Status st = u.unlock(kTable, key);
    ASSERT_TRUE(st.ok()) << st.error.text;
  }
  // waitOut: `u` is refused the record (held by another user) long enough
  // to register as its waiter.
  static void waitOut(Store& u, const Key& key = kRecord) {
    ASSERT_TRUE(refused(u, key));
    sleepPast(RecordLocks::kPatience);
    ASSERT_TRUE(refused(u, key));
  }

  std::unique_ptr<Store> ann, bob, cid;
};

// --- the hand-over ----------------------------------------------------------

TEST_F(PgFairLockTest, AWaitingUserGetsTheRecordAsSoonAsItsHolderLetsGo) {
  // Bob's attempt waits in the server; Ann lets go while it waits. On a
  // loaded machine Bob's attempt may be over before Ann sees it waiting:
  // then the scenario runs again.
  bool seen = false;
  for (int round = 0; round < 5 && !seen; ++round) {
    ASSERT_TRUE(locks(*ann));
    Status got;
    std::thread waiter([&] { got = bob->lock(kTable, kRecord); });
    seen = seenWaiting("bob");
    unlock(*ann);
    waiter.join();
    if (!seen) {
      if (got.ok()) unlock(*bob);
      continue;
    }
    EXPECT_TRUE(got.ok()) << "the waiting user was refused when the holder let go: " << got.error.text;
    EXPECT_TRUE(refused(*ann)) << "the user who let go took the record back ahead of its waiter";
    if (got.ok()) unlock(*bob);
  }
  EXPECT_TRUE(seen) << "no lock attempt ever waited for the holder";
}

TEST_F(PgFairLockTest, AnAttemptIsRefusedOnceTheWaitIsOverAndHoldsNothing) {
  ASSERT_TRUE(locks(*ann));
  const auto start = std::chrono::steady_clock::now();
  Status st = bob->lock(kTable, kRecord);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(st.error.code, err::RecordLocked) << st.error.text;
  EXPECT_GE(waited, RecordLocks::kHandOverWait) << "refused without waiting for the holder";
  unlock(*ann);
  EXPECT_TRUE(cid->empty(kTable).ok()) << "the refused attempt left a lock behind";
  EXPECT_TRUE(locks(*cid));
}

// --- giving way -------------------------------------------------------------

TEST_F(PgFairLockTest, AQuickRelockGivesWayToARegisteredWaiterWhoThenGetsTheRecord) {
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  unlock(*ann);

  EXPECT_TRUE(refused(*ann)) << "the user who just let the record go took it again before its waiter";
  bool held = true;
  ASSERT_TRUE(cid->lockedByOther(kTable, kRecord, held).ok());
  EXPECT_FALSE(held) << "giving way left the record locked";

  EXPECT_TRUE(locks(*bob));
  EXPECT_TRUE(refused(*ann)) << "the record is Bob's now";
  unlock(*bob);
  ASSERT_TRUE(locks(*cid));
  unlock(*cid);
  EXPECT_TRUE(locks(*cid)) << "the waiter's registration outlived its lock";
}

// Who gives way, when the record is free and Bob is registered as its waiter.
TEST_F(PgFairLockTest, OnlyAUserWhoJustLetTheRecordGoGivesWay) {
  struct Case {
    const char* who;
    bool heldBefore;      // the user held the record and let it go
    bool afterTheWindow;  // ... longer than the re-lock window ago
    bool givesWay;
  } cases[] = {
      {"the user who let it go, at once", true, false, true},
      {"the user who let it go, after the window", true, true, false},
      {"a user who never held it", false, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const Key key{Value("CASE" + std::to_string(++n))};
    auto holder = user(), waiter = user(), other = user();
    ASSERT_TRUE(holder && waiter && other);
    Store& relocker = c.heldBefore ? *holder : *other;
    ASSERT_TRUE(locks(*holder, key));
    waitOut(*waiter, key);
    unlock(*holder, key);
    if (c.afterTheWindow) sleepPast(RecordLocks::kRelockWindow);
    EXPECT_EQ(refused(relocker, key), c.givesWay);
  }
}

TEST_F(PgFairLockTest, AWaiterNotYetRegisteredHoldsNothingUp) {
  ASSERT_TRUE(locks(*ann));
  ASSERT_TRUE(refused(*bob));
  unlock(*ann);
  EXPECT_TRUE(locks(*ann)) << "a quick re-lock gave way before anyone had waited long";
}

TEST_F(PgFairLockTest, AWaiterNeverGivesWayAndTwoWaitersCompeteAsPlainLocksDo) {
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  waitOut(*cid);
  unlock(*ann);
  EXPECT_TRUE(locks(*cid)) << "a registered waiter gave way to another";
  EXPECT_TRUE(refused(*bob));
  unlock(*cid);
  EXPECT_TRUE(refused(*cid)) << "Bob is still waiting: Cid, who let the record go, gives way";
  EXPECT_TRUE(locks(*bob));
}

TEST_F(PgFairLockTest, GivingWayTouchesNoOtherRecordAndKeepsTheOwnLocks) {
  ASSERT_TRUE(locks(*ann, kOther));
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  unlock(*ann);
  EXPECT_TRUE(refused(*ann));
  EXPECT_TRUE(refused(*cid, kOther)) << "Ann still holds her other record";
  EXPECT_EQ(bob->empty(kTable).error.code, err::RecordLocked) << "Ann holds a record of the table";
  EXPECT_TRUE(locks(*bob));
}

// Users who ask whether to give way are no waiters: two users who both
// just let the record go, with no one registered, each wait for its holder
// as anyone does, whether they lock or draw, also while the other is
// waiting in the server.
TEST_F(PgFairLockTest, UsersWhoJustLetTheRecordGoDoNotGiveWayToEachOther) {
  ASSERT_TRUE(ann->insert(kTable, {Value("NEXT"), Value(0)}).ok());
  struct Case {
    const char* how;
    bool firstDraws, secondDraws;
  } cases[] = {
      {"both lock", false, false},
      {"the first locks, the second draws", false, true},
      {"the first draws, the second locks", true, false},
      {"both draw", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    bool seen = false;
    // On a loaded machine the first user's wait may be over before the
    // second asks: then the scenario runs again.
    for (int round = 0; round < 5 && !seen; ++round) {
      for (Store* u : {ann.get(), bob.get()}) {
        ASSERT_TRUE(locks(*u));
        unlock(*u);
      }
      ASSERT_TRUE(locks(*cid));
      std::thread first([&] { EXPECT_FALSE(c.firstDraws ? draws(*ann) : locks(*ann)); });
      seen = seenWaiting("ann");
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(c.secondDraws ? draws(*bob) : locks(*bob));
      const auto waited = std::chrono::steady_clock::now() - start;
      first.join();
      unlock(*cid);
      if (seen) {
        EXPECT_GE(waited, RecordLocks::kHandOverWait) << "refused at once: gave way to a user who was only asking";
      }
    }
    EXPECT_TRUE(seen) << "the first user never waited for the holder";
  }
}

// The same at the very instant another user asks: the key a waiter
// registers on, taken exclusively for a moment by the asking user (here a
// plain connection holds it so for the whole attempt), is no waiter either.
TEST_F(PgFairLockTest, AUserAskingAtTheSameInstantIsNoWaiter) {
  ASSERT_TRUE(ann->insert(kTable, {Value("NEXT"), Value(0)}).ok());
  // Where a waiter of the record registers: Cid's registration shows it.
  ASSERT_TRUE(locks(*ann));
  waitOut(*cid);
  const std::string where = db().exec(
      "SELECT l.classid::bigint || ' ' || l.objid::bigint FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE l.locktype = 'advisory' AND l.objsubid = 2 AND l.mode = 'ShareLock' AND a.application_name = '" +
      appName("cid") + "'");
  long long space = 0, key = 0;
  ASSERT_EQ(std::sscanf(where.c_str(), "%lld %lld", &space, &key), 2) << where;
  const std::string asking = std::to_string(static_cast<int32_t>(space)) + ", " +
                             std::to_string(static_cast<int32_t>(static_cast<uint32_t>(key)));
  ASSERT_TRUE(locks(*cid, kOther));  // Cid moves on: its registration ends
  unlock(*ann);

  struct Case {
    const char* how;
    bool draws;
  } cases[] = {{"a lock", false}, {"a draw", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(locks(*bob));
    unlock(*bob);
    ASSERT_EQ(db().exec("SELECT pg_advisory_lock(" + asking + ")"), "");
    EXPECT_TRUE(c.draws ? draws(*bob) : locks(*bob)) << "gave way to a user who was only asking";
    ASSERT_EQ(db().exec("SELECT pg_advisory_unlock(" + asking + ")"), "t");
    if (!c.draws) unlock(*bob);
  }
}

// A draw (Store::increment: the record's lock for one statement) keeps the
// rule: it gives way as a quick re-lock does, and counts as letting go.
TEST_F(PgFairLockTest, ADrawRightAfterTheLastGivesWayToARegisteredWaiter) {
  ASSERT_TRUE(ann->insert(kTable, {Value("NEXT"), Value(0)}).ok());
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  unlock(*ann);
  EXPECT_FALSE(draws(*ann)) << "the user who just let the record go drew before its waiter";
  EXPECT_TRUE(draws(*cid)) << "a user who had not held the record gave way";
  EXPECT_FALSE(draws(*cid)) << "the user who just drew drew again before the waiter";
  EXPECT_TRUE(locks(*bob));
}

// A user whose draws are refused for a while registers as the record's
// waiter, as one whose locks are; the draw that gets through ends it.
TEST_F(PgFairLockTest, ADrawRefusedForAWhileRegistersItsUserAsTheWaiter) {
  ASSERT_TRUE(ann->insert(kTable, {Value("NEXT"), Value(0)}).ok());
  ASSERT_TRUE(locks(*ann));
  ASSERT_FALSE(draws(*bob));
  sleepPast(RecordLocks::kPatience);
  ASSERT_FALSE(draws(*bob));
  unlock(*ann);
  EXPECT_TRUE(refused(*ann)) << "the user who just let the record go took it again before the drawing waiter";
  EXPECT_TRUE(draws(*bob));
  ASSERT_TRUE(locks(*cid));
  unlock(*cid);
  EXPECT_TRUE(locks(*cid)) << "the drawer's registration outlived the draw that got through";
}

// --- the end of a registration ----------------------------------------------

TEST_F(PgFairLockTest, ARegistrationEndsWhenItsUserMovesOn) {
  struct Case {
    const char* how;
    void (*moveOn)(Store& waiter);
  } cases[] = {
      {"it locks another record", [](Store& w) { ASSERT_TRUE(locks(w, kOther)); }},
      {"it locks again a record it holds", [](Store& w) { ASSERT_TRUE(locks(w, kMine)); }},
      {"it unlocks a record it holds", [](Store& w) { unlock(w, kMine); }},
      {"it is refused another record", [](Store& w) { ASSERT_TRUE(refused(w, kHeld)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto holder = user(), waiter = user();
    ASSERT_TRUE(holder && waiter);
    ASSERT_TRUE(locks(*holder));
    ASSERT_TRUE(locks(*holder, kHeld));
    ASSERT_TRUE(locks(*waiter, kMine));
    waitOut(*waiter);
    ASSERT_TRUE(refused(*waiter));
    c.moveOn(*waiter);
    unlock(*holder);
    EXPECT_TRUE(locks(*holder)) << "gave way to a user who had moved on";
    // Back to where every case starts.
    unlock(*holder);
    unlock(*holder, kHeld);
  }
}

TEST_F(PgFairLockTest, ARegistrationEndsWithItsUser) {
  ASSERT_TRUE(locks(*ann));
  waitOut(*bob);
  bob.reset();
  unlock(*ann);
  EXPECT_TRUE(locks(*ann));
}

TEST_F(PgFairLockTest, TheRegistrationOfAKilledProcessVanishes) {
  ASSERT_TRUE(locks(*ann));
  int up[2];
  ASSERT_EQ(pipe(up), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    auto mine = user("waiter");
    if (!mine || !refused(*mine)) _exit(1);
    sleepPast(RecordLocks::kPatience);
    if (!refused(*mine)) _exit(2);
    if (write(up[1], "R", 1) != 1) _exit(3);
    sleepPast(std::chrono::milliseconds(60000));  // until killed
    _exit(4);
  }
  close(up[1]);
  char c = 0;
  ASSERT_EQ(read(up[0], &c, 1), 1);
  close(up[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The server ends the dead client's session (and drops its locks) once it
  // reads the closed socket.
  const std::string gone = "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + appName("waiter") + "'";
  for (int i = 0; i < 500 && db().exec(gone) != "0"; ++i) usleep(10000);
  ASSERT_EQ(db().exec(gone), "0");
  unlock(*ann);
  EXPECT_TRUE(locks(*ann)) << "a dead process still waits";
}

}  // namespace
