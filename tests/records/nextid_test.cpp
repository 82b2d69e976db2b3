// getNextID: drawing numbers from the shared counter under its record lock,
// by one user, by two users, and by several processes at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engines.h"
#include "tests/support/library_fixture.h"

namespace {

using libtest::LibraryFixture;
using libtest::User;

const std::string kWarning = "Stop:Warning|Could not establish record lock on nextID Table";

std::string attempt(int n) { return "Attempting to establish lock: " + std::to_string(n); }

std::vector<std::string> attempts(int upTo) {
  std::vector<std::string> out;
  for (int i = 1; i <= upTo; ++i) out.push_back(attempt(i));
  return out;
}

// sql: runs `sql` on the database file with a connection of its own, as
// another program on the machine would.
void sql(const std::string& dir, const std::string& text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/tables.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

class NextIdTest : public LibraryFixture {
 protected:
  double draw() { return user->utils()->getNextID(self, user->nextID); }

  // holdCounter: the other user takes the counter record's lock.
  void holdCounter(User& other) {
    ASSERT_TRUE(other.nextID.edit());
    ASSERT_TRUE(other.nextID.lockRecord()) << other.session.pendingError().text;
  }

  // lockIsFree: whether the other user could take the counter's lock now.
  bool lockIsFree(User& other) {
    other.nextID.edit();
    bool free = other.nextID.lockRecord();
    if (free) other.nextID.unlockRecord();
    other.nextID.endEdit();
    return free;
  }

  // Makes every post of the counter record fail in the engine.
  void refusePosts() {
    sql(dir.path(),
        "CREATE TRIGGER refuse_counter BEFORE UPDATE ON \"NEXTID.DB\" "
        "BEGIN SELECT RAISE(ABORT, 'counter refused'); END");
  }
  void allowPosts() { sql(dir.path(), "DROP TRIGGER refuse_counter"); }

  host::UIObject self;
};

TEST_F(NextIdTest, DrawsTheNextNumberAndStoresIt) {
  EXPECT_EQ(draw(), 42);
  EXPECT_EQ(user->counter(), 42);
  EXPECT_EQ(draw(), 43);
  EXPECT_EQ(user->counter(), 43);

  // A lock had at the first attempt shows nothing.
  EXPECT_TRUE(user->desktop.statusLog.empty());
  EXPECT_TRUE(user->shownBoxes().empty());
  // The cursor is out of edit mode, on its record, and holds no lock.
  EXPECT_FALSE(user->nextID.isEdit());
  EXPECT_EQ(user->nextID.get("Counter").toString(), "NEXT");
  EXPECT_TRUE(lockIsFree(second()));
}

TEST_F(NextIdTest, AnEmptyCounterGivesOne) {
  ASSERT_TRUE(user->session.store().update("NEXTID.DB", {host::Value("NEXT")},
                                           {host::Value("NEXT"), host::Value()}).ok());
  EXPECT_EQ(draw(), 1);
  EXPECT_EQ(user->counter(), 1);
}

TEST_F(NextIdTest, ALockHadAtAttemptKLeavesTheCountOfFailuresOnTheStatusLine) {
  for (int k : {2, 5, 100}) {
    SCOPED_TRACE("lock at attempt " + std::to_string(k));
    User& other = second();
    holdCounter(other);
    user->clearLog();
    // The other user lets go once the (k-1)th failure has been shown.
    user->desktop.onStatus = [&](const std::string& text) {
      if (text == attempt(k - 1)) {
        other.nextID.unlockRecord();
        other.nextID.endEdit();
      }
    };
    const double before = user->counter();

    EXPECT_EQ(draw(), before + 1);
    EXPECT_EQ(user->desktop.statusLog, attempts(k - 1));
    EXPECT_EQ(user->desktop.statusLine, attempt(k - 1));
    EXPECT_TRUE(user->shownBoxes().empty());
    user->desktop.onStatus = nullptr;
  }
}

TEST_F(NextIdTest, ARecordHeldThroughAHundredAttemptsGivesNoNumber) {
  User& other = second();
  holdCounter(other);

  EXPECT_EQ(draw(), 0);
  // The hundred counts, then the box: the count 100 is on the status line
  // when the box says that the lock could not be had.
  std::vector<std::string> screen;
  for (const std::string& text : attempts(100)) screen.push_back("status:" + text);
  screen.push_back(kWarning);
  EXPECT_EQ(user->desktop.screen, screen);
  EXPECT_EQ(user->counter(), 41);
  EXPECT_EQ(user->nextID.get("Counter").toString(), "NEXT");

  // Once the other user has finished, numbers are drawn again.
  other.nextID.unlockRecord();
  other.nextID.endEdit();
  user->clearLog();
  EXPECT_EQ(draw(), 42);
  EXPECT_TRUE(user->shownBoxes().empty());
}

TEST_F(NextIdTest, TheCursorStaysOnItsRecordAmongOtherCountersOnEveryRoad) {
  for (auto [name, value] : {std::pair{"AAA", 7.0}, {"ZZZ", 9.0}})
    ASSERT_TRUE(user->session.store().insert("NEXTID.DB", {host::Value(name), host::Value(value)}).ok());
  ASSERT_TRUE(user->nextID.qlocate(host::Value("NEXT")));
  User& other = second();
  ASSERT_TRUE(other.nextID.qlocate(host::Value("NEXT")));

  struct Road {
    const char* name;
    std::function<void()> arrange, undo;
    double result;
  };
  const Road roads[] = {
      {"drawn", [] {}, [] {}, 42},
      {"post refused", [&] { refusePosts(); }, [&] { allowPosts(); }, 0},
      {"held by another user", [&] { holdCounter(other); },
       [&] {
         other.nextID.unlockRecord();
         other.nextID.endEdit();
       },
       0},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    road.arrange();
    EXPECT_EQ(draw(), road.result);
    EXPECT_EQ(user->nextID.get("Counter").toString(), "NEXT");
    road.undo();
  }
  EXPECT_EQ(user->counter(), 42);  // the other counters were never touched
  host::TCursor check;
  ASSERT_TRUE(check.open(user->session, "NEXTID.DB"));
  EXPECT_EQ(check.get("Next ID").toNumber(), 7);
  ASSERT_TRUE(check.end());
  EXPECT_EQ(check.get("Next ID").toNumber(), 9);
}

TEST_F(NextIdTest, AFailedPostHandsOutNoNumber) {
  refusePosts();

  EXPECT_EQ(draw(), 0);
  ASSERT_FALSE(user->desktop.boxes.empty());
  EXPECT_EQ(user->desktop.boxes.front().kind, host::BoxKind::Error);
  EXPECT_EQ(user->counter(), 41);
  // Lock released and edit ended: the other user draws at once.
  EXPECT_FALSE(user->nextID.isEdit());
  EXPECT_TRUE(lockIsFree(second()));

  allowPosts();
  EXPECT_EQ(second().utils()->getNextID(self, second().nextID), 42);
  EXPECT_EQ(second().utils()->getNextID(self, second().nextID), 43);
  // The change that could not be posted is gone: it does not come back
  // over the other user's numbers.
  EXPECT_EQ(draw(), 44);
  EXPECT_EQ(user->counter(), 44);
}

class NextIdFaults : public libtest::HoldsFaults, public LibraryFixture {
 protected:
  NextIdFaults() : LibraryFixture("sqlite", &faults) {}
  host::UIObject self;
};

TEST_F(NextIdFaults, AnUnlockThatFailsIsShownAndTheNumberStillHandedOut) {
  faults.failNext("unlock", {host::err::StorageFailure, "the engine refused the unlock"});

  EXPECT_EQ(user->utils()->getNextID(self, user->nextID), 42);
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0], (host::Box{host::BoxKind::Error, "Error", "the engine refused the unlock"}));
  EXPECT_EQ(user->counter(), 42);
  EXPECT_FALSE(user->nextID.isEdit());  // ending the edit let the lock go
  EXPECT_EQ(second().utils()->getNextID(self, second().nextID), 43);
}

TEST_F(NextIdTest, ACursorAttachedToNothingGivesNoNumberAtOnce) {
  host::TCursor nothing;
  EXPECT_EQ(user->utils()->getNextID(self, nothing), 0);
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
  EXPECT_TRUE(user->desktop.statusLog.empty());
  EXPECT_EQ(user->counter(), 41);
}

TEST_F(NextIdTest, TwoUsersInTurnNeverDrawTheSameNumber) {
  User& other = second();
  std::vector<double> drawn;
  for (int i = 0; i < 5; ++i) {
    drawn.push_back(draw());
    drawn.push_back(other.utils()->getNextID(self, other.nextID));
  }
  EXPECT_EQ(drawn, (std::vector<double>{42, 43, 44, 45, 46, 47, 48, 49, 50, 51}));
}

// sqlValue: the first value of a query on the database file, as SQL text.
std::string sqlValue(const std::string& dir, const std::string& query) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((dir + "/tables.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

TEST_F(NextIdTest, ACounterThatIsNotAWholeExactNumberDrawsNothing) {
  User& other = second();
  // SQL of values another program left in "Next ID".
  for (const char* stored : {"'abc'", "41.5", "9007199254740992.0", "-1.0"}) {
    SCOPED_TRACE(stored);
    sql(dir.path(), std::string("UPDATE \"NEXTID.DB\" SET \"Next ID\" = ") + stored);
    user->nextID.home();
    user->clearLog();
    EXPECT_EQ(draw(), 0);
    ASSERT_EQ(user->desktop.boxes.size(), 1u);
    EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
    EXPECT_TRUE(user->desktop.statusLog.empty()) << "no lock attempts are repeated";
    EXPECT_EQ(sqlValue(dir.path(), std::string("SELECT \"Next ID\" IS ") + stored + " FROM \"NEXTID.DB\""), "1")
        << "unchanged";
    EXPECT_FALSE(user->nextID.isEdit());
    bool held = true;
    ASSERT_TRUE(other.session.store().lockedByOther("NEXTID.DB", {host::Value("NEXT")}, held).ok());
    EXPECT_FALSE(held);
  }

  // The last exact pair still draws.
  sql(dir.path(), "UPDATE \"NEXTID.DB\" SET \"Next ID\" = 9007199254740991.0");
  user->nextID.home();
  EXPECT_EQ(draw(), 9007199254740992.0);
}

TEST_F(NextIdTest, AnEmptyCounterTableSaysSoAtOnce) {
  sql(dir.path(), "DELETE FROM \"NEXTID.DB\"");
  user->nextID.home();
  EXPECT_EQ(draw(), 0);
  ASSERT_EQ(user->shownBoxes().size(), 1u);
  EXPECT_NE(user->shownBoxes()[0].find("has no counter record"), std::string::npos) << user->shownBoxes()[0];
  EXPECT_TRUE(user->desktop.statusLog.empty());
  EXPECT_FALSE(user->nextID.isEdit());
}

// The counter's values on every engine, as any user could store them
// through the store (another program's text in it is SQLite's alone, above).
class CounterValues : public LibraryFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  CounterValues() : LibraryFixture(GetParam()) {}
  double draw() { return user->utils()->getNextID(self, user->nextID); }
  void store(double value) {
    host::Status st = second().session.store().update(libtest::NextIdTable, {host::Value("NEXT")},
                                                      {host::Value("NEXT"), host::Value(value)});
    ASSERT_TRUE(st.ok()) << st.error.text;
    user->nextID.home();
    user->clearLog();
  }
  host::UIObject self;
};

TEST_P(CounterValues, ACounterThatIsNotAWholeExactNumberDrawsNothing) {
  for (double stored : {41.5, 9007199254740992.0, -1.0}) {
    SCOPED_TRACE(stored);
    store(stored);
    EXPECT_EQ(draw(), 0);
    ASSERT_EQ(user->desktop.boxes.size(), 1u);
    EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
    EXPECT_TRUE(user->desktop.statusLog.empty()) << "no lock attempts are repeated";
    EXPECT_EQ(user->counter(), stored) << "unchanged";
    EXPECT_FALSE(user->nextID.isEdit());
  }
  // The last exact pair still draws, once.
  store(9007199254740991.0);
  EXPECT_EQ(draw(), 9007199254740992.0);
  EXPECT_EQ(draw(), 0);
  EXPECT_EQ(user->counter(), 9007199254740992.0);
}

TEST_P(CounterValues, AnEmptyCounterTableSaysSoAtOnce) {
  ASSERT_TRUE(second().session.store().empty(libtest::NextIdTable).ok());
  user->nextID.home();
  EXPECT_EQ(draw(), 0);
  ASSERT_EQ(user->shownBoxes().size(), 1u);
  EXPECT_NE(user->shownBoxes()[0].find("has no counter record"), std::string::npos) << user->shownBoxes()[0];
  EXPECT_TRUE(user->desktop.statusLog.empty());
  EXPECT_FALSE(user->nextID.isEdit());
}

INSTANTIATE_TEST_SUITE_P(Engines, CounterValues, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

// Processes that draw together. The fixture's users are closed first: no
// database connection is open in this process when it forks.
class DrawingProcesses : public ::testing::Test {
 protected:
  DrawingProcesses() {
    host::Error error;
    auto store = host::openStore(dir.path(), error);
    if (store) libtest::createLibraryTables(*store, 0);
  }

  struct Child {
    pid_t pid;
    int fd;
  };

  // start: a process drawing `count` numbers (after `delayMs`), or killing
  // itself right after the first when `dieAfterOne`.
  Child start(int count, bool dieAfterOne = false) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int warnings = libtest::drawInChild(dir.path(), dieAfterOne ? 1 : count, fds[1]);
      if (dieAfterOne) kill(getpid(), SIGKILL);
      _exit(::testing::Test::HasFailure() ? 100 : std::min(warnings, 99));
    }
    close(fds[1]);
    return {pid, fds[0]};
  }

  // finish: the numbers the child drew; its exit status in `status`.
  std::vector<long long> finish(const Child& c, int& status) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(c.fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(c.fd);
    waitpid(c.pid, &status, 0);
    std::vector<long long> out;
    std::istringstream in(text);
    for (long long v; in >> v;) out.push_back(v);
    return out;
  }

  double storedCounter() {
    host::Error error;
    auto store = host::openStore(dir.path(), error);
    EXPECT_TRUE(store) << error.text;
    host::Row row;
    bool found = false;
    EXPECT_TRUE(store->get("NEXTID.DB", {host::Value("NEXT")}, row, found).ok());
    return found ? row[1].toNumber() : -1;
  }

  libtest::TempDir dir;
};

TEST_F(DrawingProcesses, NumbersDrawnTogetherAreAllDistinctAndTheCounterEndsAtTheirCount) {
  constexpr int kProcesses = 4;
  constexpr int kDraws = 40;
  std::vector<Child> children;
  for (int i = 0; i < kProcesses; ++i) children.push_back(start(kDraws));

  std::vector<long long> drawn;
  int refused = 0, warnings = 0;
  for (const Child& c : children) {
    int status = 0;
    std::vector<long long> got = finish(c, status);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_LT(WEXITSTATUS(status), 100) << "a test failure in a drawing process";
    warnings += WEXITSTATUS(status);
    EXPECT_EQ(got.size(), static_cast<size_t>(kDraws));
    for (long long n : got) {
      if (n == 0) ++refused;
      else drawn.push_back(n);
    }
  }

  // A refused draw (the record locks give way to a user who has waited,
  // so one is not expected here) must come with its "Warning" box and use up
  // no number. Every number handed out is distinct, and they run from 1 to
  // the counter without a gap.
  EXPECT_EQ(refused, warnings);
  std::sort(drawn.begin(), drawn.end());
  std::vector<long long> expected;
  for (size_t i = 1; i <= drawn.size(); ++i) expected.push_back(static_cast<long long>(i));
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(storedCounter(), static_cast<double>(drawn.size()));
  EXPECT_GT(drawn.size(), static_cast<size_t>(kDraws));  // more than one process drew
}

TEST_F(DrawingProcesses, ANumberHandedOutSurvivesTheDeathOfItsProcess) {
  Child c = start(1, /*dieAfterOne=*/true);
  int status = 0;
  std::vector<long long> got = finish(c, status);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(got, std::vector<long long>{1});
  EXPECT_EQ(storedCounter(), 1);

  // The dead process's lock is gone: the next process draws at once.
  Child next = start(1);
  got = finish(next, status);
  EXPECT_EQ(got, std::vector<long long>{2});
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
