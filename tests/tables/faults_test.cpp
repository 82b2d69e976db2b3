// Failure roads: an engine that fails a write, a read or a lock, or dies
// mid-way, under cursors and the data model. Each failure is reported (false
// and the pending error), keeps the changes that were not written, and
// leaves no lock behind that it should not hold.
#include <gtest/gtest.h>

#include "host/data/datamodel.h"
#include "host/ui/desktop.h"
#include "host/ui/session.h"
#include "host/data/table.h"
#include "tests/support/engines.h"
#include "tests/support/faulty_store.h"

using namespace host;

namespace {

// The code matches the default that expectFailure looks for, so tests that inject this error need
// not name a code. The text lets a test check that the engine's own message comes through.
const Error diskFull{err::StorageFailure, "disk full"};

// Two routes lead to the same directory. The session reaches it through faults, so failures can be
// injected there, while other opens the plain path and shows what is really stored or locked.
class FaultTest : public ::testing::Test {
 protected:
  // The database is set before session.store() is first used. DEALS.DB is keyed on its first field
  // and DEA-INV.DB on both, so the seeded rows put a freshly opened cursor on D1 or on D1, I1.
  FaultTest() {
    host.setDatabase(faults.location(dir.path()));
    Store& s = session.store();
    EXPECT_TRUE(s.create({"DEALS.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}}).ok());
    EXPECT_TRUE(s.create({"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {}}).ok());
    for (auto [k, n] : {std::pair{"D1", "Alpha"}, {"D2", "Beta"}}) EXPECT_TRUE(s.insert("DEALS.DB", {k, n}).ok());
    for (auto [d, i] : {std::pair{"D1", "I1"}, {"D1", "I2"}, {"D2", "I1"}}) EXPECT_TRUE(s.insert("DEA-INV.DB", {d, i}).ok());
    Error e;
    other = openStore(dir.path(), e);
    EXPECT_TRUE(other) << e.text;
  }
  // A test may end with the engine still dead, so it is revived first. This body runs before the
  // members are destroyed, so the check happens while session and other still exist.
  ~FaultTest() override {
    faults.revive();
    EXPECT_EQ(testsupport::integrityCheck(dir.path()), "ok");
  }

  // otherCanLock: whether another user could lock the record now (and
  // lets it go again).
  bool otherCanLock(const std::string& table, const Key& key) {
    // Any failure to lock counts as "cannot lock". The key need not belong to a stored record: the
    // insert tests probe keys that were never written.
    if (!other->lock(table, key).ok()) return false;
    other->unlock(table, key);
    return true;
  }
  // The field number counts from 0, so 1 is the second column. A missing record gives "(none)",
  // which makes a failed comparison readable.
  Value stored(const std::string& table, const Key& key, size_t field) {
    Row r;
    bool found = false;
    EXPECT_TRUE(other->get(table, key, r, found).ok());
    return found ? r[field] : Value("(none)");
  }
  void expectFailure(bool result, int code = err::StorageFailure) {
    EXPECT_FALSE(result);
    EXPECT_EQ(session.errorCode(), code);
  }

  // Members are destroyed in reverse order, so other and session go before the directory and the
  // faults they depend on.
  testsupport::Faults faults;
  testsupport::TempDir dir;
  Host host;
  RecordingDesktop desktop;
  Session session{host, desktop};
  std::unique_ptr<Store> other;
};

// --- cursors ------------------------------------------------------------------

TEST_F(FaultTest, AFailedInsertKeepsTheNewRecordAndLeavesNoLockBehind) {
  TCursor tc;
  ASSERT_TRUE(tc.open(session, "DEA-INV.DB"));
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.insertRecord());
  ASSERT_TRUE(tc.set("Deal Index", "D2"));
  ASSERT_TRUE(tc.set("Investor Index", "I5"));
  // Only the next insert fails, so the same postRecord can be repeated below and succeed.
  faults.failNext("insert", diskFull);
  expectFailure(tc.postRecord());
  EXPECT_EQ(session.pendingError().text, "disk full");
  EXPECT_EQ(tc.get("Investor Index").toString(), "I5");
  EXPECT_TRUE(otherCanLock("DEA-INV.DB", {"D2", "I5"}));
  ASSERT_TRUE(tc.postRecord());
  EXPECT_EQ(stored("DEA-INV.DB", {"D2", "I5"}, 1).toString(), "I5");
}

TEST_F(FaultTest, AFailedUpdateKeepsTheChangesTheLockAndEditMode) {
  TCursor tc;
  ASSERT_TRUE(tc.open(session, "DEALS.DB"));
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.set("Dealname", "Alpha Two"));
  faults.failNext("update", diskFull);
  expectFailure(tc.endEdit());
  EXPECT_TRUE(tc.isEdit());
  EXPECT_EQ(tc.get("Dealname").toString(), "Alpha Two");
  // D1 must stay locked while its change is unposted, or another user could alter the record
  // before the retry.
  EXPECT_FALSE(otherCanLock("DEALS.DB", {"D1"}));
  ASSERT_TRUE(tc.endEdit());
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, 1).toString(), "Alpha Two");
  EXPECT_TRUE(otherCanLock("DEALS.DB", {"D1"}));
}

TEST_F(FaultTest, AFailedReadLeavesTheCursorWhereItWas) {
  TCursor tc;
  ASSERT_TRUE(tc.open(session, "DEA-INV.DB"));
  // The count of 3 supplies one failed scan for each of the three moves below.
  faults.failNext("scan", diskFull, 3);
  expectFailure(tc.nextRecord());
  expectFailure(tc.qlocate("D2", "I1"));
  expectFailure(tc.end());
  EXPECT_EQ(tc.key(), (Key{"D1", "I1"}));
  // This search is on a field that is not the leading key, and it fails through the engine's
  // locate instead of a scan.
  faults.failNext("locate", diskFull);
  expectFailure(tc.locate("Investor Index", "I2"));
  EXPECT_EQ(tc.key(), (Key{"D1", "I1"}));
}

TEST_F(FaultTest, ALockTheEngineRefusesRefusesTheChangeToo) {
  TCursor tc;
  ASSERT_TRUE(tc.open(session, "DEALS.DB"));
  // The first refusal goes to lockRecord and the second to set, which locks the record itself
  // before changing it. The last set meets no refusal and succeeds.
  faults.failNext("lock", {err::RecordLocked, "locked"}, 2);
  expectFailure(tc.lockRecord(), err::RecordLocked);
  ASSERT_TRUE(tc.edit());
  expectFailure(tc.set("Dealname", "Mine"), err::RecordLocked);
  EXPECT_EQ(tc.get("Dealname").toString(), "Alpha");
  EXPECT_TRUE(tc.set("Dealname", "Mine"));
}

TEST_F(FaultTest, AnUnlockTheEngineRefusesFailsAndTheLockIsStillHeld) {
  TCursor tc;
  ASSERT_TRUE(tc.open(session, "DEALS.DB"));
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.lockRecord());
  faults.failNext("unlock", diskFull);
  expectFailure(tc.unlockRecord());
  EXPECT_FALSE(otherCanLock("DEALS.DB", {"D1"}));
  EXPECT_TRUE(tc.unlockRecord()) << "the hold is still counted: a second unlock releases it";
  EXPECT_TRUE(otherCanLock("DEALS.DB", {"D1"}));
}

TEST_F(FaultTest, AnEngineThatDiesMidWayFailsEveryCursorOperationCleanly) {
  TCursor tc;
  ASSERT_TRUE(tc.open(session, "DEA-INV.DB"));
  ASSERT_TRUE(tc.edit());
  // This changes a key field, so the record D1, I1 is due to be stored as D1, I0 once posted.
  ASSERT_TRUE(tc.set("Investor Index", "I0"));
  // Unlike failNext, this lasts until revive, so every call in between meets a dead engine.
  faults.kill();
  expectFailure(tc.postRecord());
  expectFailure(tc.endEdit());
  EXPECT_EQ(tc.get("Investor Index").toString(), "I0") << "the change is still held";
  expectFailure(tc.home());
  // False alone could mean that the table has rows; the pending error is what marks it as a
  // failure.
  expectFailure(tc.isEmpty());
  expectFailure(tc.empty());
  expectFailure(tc.insertRecord());
  TCursor again;
  expectFailure(again.open(session, "DEALS.DB"));
  faults.revive();
  EXPECT_TRUE(tc.endEdit()) << "once the engine is back the change is posted";
  EXPECT_EQ(stored("DEA-INV.DB", {"D1", "I0"}, 1).toString(), "I0");
}

// --- the data model ------------------------------------------------------------

DataModelSpec dealsAndLinks() {
  // The tables are linked on Deal Index, so with D1 current the detail holds two rows, I1 and I2.
  return {{"DEALS.DB", "DEA-INV.DB"}, {{"DEALS.DB", {"Deal Index"}, "DEA-INV.DB", {"Deal Index"}, true}}};
}

class FaultModelTest : public FaultTest {
 protected:
  FaultModelTest() {
    Error e;
    dm = DataModel::open(session, dealsAndLinks(), e);
    EXPECT_TRUE(dm) << e.text;
  }
  // As a member of the derived class it is destroyed before the base destructor runs, so the model
  // is gone before the session and the integrity check.
  std::unique_ptr<DataModel> dm;
};

TEST_F(FaultModelTest, OpenFailsWhenTheEngineDoes) {
  // The error comes back through e, since there is no model yet to ask.
  faults.failNext("describe", diskFull);
  Error e;
  EXPECT_FALSE(DataModel::open(session, dealsAndLinks(), e));
  EXPECT_EQ(e.text, "disk full");
}

TEST_F(FaultModelTest, AFailedPostKeepsTheBufferAndItsLockUntilCancel) {
  ASSERT_TRUE(dm->dmPut("DEALS.DB", "Dealname", "Changed"));
  faults.failNext("update", diskFull);
  expectFailure(dm->post("DEALS.DB"));
  EXPECT_TRUE(dm->isDirty("DEALS.DB"));
  EXPECT_FALSE(otherCanLock("DEALS.DB", {"D1"}));
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, 1).toString(), "Alpha");
  // Cancelling drops the unposted change and with it the lock that dmPut took.
  dm->cancel("DEALS.DB");
  EXPECT_TRUE(otherCanLock("DEALS.DB", {"D1"}));
}

TEST_F(FaultModelTest, AFailedPostOfANewRecordStaysInsertingAndLeavesNoLock) {
  ASSERT_TRUE(dm->insert("DEA-INV.DB"));
  // Deal Index is not set here; it comes from the current master, which makes the new key D1, I7.
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I7"));
  faults.failNext("insert", diskFull);
  expectFailure(dm->post("DEA-INV.DB"));
  EXPECT_TRUE(dm->isInserting("DEA-INV.DB"));
  EXPECT_TRUE(otherCanLock("DEA-INV.DB", {"D1", "I7"}));
  EXPECT_TRUE(dm->post("DEA-INV.DB"));
}

TEST_F(FaultModelTest, AFailedMoveLeavesTheMasterAndItsDetailWhereTheyWere) {
  int changes = 0;
  // Hooked up after opening, so it counts only notifications from the move. A failed move must
  // send none.
  dm->changed = [&] { ++changes; };
  faults.failNext("scan", diskFull);
  expectFailure(dm->setCurrent("DEALS.DB", {"D2"}));
  EXPECT_EQ(dm->current("DEALS.DB").key, (Key{"D1"}));
  EXPECT_EQ(dm->matchOf("DEA-INV.DB").values, std::vector<Value>{"D1"});
  EXPECT_EQ(changes, 0);
}

TEST_F(FaultModelTest, AFailedRemoveLeavesTheRecordCurrent) {
  faults.failNext("remove", diskFull);
  expectFailure(dm->remove("DEA-INV.DB"));
  EXPECT_EQ(dm->current("DEA-INV.DB").key, (Key{"D1", "I1"}));
  // Both details of D1 are still there; 7 is only the most rows asked for.
  EXPECT_EQ(dm->window("DEA-INV.DB", {}, Direction::Forward, 7).size(), 2u);
}

TEST_F(FaultModelTest, AFailedWindowReadGivesNoRowsAndAPendingError) {
  faults.failNext("scan", diskFull);
  // An empty result could also mean no details, so the pending error has to tell them apart. The
  // repeated read finds both rows.
  EXPECT_TRUE(dm->window("DEA-INV.DB", {}, Direction::Forward, 7).empty());
  EXPECT_EQ(session.errorCode(), err::StorageFailure);
  EXPECT_EQ(dm->window("DEA-INV.DB", {}, Direction::Forward, 7).size(), 2u);
}

}  // namespace
