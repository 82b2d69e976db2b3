// The marks of other users' record locks, as a front end shows them after
// each key (the refresh, the key, then every shown row's mark), on every
// engine: a lock another user takes or lets go shows at the next key, a
// holder killed while shown as holding is cleared at the next key, and a
// key that changes nothing asks the store no lock state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/store/store.h"
#include "host/ui/inspect.h"
#include "tests/host/twoframes.h"
#include "tests/support/engines.h"
#include "tests/support/host_fixture.h"

namespace hosttest {
namespace {

using host::Value;
using Log = std::vector<std::string>;

// Asked: every store opened at "asked:<location>" passes each call to the
// real engine and notes in `log` each lock state it is asked for: "DEA-INV.DB
// D1 I2" (the table and the key values).
class Asked {
 public:
  Asked() {
    host::registerStoreScheme("asked", [log = log_](const std::string& rest, host::Error& e) -> std::unique_ptr<host::Store> {
      auto real = host::openStore(rest, e);
      if (!real) return nullptr;
      return std::make_unique<Counted>(std::move(real), log);
    });
  }
  ~Asked() { host::registerStoreScheme("asked", {}); }
  Asked(const Asked&) = delete;
  Asked& operator=(const Asked&) = delete;
  Log& log() { return *log_; }

 private:
  class Counted final : public host::Store {
   public:
    Counted(std::unique_ptr<host::Store> real, std::shared_ptr<Log> log) : real_(std::move(real)), log_(std::move(log)) {}
    host::Status describe(const std::string& t, host::TableDef& out) override { return real_->describe(t, out); }
    host::Status create(const host::TableDef& def) override { return real_->create(def); }
    host::Status scan(const std::string& t, const host::Match& m, const host::Key& from, bool inclusive,
                      host::Direction dir, int limit, std::vector<host::Row>& out) override {
      return real_->scan(t, m, from, inclusive, dir, limit, out);
    }
    host::Status scanWith(const std::string& t, const host::Match& m, const host::Key& from, bool inclusive,
                          host::Direction dir, int limit, const std::vector<host::Along>& along,
                          std::vector<host::Row>& out, std::vector<std::vector<host::Row>>& alongRows) override {
      return real_->scanWith(t, m, from, inclusive, dir, limit, along, out, alongRows);
    }
    host::Status locate(const std::string& t, const host::Match& m, const std::string& f, const Value& v,
                        host::Row& out, bool& found) override {
      return real_->locate(t, m, f, v, out, found);
    }
    host::Status get(const std::string& t, const host::Key& k, host::Row& out, bool& found) override {
      return real_->get(t, k, out, found);
    }
    host::Status count(const std::string& t, const host::Match& m, const host::Key& before, int64_t& total,
                       int64_t& ahead) override {
      return real_->count(t, m, before, total, ahead);
    }
    host::Status tables(std::vector<std::string>& out) override { return real_->tables(out); }
    host::Status isEmpty(const std::string& t, bool& empty) override { return real_->isEmpty(t, empty); }
    host::Status insert(const std::string& t, const host::Row& r) override { return real_->insert(t, r); }
    host::Status update(const std::string& t, const host::Key& k, const host::Row& r) override {
      return real_->update(t, k, r);
    }
    host::Status remove(const std::string& t, const host::Key& k) override { return real_->remove(t, k); }
    host::Status empty(const std::string& t) override { return real_->empty(t); }
    host::Status lock(const std::string& t, const host::Key& k) override { return real_->lock(t, k); }
    host::Status unlock(const std::string& t, const host::Key& k) override { return real_->unlock(t, k); }
    host::Status lockedByOther(const std::string& t, const host::Key& k, bool& locked) override {
      note(t, k);
      return real_->lockedByOther(t, k, locked);
    }
    host::Status lockHolder(const std::string& t, const host::Key& k, bool& locked, std::string& holder) override {
      note(t, k);
      return real_->lockHolder(t, k, locked, holder);
    }
    void setHolder(const std::string& name) override { real_->setHolder(name); }
    uint64_t changeStamp() override { return real_->changeStamp(); }
    uint64_t waitForChange(uint64_t since, int timeoutMs) override { return real_->waitForChange(since, timeoutMs); }
    uint64_t lockStamp() override { return real_->lockStamp(); }
    void holdReads(bool on) override { real_->holdReads(on); }

   private:
    void note(const std::string& t, const host::Key& k) {
      std::string entry = t;
      for (const Value& v : k) entry += " " + v.toString();
      log_->push_back(entry);
    }
    std::unique_ptr<host::Store> real_;
    std::shared_ptr<Log> log_;
  };

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// Holder: another user in a forked process of its own, holding one record
// until it is killed.
class Holder {
 public:
  Holder(const std::string& location, const std::string& table, const host::Key& key) {
    int up[2];
    if (pipe(up) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      host::Error e;
      auto store = host::openStore(location, e);
      char said = store && store->lock(table, key).ok() ? 'L' : 'F';
      if (write(up[1], &said, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(up[1]);
    char said = 0;
    locked_ = read(up[0], &said, 1) == 1 && said == 'L';
    close(up[0]);
  }
  ~Holder() { kill(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool locked() const { return locked_; }
  // kill: kill -9, and waited for.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// Made before the fixture's session and gone after it.
struct WithDatabase {
  Asked asked;
  testsupport::ScratchDatabase db{::testing::WithParamInterface<std::string>::GetParam()};
};

// The two-frame form on three deals, D1 with three investors: the marks
// of DEALS' four rows, then of LIST_TABLE's seven.
constexpr const char* kNone = ".... .......";

class LockMarks : protected WithDatabase, public HostFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  LockMarks() {
    host.setDatabase("asked:" + db.location());
    host::Store& st = session.store();
    ok(st.create({DealsDb, {alpha("Deal Index", 15), alpha("Dealname", 40)}, 1, {}}));
    ok(st.create({LinksDb, {alpha("Deal Index", 15), alpha("Investor Index", 15)}, 2, {}}));
    ok(st.create({InvestorsDb, {alpha("Investor Index", 15), alpha("Investor", 40)}, 1, {}}));
    for (int d = 1; d <= 3; ++d) ok(st.insert(DealsDb, {Value("D" + std::to_string(d)), Value("Deal " + std::to_string(d))}));
    for (int i = 1; i <= 3; ++i) {
      ok(st.insert(InvestorsDb, {Value("I" + std::to_string(i)), Value("Investor " + std::to_string(i))}));
      ok(st.insert(LinksDb, {Value("D1"), Value("I" + std::to_string(i))}));
    }
    registerForm(TwoFrames, [](host::Session&) { return twoFrames(true); });
    form = openForm(TwoFrames);
    host::Error e;
    bob = host::openStore(db.location(), e);
  }
  ~LockMarks() override { form.close(); }

  static host::FieldDef alpha(const char* name, int size) { return {name, host::FieldType::Alpha, size}; }
  void ok(const host::Status& s) { ASSERT_TRUE(s.ok()) << s.error.text; }

  // marks: what a front end draws: each row's mark, "L" for a record another
  // user holds.
  std::string marks() {
    std::string out;
    for (const char* frame : {"DEALS", "LIST_TABLE"}) {
      if (!out.empty()) out += ' ';
      for (const host::Object* rec : host::inspect::liveRecords(*find(frame)))
        out += host::inspect::lockOf(*rec).locked ? 'L' : '.';
    }
    return out;
  }
  // key: a key that changes nothing (Left in the deal's name, outside edit
  // mode) as the program handles it: the refresh, the key, the redraw.
  std::string key() {
    session.refreshRecords();
    press("VK_LEFT");
    return marks();
  }
  // keyUntil: key(), and on PostgreSQL more keys until the marks are `want`
  // or 10 s have passed: a lock's notice comes a moment after the lock, and
  // the server sees a killed client's connection end a moment after.
  std::string keyUntil(const std::string& want) {
    std::string got = key();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (GetParam() == "postgres" && got != want && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      got = key();
    }
    return got;
  }

  host::Form form;
  std::unique_ptr<host::Store> bob;  // another user, a connection of its own
};

TEST_P(LockMarks, ALockTakenOrLetGoByAnotherUserShowsAtTheNextKey) {
  ASSERT_TRUE(bob);
  EXPECT_EQ(key(), kNone);
  ok(bob->lock(LinksDb, {Value("D1"), Value("I2")}));
  EXPECT_EQ(keyUntil(".... .L....."), ".... .L.....");
  ok(bob->lock(DealsDb, {Value("D3")}));
  EXPECT_EQ(keyUntil("..L. .L....."), "..L. .L.....");
  ok(bob->unlock(LinksDb, {Value("D1"), Value("I2")}));
  EXPECT_EQ(keyUntil("..L. ......."), "..L. .......");
  ok(bob->unlock(DealsDb, {Value("D3")}));
  EXPECT_EQ(keyUntil(kNone), kNone);
  // A record this user holds itself is no other user's lock.
  ok(session.store().lock(LinksDb, {Value("D1"), Value("I3")}));
  EXPECT_EQ(key(), kNone);
  ok(session.store().unlock(LinksDb, {Value("D1"), Value("I3")}));
}

TEST_P(LockMarks, AHolderKilledWhileShownHoldingIsClearedAtTheNextKey) {
  EXPECT_EQ(key(), kNone);
  Holder holder(db.location(), LinksDb, {Value("D1"), Value("I1")});
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(keyUntil(".... L......"), ".... L......");
  EXPECT_EQ(key(), ".... L......");
  holder.kill();  // lets go without telling anyone
  EXPECT_EQ(keyUntil(kNone), kNone);
}

TEST_P(LockMarks, AKeyThatChangesNothingAsksTheStoreNoLockState) {
  ASSERT_TRUE(bob);
  EXPECT_EQ(key(), kNone);
  EXPECT_FALSE(asked.log().empty()) << "the first redraw asks every shown record";
  asked.log().clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(key(), kNone);
  EXPECT_EQ(asked.log(), Log{});

  // While another user holds a shown record, only that one is asked again.
  ok(bob->lock(LinksDb, {Value("D1"), Value("I2")}));
  EXPECT_EQ(keyUntil(".... .L....."), ".... .L.....");
  asked.log().clear();
  EXPECT_EQ(key(), ".... .L.....");
  EXPECT_EQ(asked.log(), Log{std::string(LinksDb) + " D1 I2"});
  // Let go: asked again at once (it was shown held); once the let-go is
  // heard (on PostgreSQL its notice comes a moment later) every row is asked
  // once more, and then none.
  uint64_t before = session.store().lockStamp();
  ok(bob->unlock(LinksDb, {Value("D1"), Value("I2")}));
  EXPECT_EQ(key(), kNone);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (session.store().lockStamp() == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(key(), kNone);
  asked.log().clear();
  EXPECT_EQ(key(), kNone);
  EXPECT_EQ(asked.log(), Log{});
}

INSTANTIATE_TEST_SUITE_P(Engines, LockMarks, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
}  // namespace hosttest
