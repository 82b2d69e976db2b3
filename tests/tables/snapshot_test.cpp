// The reads of one user event (Store::holdReads), on every engine: on
// SQLite they see one snapshot (on PostgreSQL each statement reads the
// newest data, as the contract allows); a write or lock of this user ends
// the snapshot, so a write never meets a stale one and the read after a
// lock sees the newest data; the next event sees what another user posted
// between. Then the same through a session: one snapshot per outermost
// event.
#include <gtest/gtest.h>

#include "host/data/table.h"
#include "host/store/store.h"
#include "host/ui/desktop.h"
#include "host/ui/session.h"
#include "tests/support/engines.h"

using namespace host;

namespace {

class SnapshotTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ann && bob);
    deals = db.table("DEALS.DB");
    ASSERT_TRUE(ann->create({deals, {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}}).ok());
    ASSERT_TRUE(ann->insert(deals, {"D1", "Deal 1"}).ok());
    ASSERT_TRUE(ann->insert(deals, {"D2", "Deal 2"}).ok());
  }
  // snapshots: the engine keeps one snapshot for the reads of an event.
  bool snapshots() const { return GetParam() == "sqlite"; }
  // name: the Dealname of `deal` as `who` reads it now.
  std::string name(Store& who, const char* deal) {
    Row row;
    bool found = false;
    Status st = who.get(deals, {deal}, row, found);
    EXPECT_TRUE(st.ok()) << st.error.text;
    return found ? row[1].toString() : "(none)";
  }
  void rename(Store& who, const char* deal, const char* to) {
    Status st = who.update(deals, {deal}, {deal, to});
    ASSERT_TRUE(st.ok()) << st.error.text;
  }

  testsupport::EngineDb db{GetParam()};
  std::unique_ptr<Store> ann = db.open(), bob = db.open();
  std::string deals;
};

TEST_P(SnapshotTest, TheReadsOfAnEventSeeOneSnapshot) {
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal 1");
  rename(*bob, "D1", "Deal One");
  EXPECT_EQ(name(*ann, "D1"), snapshots() ? "Deal 1" : "Deal One") << "the event's snapshot";
  ann->holdReads(false);
  EXPECT_EQ(name(*ann, "D1"), "Deal One");
}

TEST_P(SnapshotTest, AWriteAfterReadsCommitsOnTheNewestData) {
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal 1");
  rename(*bob, "D1", "Deal One");
  rename(*ann, "D2", "Deal Two");  // refused as busy on a stale snapshot
  EXPECT_EQ(name(*ann, "D1"), "Deal One") << "reads after the write see the newest data";
  ann->holdReads(false);
  EXPECT_EQ(name(*bob, "D2"), "Deal Two");
}

TEST_P(SnapshotTest, TheReadAfterALockSeesWhatWasCommittedBeforeIt) {
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal 1");
  rename(*bob, "D1", "Deal One");
  ASSERT_TRUE(ann->lock(deals, {"D1"}).ok());
  EXPECT_EQ(name(*ann, "D1"), "Deal One");
  ann->holdReads(false);
}

TEST_P(SnapshotTest, AnotherUsersPostBetweenTwoEventsIsSeenAtTheNext) {
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal 1");
  ann->holdReads(false);
  rename(*bob, "D1", "Deal One");
  ann->holdReads(true);
  EXPECT_EQ(name(*ann, "D1"), "Deal One");
  ann->holdReads(false);
}

// The same through a session: its outermost event holds the reads.
TEST_P(SnapshotTest, ASessionsEventReadsOneSnapshotAndTheNextSeesTheNewest) {
  Host host;
  host.setDatabase(db.location());
  RecordingDesktop desktop;
  Session session(host, desktop);
  TCursor tc;
  ASSERT_TRUE(tc.open(session, deals));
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
  EXPECT_EQ(inside, snapshots() ? "Deal 1" : "Deal One");
  EXPECT_EQ(after, "Deal One");
  EXPECT_EQ(name(*bob, "D2"), "Deal 2!");
  rename(*bob, "D2", "Deal Two");
  session.outer([&] {
    EXPECT_TRUE(tc.qlocate(Value("D2")));
    EXPECT_EQ(tc.get("Dealname").toString(), "Deal Two");
  });
}

INSTANTIATE_TEST_SUITE_P(Engines, SnapshotTest, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
