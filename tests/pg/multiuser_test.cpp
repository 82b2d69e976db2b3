// Users on PostgreSQL as they meet in the application: the library's
// next-ID draws from several processes at once, a record lock held by a
// process that is killed, two users linking the same deal and investor,
// and two sessions of one process. Each user is a real process (fork) with
// its own host, session and connection, or a session of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/ui/session.h"
#include "host/data/table.h"
#include "tests/pg/pg_fixture.h"
#include "tests/support/library_fixture.h"
#include "utils/utils.h"

namespace {

namespace err = host::err;

// A child process and the pipes between it and the test.
struct Child {
  pid_t pid = -1;
  int from = -1;  // what the child writes
  int to = -1;    // what the test writes
};

// say: one line to the other side.
void say(int fd, const std::string& line) {
  std::string s = line + "\n";
  for (size_t done = 0; done < s.size();) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// hear: the next line from `fd`; "" at its end or after `timeoutMs`.
std::string hear(int fd, int timeoutMs = 30000) {
  std::string line;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return line;
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// A host of one user on the database at `location`, as the program makes one.
struct App {
  explicit App(const std::string& location) {
    host.setAlias("WORK", work.path());
    host.setDatabase(location);
    utils::Utils::registerWith(host);
    user = std::make_unique<libtest::User>(host);
  }
  libtest::TempDir work;
  host::Host host;
  std::unique_ptr<libtest::User> user;
};

class PgUsers : public pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped()) return;
    location = "postgresql:" + db().conninfo();
    auto store = user();
    ASSERT_TRUE(store);
    libtest::createLibraryTables(*store, 0);
  }
  void TearDown() override {
    for (Child& c : children) {
      if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
      }
      if (c.from >= 0) close(c.from);
      if (c.to >= 0) close(c.to);
    }
  }

  // spawn: a process running `body(in, out)` as a user of its own. This
  // process's connections stay untouched in the child: it leaves by
  // _exit, which closes nothing on the server's side.
  Child& spawn(const std::function<int(int in, int out)>& body) {
    int up[2], down[2];
    EXPECT_EQ(pipe(up), 0);
    EXPECT_EQ(pipe(down), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      int code = body(down[0], up[1]);
      _exit(::testing::Test::HasFailure() ? 100 : code);
    }
    close(up[1]);
    close(down[0]);
    children.push_back({pid, up[0], down[1]});
    return children.back();
  }

  // wait: the child's exit status.
  int wait(Child& c) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    c.pid = -1;
    return status;
  }

  // links: every record of the cross-reference table, "deal/investor".
  std::vector<std::string> links() {
    auto store = user();
    std::vector<host::Row> rows;
    EXPECT_TRUE(store->scan(libtest::LinksTable, {}, {}, true, host::Direction::Forward, 10, rows).ok());
    std::vector<std::string> out;
    for (const host::Row& r : rows) out.push_back(r[0].toString() + "/" + r[1].toString());
    return out;
  }

  double counter() {
    auto store = user();
    host::Row row;
    bool found = false;
    EXPECT_TRUE(store->get(libtest::NextIdTable, {host::Value("NEXT")}, row, found).ok());
    return found ? row[1].toNumber() : -1;
  }

  std::string location;
  std::deque<Child> children;  // a deque: spawn's references stay valid
};

// --- The next-ID counter ---------------------------------------------------

TEST_F(PgUsers, NumbersDrawnByProcessesAtOnceAreAllDistinctAndStored) {
  constexpr int kProcesses = 4;
  constexpr int kDraws = 30;
  for (int i = 0; i < kProcesses; ++i)
    spawn([&](int in, int out) {
      App app(location);
      hear(in);  // all start together
      host::UIObject self;
      for (int d = 0; d < kDraws; ++d)
        say(out, std::to_string(static_cast<long long>(app.user->utils()->getNextID(self, app.user->nextID))));
      int warnings = 0;
      for (const std::string& box : app.user->boxes()) warnings += box.rfind("Warning|", 0) == 0;
      return warnings;
    });
  for (Child& c : children) say(c.to, "go");

  std::vector<long long> all;
  for (Child& c : children) {
    for (int d = 0; d < kDraws; ++d) {
      std::string line = hear(c.from);
      ASSERT_FALSE(line.empty()) << "a drawing process stopped";
      all.push_back(std::stoll(line));
    }
    int status = wait(c);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "\"Warning\" boxes or failures in a drawing process";
  }
  std::sort(all.begin(), all.end());
  std::vector<long long> want(kProcesses * kDraws);
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<long long>(i) + 1;
  EXPECT_EQ(all, want) << "distinct, none refused, none skipped";
  EXPECT_EQ(counter(), kProcesses * kDraws);
}

// Eight processes draw back to back for a few seconds, long enough for a
// user who is never given its turn to use up its hundred attempts: every
// draw gets a number, and no number is drawn twice (each is committed
// before its lock goes with it).
TEST_F(PgUsers, EightProcessesDrawingBackToBackAreNeverRefused) {
  constexpr int kProcesses = 8;
  const auto kDuration = std::chrono::milliseconds(2500);
  for (int i = 0; i < kProcesses; ++i)
    spawn([&](int in, int out) {
      App app(location);
      hear(in);  // all start together
      host::UIObject self;
      std::string drawn;
      const auto deadline = std::chrono::steady_clock::now() + kDuration;
      while (std::chrono::steady_clock::now() < deadline)
        drawn += std::to_string(static_cast<long long>(app.user->utils()->getNextID(self, app.user->nextID))) + " ";
      say(out, drawn);
      int warnings = 0;
      for (const std::string& box : app.user->boxes()) warnings += box.rfind("Warning|", 0) == 0;
      return warnings;
    });
  for (Child& c : children) say(c.to, "go");

  std::vector<long long> all;
  for (Child& c : children) {
    std::istringstream in(hear(c.from, 60000));
    int got = 0;
    for (long long v; in >> v; ++got) all.push_back(v);
    EXPECT_GT(got, 0) << "a process never finished a draw";
    int status = wait(c);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "\"Warning\" boxes or failures in a drawing process";
  }
  std::sort(all.begin(), all.end());
  std::vector<long long> want(all.size());
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<long long>(i) + 1;
  EXPECT_EQ(all, want) << "distinct, none refused (0), none skipped";
  EXPECT_EQ(counter(), static_cast<double>(all.size()));
}

// --- A killed client ------------------------------------------------------------

TEST_F(PgUsers, ALockHeldByAKilledProcessIsReleased) {
  Child& holder = spawn([&](int in, int out) {
    App app(location);
    host::TCursor& tc = app.user->nextID;
    if (!tc.edit() || !tc.lockRecord()) return 1;
    say(out, "locked");
    hear(in, 60000);  // holds the lock until it is killed
    return 0;
  });
  ASSERT_EQ(hear(holder.from), "locked");

  App app(location);
  host::TCursor tc;
  ASSERT_TRUE(tc.open(app.user->session, libtest::NextIdTable));
  ASSERT_TRUE(tc.edit());
  EXPECT_FALSE(tc.lockRecord()) << "the holder is alive";
  EXPECT_EQ(app.user->session.errorCode(), err::RecordLocked);
  ASSERT_TRUE(tc.endEdit());

  kill(holder.pid, SIGKILL);
  int status = wait(holder);
  ASSERT_TRUE(WIFSIGNALED(status));

  host::UIObject self;
  EXPECT_EQ(app.user->utils()->getNextID(self, app.user->nextID), 1);
  for (const std::string& box : app.user->boxes()) EXPECT_NE(box.rfind("Warning|", 0), 0u) << box;
  EXPECT_EQ(counter(), 1);
}

// --- Two users linking the same pair --------------------------------------------

// A user who links deal ACME00BIG000001 to investor SMITH0JOH000007 as the
// library's link road does: a new record, its two keys, post, unlock, end
// of edit. It waits for "go" before its post and reports "posted" or the
// error code of the failed post.
int linkThePair(const std::string& location, int in, int out) {
  App app(location);
  host::TCursor links;
  if (!links.open(app.user->session, libtest::LinksTable) || !links.edit() || !links.insertRecord()) return 1;
  links.set("Deal Index", host::Value("ACME00BIG000001"));
  links.set("Investor Index", host::Value("SMITH0JOH000007"));
  say(out, "ready");
  hear(in);
  bool posted = links.postRecord();
  std::string result = posted ? "posted" : std::to_string(app.user->session.errorCode());
  if (posted) links.unlockRecord();
  links.endEdit();
  say(out, result);
  return 0;
}

TEST_F(PgUsers, OfTwoUsersLinkingTheSamePairTheSecondPostIsAKeyViolation) {
  Child& first = spawn([&](int in, int out) { return linkThePair(location, in, out); });
  Child& second = spawn([&](int in, int out) { return linkThePair(location, in, out); });
  ASSERT_EQ(hear(first.from), "ready");
  ASSERT_EQ(hear(second.from), "ready");
  say(first.to, "go");
  EXPECT_EQ(hear(first.from), "posted");
  say(second.to, "go");
  EXPECT_EQ(hear(second.from), std::to_string(err::KeyViolation));
  for (Child& c : children) EXPECT_EQ(wait(c), 0);
  EXPECT_EQ(links(), (std::vector<std::string>{"ACME00BIG000001/SMITH0JOH000007"}));
}

TEST_F(PgUsers, OfTwoUsersLinkingTheSamePairAtOnceOnlyOnePosts) {
  for (int i = 0; i < 2; ++i) spawn([&](int in, int out) { return linkThePair(location, in, out); });
  for (Child& c : children) ASSERT_EQ(hear(c.from), "ready");
  for (Child& c : children) say(c.to, "go");
  std::vector<std::string> results;
  for (Child& c : children) results.push_back(hear(c.from));
  std::sort(results.begin(), results.end());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1], "posted");
  // the other one meets the record either posted or still held by the first
  EXPECT_TRUE(results[0] == std::to_string(err::KeyViolation) || results[0] == std::to_string(err::RecordLocked))
      << results[0];
  for (Child& c : children) EXPECT_EQ(wait(c), 0);
  EXPECT_EQ(links(), (std::vector<std::string>{"ACME00BIG000001/SMITH0JOH000007"}));
}

// --- Two sessions in one process ---------------------------------------------------

TEST_F(PgUsers, TwoSessionsOfOneProcessAreTwoUsers) {
  App first(location), second(location);
  host::TCursor a, b;
  ASSERT_TRUE(a.open(first.user->session, libtest::NextIdTable));
  ASSERT_TRUE(b.open(second.user->session, libtest::NextIdTable));
  ASSERT_TRUE(a.edit() && b.edit());
  ASSERT_TRUE(a.lockRecord());
  EXPECT_FALSE(b.lockRecord());
  EXPECT_EQ(second.user->session.errorCode(), err::RecordLocked);
  EXPECT_TRUE(a.set("Next ID", host::Value(7)));
  EXPECT_TRUE(a.postRecord());
  EXPECT_TRUE(a.endEdit());  // releases the lock
  EXPECT_TRUE(b.lockRecord());
  EXPECT_EQ(b.get("Next ID"), host::Value(7)) << "the lock reads the record afresh";
  EXPECT_TRUE(b.endEdit());
}

}  // namespace
