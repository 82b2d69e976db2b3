// The SQLite engine's change stamp, read from the WAL-index header in
// shared memory: the header is trusted only when whole, a commit by anyone
// (another connection, another process, this user, after a WAL restart)
// moves the stamp at once, a commit racing the look is never missed, a
// look inside an event counts only what the event's reads can see, and a
// header that cannot be read leaves the decision to SQLite's own counter.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/store/store.h"
#include "host/store/store_sqlite.h"
#include "host/store/walindex.h"
#include "tests/support/engines.h"

using namespace host;

namespace {

constexpr size_t kIndexHead = 2 * WalHeader::kSize;  // the two copies

// Raw: a plain SQLite connection to the database, as another program has.
class Raw {
 public:
  explicit Raw(const std::string& dir) {
    std::string file = (std::filesystem::path(dir) / kSqliteFile).string();
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ADD_FAILURE() << "open";
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Raw() { sqlite3_close_v2(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  sqlite3* db() const { return db_; }
  // exec: `sql` run to its end; SQLite's error text, "" when it ran.
  std::string exec(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    std::string text = rc == SQLITE_OK ? "" : (msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return text;
  }

 private:
  sqlite3* db_ = nullptr;
};

// SharedIndex: the database's WAL index mapped by the test itself, to read
// and to spoil the header as a writer dying mid-update would.
class SharedIndex {
 public:
  explicit SharedIndex(const std::string& dir) {
    std::string file = (std::filesystem::path(dir) / kSqliteFile).string() + "-shm";
    fd_ = open(file.c_str(), O_RDWR);
    if (fd_ < 0) return;
    void* p = mmap(nullptr, kIndexHead, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) at_ = static_cast<unsigned char*>(p);
  }
  ~SharedIndex() {
    if (at_) munmap(at_, kIndexHead);
    if (fd_ >= 0) close(fd_);
  }
  SharedIndex(const SharedIndex&) = delete;
  SharedIndex& operator=(const SharedIndex&) = delete;
  bool ok() const { return at_ != nullptr; }
  // head: a copy of the two copies of the header as they are now.
  std::vector<unsigned char> head() const { return std::vector<unsigned char>(at_, at_ + kIndexHead); }
  // spoilSecondCopy: changes the second copy's change counter, so that the
  // two copies differ.
  void spoilSecondCopy() { at_[WalHeader::kSize + 8] ^= 0x5a; }

 private:
  int fd_ = -1;
  unsigned char* at_ = nullptr;
};

class WalStamp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ann && bob);
    TableDef d{"DEALS.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}};
    ASSERT_TRUE(ann->create(d).ok());
    ASSERT_TRUE(ann->insert("DEALS.DB", {"D1", "0"}).ok());
    ann->changeStamp();  // the first look
  }
  void TearDown() override { db.expectSound(); }
  // name: D1's name as `s` reads it now.
  std::string name(Store& s) {
    Row row;
    bool found = false;
    Status st = s.get("DEALS.DB", {"D1"}, row, found);
    EXPECT_TRUE(st.ok() && found) << st.error.text;
    return found ? row[1].toString() : std::string();
  }
  void rename(Store& s, const std::string& to) {
    Status st = s.update("DEALS.DB", {"D1"}, {"D1", to});
    ASSERT_TRUE(st.ok()) << st.error.text;
  }
  // inAnotherProcess: `body` run by a forked process on a store of its
  // own; true when it succeeded.
  bool inAnotherProcess(const std::function<bool(Store&)>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = false;
      try {
        Error e;
        auto s = openStore(db.location(), e);
        ok = s && body(*s);
      } catch (...) {
      }
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  testsupport::EngineDb db{"sqlite"};
  std::unique_ptr<Store> ann = db.open();
  std::unique_ptr<Store> bob = db.open();
};

TEST_F(WalStamp, TheHeaderIsReadOnlyWhenItsTwoCopiesAreAlikeAndSound) {
  SharedIndex index(db.location());
  ASSERT_TRUE(index.ok());
  const std::vector<unsigned char> written = index.head();
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> change;
    bool read;
  };
  const Case cases[] = {
      {"as SQLite wrote it", [](std::vector<unsigned char>&) {}, true},
      {"the second copy not yet rewritten", [](std::vector<unsigned char>& h) { h[WalHeader::kSize + 16] ^= 1; }, false},
      {"the first copy half rewritten", [](std::vector<unsigned char>& h) { h[9] ^= 1; }, false},
      {"both copies alike, the checksum wrong",
       [](std::vector<unsigned char>& h) {
         h[16] ^= 1;
         h[WalHeader::kSize + 16] ^= 1;
       },
       false},
      {"an index not built yet", [](std::vector<unsigned char>& h) { std::fill(h.begin(), h.end(), 0); }, false},
  };
  WalHeader untouched;
  untouched.bytes.fill(0xee);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> head = written;
    c.change(head);
    WalHeader out = untouched;
    ASSERT_EQ(readWalHeader(head.data(), out), c.read);
    if (c.read) EXPECT_EQ(0, std::memcmp(out.bytes.data(), written.data(), WalHeader::kSize));
    else EXPECT_EQ(out, untouched) << "a refused header is not handed out";
  }
}

TEST_F(WalStamp, AConnectionLooksAtTheHeaderThatEveryCommitChanges) {
  Raw raw(db.location());
  ASSERT_EQ(raw.exec("SELECT count(*) FROM \"DEALS.DB\""), "");  // SQLite opens the WAL index
  WalHeader before, again, after;
  ASSERT_TRUE(lookAtWalHeader(raw.db(), before)) << "the header of a database in WAL mode is read";
  ASSERT_TRUE(lookAtWalHeader(raw.db(), again));
  EXPECT_EQ(before, again) << "nobody committed";
  rename(*bob, "1");
  ASSERT_TRUE(lookAtWalHeader(raw.db(), after));
  EXPECT_NE(before, after);
}

TEST_F(WalStamp, AnyCommitMovesTheStampAtOnce) {
  Raw raw(db.location());
  struct Case {
    const char* what;
    std::function<void()> commit;
  };
  int n = 0;
  const Case cases[] = {
      {"another connection's", [&] { rename(*bob, std::to_string(++n)); }},
      {"this user's own", [&] { rename(*ann, std::to_string(++n)); }},
      {"another process's",
       [&] {
         std::string to = std::to_string(++n);
         EXPECT_TRUE(inAnotherProcess([&](Store& s) { return s.update("DEALS.DB", {"D1"}, {"D1", to}).ok(); }));
       }},
      {"another program's", [&] { EXPECT_EQ(raw.exec("UPDATE \"DEALS.DB\" SET \"Dealname\" = 'raw'"), ""); }},
      // After a checkpoint the WAL starts again from its first frame: the
      // same single-page commit leaves as many frames and pages as before.
      {"one after a WAL restart, like the one before it",
       [&] {
         EXPECT_EQ(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "");
         rename(*bob, "same");
       }},
      {"the same again after another restart",
       [&] {
         EXPECT_EQ(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "");
         rename(*bob, "same");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t s = ann->changeStamp();
    c.commit();
    uint64_t after = ann->changeStamp();
    EXPECT_NE(after, s);
    EXPECT_EQ(name(*ann), name(*bob)) << "the reads after the look see the commit";
  }
}

TEST_F(WalStamp, ACommitRacingTheLookIsNeverMissed) {
  // Another process commits D1's name 1, 2, 3, ... and publishes each
  // number once its commit returned. Ann keeps the name she read while her
  // stamp stays: the name kept must never be older than a commit published
  // before the look that let her keep it.
  constexpr int kCommits = 300;
  auto* published = static_cast<std::atomic<int>*>(
      mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(published, MAP_FAILED);
  new (published) std::atomic<int>(0);
  pid_t pid = fork();
  if (pid == 0) {
    Error e;
    auto s = openStore(db.location(), e);
    if (!s) _exit(1);
    Raw raw(db.location());
    for (int i = 1; i <= kCommits; ++i) {
      if (!s->update("DEALS.DB", {"D1"}, {"D1", std::to_string(i)}).ok()) _exit(1);
      published->store(i);
      if (i % 50 == 0) raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");  // the WAL starts again now and then
    }
    _exit(0);
  }
  uint64_t stamp = ann->changeStamp();
  int kept = std::stoi(name(*ann));
  int looks = 0, stale = 0;
  for (int done = 0; done < kCommits; ++looks) {
    done = published->load();
    uint64_t now = ann->changeStamp();
    if (now == stamp) {
      if (kept < done) ++stale;
      continue;
    }
    stamp = now;
    kept = std::stoi(name(*ann));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  munmap(published, sizeof(std::atomic<int>));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writing process failed";
  EXPECT_EQ(stale, 0) << "looks that missed a commit, of " << looks;
  EXPECT_EQ(kept, kCommits);
}

TEST_F(WalStamp, ALookInsideAnEventCountsOnlyWhatTheEventsReadsSee) {
  // Ann's event reads, then bob commits, then ann looks and reads again in
  // the same event (her snapshot, without bob's commit). The next event's
  // look must still move: what she kept does not hold bob's commit.
  ann->holdReads(true);
  EXPECT_EQ(name(*ann), "0");
  rename(*bob, "bob's");
  uint64_t inEvent = ann->changeStamp();
  std::string kept = name(*ann);
  ann->holdReads(false);
  ann->holdReads(true);
  uint64_t next = ann->changeStamp();
  ann->holdReads(false);
  EXPECT_TRUE(next != inEvent || kept == "bob's") << "the name kept (\"" << kept << "\") misses bob's commit";
}

TEST_F(WalStamp, AHeaderThatCannotBeReadLeavesItToSQLitesCounter) {
  // A writer that died between the header's two copies leaves them unlike
  // until the next connection rebuilds them: a commit before that is
  // counted all the same, each time.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    uint64_t s = ann->changeStamp();
    rename(*bob, "round " + std::to_string(round));
    SharedIndex index(db.location());
    ASSERT_TRUE(index.ok());
    index.spoilSecondCopy();
    EXPECT_NE(ann->changeStamp(), s);
    EXPECT_EQ(name(*ann), "round " + std::to_string(round));
  }
}

}  // namespace
