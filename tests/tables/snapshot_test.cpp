// The SQLite engine's snapshot of one user event (Store::holdReads): the
// reads of an event see one snapshot; a write or lock of this user ends it,
// so a write never meets a stale snapshot and the read after a lock sees
// the newest data; the next event sees what another user posted between.
// Then the same through a session: one snapshot per outermost event.
#include <gtest/gtest.h>

#include "host/data/table.h"
#include "host/store/store.h"
#include "host/ui/desktop.h"
#include "host/ui/session.h"
#include "tests/support/tempdir.h"

using namespace host;

namespace {

constexpr const char* kDeals = "DEALS.DB";

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ann && bob);
    ASSERT_TRUE(ann->create({kDeals, {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}}).ok());
    ASSERT_TRUE(ann->insert(kDeals, {"D1", "Deal 1"}).ok());
    ASSERT_TRUE(ann->insert(kDeals, {"D2", "Deal 2"}).ok());
  }
  std::unique_ptr<Store> open() {
    Error e;
    auto s = openStore(dir.path(), e);
    EXPECT_TRUE(s) << e.text;
    return s;
  }
  // name: the Dealname of `deal` as `who` reads it now.
  std::string name(Store& who, const char* deal) {
    Row row;
    bool found = false;
    Status st = who.get(kDeals, {deal}, row, found);
    EXPECT_TRUE(st.ok()) << st.error.text;
    return found ? row[1].toString() : "(none)";
  }
  void rename(Store& who, const char* deal, const char* to) {
    Status st = who.update(kDeals, {deal}, {deal, to});
    ASSERT_TRUE(st.ok()) << st.error.text;
  }

  testsupport::TempDir dir;
  std::unique_ptr<Store> ann = open(), bob = open();
};

TEST_F(SnapshotTest, TheReadsOfAnEventSeeOneSnapshot) {
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal 1");
  rename(*bob, "D1", "Deal One");
  EXPECT_EQ(name(*ann, "D1"), "Deal 1") << "the event's snapshot";
  ann->holdReads(false);
  EXPECT_EQ(name(*ann, "D1"), "Deal One");
}

TEST_F(SnapshotTest, AWriteAfterReadsCommitsOnTheNewestData) {
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal 1");
  rename(*bob, "D1", "Deal One");
  rename(*ann, "D2", "Deal Two");  // refused as busy on a stale snapshot
  EXPECT_EQ(name(*ann, "D1"), "Deal One") << "reads after the write see the newest data";
  ann->holdReads(false);
  EXPECT_EQ(name(*bob, "D2"), "Deal Two");
}

TEST_F(SnapshotTest, TheReadAfterALockSeesWhatWasCommittedBeforeIt) {
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal 1");
  rename(*bob, "D1", "Deal One");
  ASSERT_TRUE(ann->lock(kDeals, {"D1"}).ok());
  EXPECT_EQ(name(*ann, "D1"), "Deal One");
  ann->holdReads(false);
}

TEST_F(SnapshotTest, AnotherUsersPostBetweenTwoEventsIsSeenAtTheNext) {
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal 1");
  ann->holdReads(false);
  rename(*bob, "D1", "Deal One");
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal One");
  ann->holdReads(false);
}

// The same through a session: its outermost event holds the reads.
TEST_F(SnapshotTest, ASessionsEventReadsOneSnapshotAndTheNextSeesTheNewest) {
  Host host;
  host.setAlias("WORK", dir.path());
  RecordingDesktop desktop;
  Session session(host, desktop);
  TCursor tc;
  ASSERT_TRUE(tc.open(session, kDeals));
  auto dealname = [&] {
    EXPECT_TRUE(tc.qlocate(Value("D1")));
    return tc.get("Dealname").toString();
  };
  std::string before, inside, after;
  session.outer([&] {
    before = dealname();
    rename(*bob, "D1", "Deal One");
    inside = dealname();
    // A write inside the event goes on the newest data, and so do the
    // reads after it.
    EXPECT_TRUE(tc.qlocate(Value("D2")));
    EXPECT_TRUE(tc.edit());
    EXPECT_TRUE(tc.set("Dealname", Value("Deal 2!")));
    EXPECT_TRUE(tc.endEdit()) << session.pendingError().text;
    after = dealname();
  });
  EXPECT_EQ(before, "Deal 1");
  EXPECT_EQ(inside, "Deal 1");
  EXPECT_EQ(after, "Deal One");
  EXPECT_EQ(name(*bob, "D2"), "Deal 2!");
  rename(*bob, "D2", "Deal Two");
  session.outer([&] {
    EXPECT_TRUE(tc.qlocate(Value("D2")));
    EXPECT_EQ(tc.get("Dealname").toString(), "Deal Two");
  });
}

}  // namespace
