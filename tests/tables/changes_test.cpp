// Other users' changes, on every engine: the change stamp that moves when
// any user commits and stays when nobody did, and the wait that wakes when
// another user commits.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host/store/store.h"
#include "tests/support/engines.h"

using namespace host;

namespace {

class ChangeTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ann && bob);
    deals = db.table("DEALS.DB");
    TableDef d{deals, {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}};
    ASSERT_TRUE(ann->create(d).ok());
    put(*ann, {"D1", "Deal 1"});
    put(*ann, {"D2", "Deal 2"});
    ann->changeStamp();  // the first look: from here on the store keeps count
  }
  void put(Store& s, Row row) {
    Status st = s.insert(deals, row);
    ASSERT_TRUE(st.ok()) << st.error.text;
  }
  // moved: whether ann's stamp moves from `since` within a while (another
  // engine process may announce a commit a moment after it returned).
  bool moved(uint64_t since) { return ann->waitForChange(since, 10000) != since; }
  // still: whether ann's stamp stays at `since` for a short while.
  bool still(uint64_t since) { return ann->waitForChange(since, 100) == since; }
  // lockMoved / lockStill: the same for ann's lock stamp.
  bool lockMoved(uint64_t since) { return lockStampWithin(since, 10000) != since; }
  bool lockStill(uint64_t since) { return lockStampWithin(since, 100) == since; }
  uint64_t lockStampWithin(uint64_t since, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint64_t s = ann->lockStamp();
    while (s == since && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      s = ann->lockStamp();
    }
    return s;
  }

  testsupport::EngineDb db{GetParam()};
  std::unique_ptr<Store> ann = db.open();
  std::unique_ptr<Store> bob = db.open();
  std::string deals;
};

TEST_P(ChangeTest, TheStampStaysWhileNobodyCommitsEvenWhenOthersReadAndLock) {
  uint64_t s = ann->changeStamp();
  EXPECT_EQ(ann->changeStamp(), s);
  std::vector<Row> rows;
  ASSERT_TRUE(bob->scan(deals, {}, {}, true, Direction::Forward, 10, rows).ok());
  ASSERT_TRUE(ann->scan(deals, {}, {}, true, Direction::Forward, 10, rows).ok());
  ASSERT_TRUE(bob->lock(deals, {"D1"}).ok());
  ASSERT_TRUE(bob->unlock(deals, {"D1"}).ok());
  EXPECT_TRUE(still(s));

  // A write refused by a lock commits nothing.
  ASSERT_TRUE(ann->lock(deals, {"D2"}).ok());
  EXPECT_EQ(bob->update(deals, {"D2"}, {"D2", "Deal Two"}).error.code, err::RecordLocked);
  EXPECT_EQ(bob->insert(deals, {"D1", "Again"}).error.code, err::KeyViolation);
  EXPECT_TRUE(still(ann->changeStamp()));
}

TEST_P(ChangeTest, TheStampMovesWhenAnyUserCommitsAWrite) {
  struct Case {
    const char* what;
    std::function<Status(Store&)> write;
  };
  const Case cases[] = {
      {"insert", [&](Store& s) { return s.insert(deals, {"D9", "Deal 9"}); }},
      {"update", [&](Store& s) { return s.update(deals, {"D1"}, {"D1", "Deal One"}); }},
      {"update moving the key", [&](Store& s) { return s.update(deals, {"D9"}, {"D8", "Deal 8"}); }},
      {"remove", [&](Store& s) { return s.remove(deals, {"D8"}); }},
      {"empty", [&](Store& s) { return s.empty(deals); }},
  };
  for (Store* writer : {bob.get(), ann.get()}) {
    ASSERT_TRUE(ann->empty(deals).ok());
    put(*ann, {"D1", "Deal 1"});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer == ann.get() ? "ann's own " : "bob's ") + c.what);
      uint64_t s = ann->changeStamp();
      Status st = c.write(*writer);
      ASSERT_TRUE(st.ok()) << st.error.text;
      EXPECT_TRUE(moved(s));
    }
  }
}

TEST_P(ChangeTest, TheLockStampMovesWhenAnotherUserTakesOrLetsGoALock) {
  ann->lockStamp();  // the first look
  uint64_t s = ann->lockStamp();
  std::vector<Row> rows;
  ASSERT_TRUE(bob->scan(deals, {}, {}, true, Direction::Forward, 10, rows).ok());
  EXPECT_TRUE(lockStill(s)) << "reads move no lock stamp";
  struct Case {
    const char* what;
    std::function<Status()> act;
  };
  const Case cases[] = {
      {"a lock", [&] { return bob->lock(deals, {"D1"}); }},
      {"its unlock", [&] { return bob->unlock(deals, {"D1"}); }},
      {"a lock, again", [&] { return bob->lock(deals, {"D1"}); }},
      {"a write that lets it go", [&] {
         bool wrote = false;
         return bob->updateAndUnlock(deals, {"D1"}, {"D1", "Deal One"}, wrote);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s = ann->lockStamp();
    Status st = c.act();
    ASSERT_TRUE(st.ok()) << st.error.text;
    EXPECT_TRUE(lockMoved(s));
  }
  // A refused attempt takes nothing and lets nothing go.
  ASSERT_TRUE(ann->lock(deals, {"D2"}).ok());
  s = ann->lockStamp();
  EXPECT_EQ(bob->lock(deals, {"D2"}).error.code, err::RecordLocked);
  EXPECT_TRUE(lockStill(s));
}

TEST_P(ChangeTest, AWaiterWakesWhenAnotherUserCommits) {
  uint64_t s = ann->changeStamp();
  auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(bob->update(deals, {"D1"}, {"D1", "Deal One"}).ok());
  });
  uint64_t after = ann->waitForChange(s, 30000);
  auto waited = std::chrono::steady_clock::now() - start;
  writer.join();
  EXPECT_NE(after, s);
  EXPECT_LT(waited, std::chrono::seconds(20)) << "woke at the timeout, not at the commit";
  EXPECT_EQ(ann->changeStamp(), after);
}

INSTANTIATE_TEST_SUITE_P(Engines, ChangeTest, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
