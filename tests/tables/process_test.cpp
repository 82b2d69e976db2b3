// Record locks between processes: a lock taken in another process is seen
// at once, is released when that process unlocks or dies (kill -9), and the
// counter protocol on cursors hands out every number once across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "host/ui/desktop.h"
#include "host/ui/session.h"
#include "host/data/table.h"
#include "tests/support/engines.h"

using namespace host;

namespace {

// Child: a forked process running `body(in, out)` with a pipe each way; its
// exit code is body's result. The test talks to it a byte at a time.
class Child {
 public:
  explicit Child(const std::function<int(int in, int out)>& body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      int rc = 99;
      try {
        rc = body(down[0], up[1]);
      } catch (...) {
      }
      _exit(rc);
    }
    close(down[0]);
    close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }
  void send(char c) { ASSERT_EQ(write(to_, &c, 1), 1); }
  // receive: the child's next byte, '\0' when it closed its end.
  char receive() {
    char c = 0;
    return read(from_, &c, 1) == 1 ? c : '\0';
  }
  void killHard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

char readByte(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : '\0';
}
void writeByte(int fd, char c) {
  if (write(fd, &c, 1) != 1) _exit(98);
}

class ProcessLockTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store);
    links = db.table("DEA-INV.DB");
    ASSERT_TRUE(store->create({links, {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {}}).ok());
    ASSERT_TRUE(store->insert(links, {"D1", "I1"}).ok());
  }
  void TearDown() override { db.expectSound(); }
  // holder: a child that locks D1/I1 as another user, says 'L', then on 'U'
  // unlocks and says 'F'.
  Child holder() {
    std::string location = db.location(), table = links;
    return Child([location, table](int in, int out) {
      Error e;
      auto mine = openStore(location, e);
      if (!mine || !mine->lock(table, {"D1", "I1"}).ok()) return 1;
      writeByte(out, 'L');
      if (readByte(in) != 'U') return 2;
      if (!mine->unlock(table, {"D1", "I1"}).ok()) return 3;
      writeByte(out, 'F');
      readByte(in);
      return 0;
    });
  }
  // lockWithin: tries the lock until it succeeds or `ms` pass (a server
  // notices a dead client's connection a moment after it dies).
  bool lockWithin(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      if (store->lock(links, {"D1", "I1"}).ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  testsupport::EngineDb db{GetParam()};
  std::unique_ptr<Store> store = db.open();
  std::string links;
};

TEST_P(ProcessLockTest, ALockInAnotherProcessIsRefusedHereUntilItUnlocks) {
  Child child = holder();
  ASSERT_EQ(child.receive(), 'L');
  EXPECT_EQ(store->lock(links, {"D1", "I1"}).error.code, err::RecordLocked);
  bool locked = false;
  ASSERT_TRUE(store->lockedByOther(links, {"D1", "I1"}, locked).ok());
  EXPECT_TRUE(locked);
  EXPECT_EQ(store->update(links, {"D1", "I1"}, {"D1", "I2"}).error.code, err::RecordLocked);
  EXPECT_EQ(store->remove(links, {"D1", "I1"}).error.code, err::RecordLocked);
  child.send('U');
  ASSERT_EQ(child.receive(), 'F');
  EXPECT_TRUE(store->lock(links, {"D1", "I1"}).ok());
  child.send('X');
  EXPECT_EQ(child.wait(), 0);
}

TEST_P(ProcessLockTest, TheLockOfAKilledProcessIsReleased) {
  Child child = holder();
  ASSERT_EQ(child.receive(), 'L');
  EXPECT_EQ(store->lock(links, {"D1", "I1"}).error.code, err::RecordLocked);
  child.killHard();
  EXPECT_TRUE(lockWithin(5000));
}

// Three processes draw numbers from one counter with the cursor protocol
// (edit, lock with retries, add one, post, unlock, end the edit).
TEST_P(ProcessLockTest, ProcessesDrawingFromOneCounterNeverDrawTheSameNumber) {
  std::string counter = db.table("NEXTID.DB");
  ASSERT_TRUE(store->create({counter, {{"Next ID", FieldType::Number}}, 1, {}}).ok());
  ASSERT_TRUE(store->insert(counter, {0}).ok());
  constexpr int kProcesses = 3, kDraws = 20;
  std::string location = db.location();
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p)
    children.push_back(std::make_unique<Child>([location, counter](int in, int out) {
      Host host;
      host.setDatabase(location);
      RecordingDesktop desktop;
      Session session(host, desktop);
      TCursor tc;
      if (!tc.open(session, counter)) return 1;
      readByte(in);  // all start together
      for (int i = 0; i < kDraws; ++i) {
        if (!tc.edit()) return 2;
        int tries = 0;
        while (!tc.lockRecord()) {
          if (++tries > 2000) return 3;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double n = tc.get("Next ID").toNumber() + 1;
        if (!tc.set("Next ID", n) || !tc.postRecord() || !tc.unlockRecord() || !tc.endEdit()) return 4;
        writeByte(out, static_cast<char>(n));
      }
      return 0;
    }));
  for (auto& c : children) c->send('G');
  std::multiset<int> drawn;
  for (auto& c : children) {
    for (int i = 0; i < kDraws; ++i) drawn.insert(static_cast<unsigned char>(c->receive()));
    EXPECT_EQ(c->wait(), 0);
  }
  std::multiset<int> expected;
  for (int n = 1; n <= kProcesses * kDraws; ++n) expected.insert(n);
  EXPECT_EQ(drawn, expected);
}

INSTANTIATE_TEST_SUITE_P(Engines, ProcessLockTest, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
