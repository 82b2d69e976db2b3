// The SQLite engine's read of a record this user holds: it opens a read
// transaction in which the update of the record then runs (so a draw of the
// counter takes SQLite's locks once). Reads of anything else still see the
// newest data, a write never commits on a stale snapshot, and nothing of
// that transaction is left once the record is let go.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "host/store/store.h"
#include "tests/support/tempdir.h"

using namespace host;

namespace {

constexpr const char* kDeals = "DEALS.DB";
constexpr const char* kCounter = "NEXTID.DB";

class HeldReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ann && bob);
    ASSERT_TRUE(ann->create({kDeals, {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}}).ok());
    ASSERT_TRUE(ann->insert(kDeals, {"D1", "Deal 1"}).ok());
    ASSERT_TRUE(ann->create({kCounter, {{"Counter", FieldType::Alpha, 10}, {"Next ID", FieldType::Number}}, 1, {}}).ok());
    ASSERT_TRUE(ann->insert(kCounter, {"NEXT", 41.0}).ok());
  }
  std::unique_ptr<Store> open() {
    Error e;
    auto s = openStore(dir.path(), e);
    EXPECT_TRUE(s) << e.text;
    return s;
  }
  // read: field `field` of the record `key` of `table` as `who` reads it now.
  static Value read(Store& who, const char* table, const char* key, int field) {
    Row row;
    bool found = false;
    Status st = who.get(table, {key}, row, found);
    EXPECT_TRUE(st.ok()) << st.error.text;
    return found ? row[field] : Value("(none)");
  }
  // lockAndRead: what a draw does first: the counter locked, then read.
  double lockAndRead(Store& who) {
    Status st = who.lock(kCounter, {"NEXT"});
    EXPECT_TRUE(st.ok()) << st.error.text;
    return read(who, kCounter, "NEXT", 1).toNumber();
  }

  testsupport::TempDir dir;
  std::unique_ptr<Store> ann = open(), bob = open();
};

TEST_F(HeldReadTest, TheWriteAfterTheReadCommitsWhenAnotherUserWroteBetween) {
  ASSERT_EQ(lockAndRead(*ann), 41);
  ASSERT_TRUE(bob->update(kDeals, {"D1"}, {"D1", "Deal One"}).ok());  // the read's snapshot is stale now
  Status st = ann->update(kCounter, {"NEXT"}, {"NEXT", 42.0});
  EXPECT_TRUE(st.ok()) << st.error.text;
  ASSERT_TRUE(ann->unlock(kCounter, {"NEXT"}).ok());
  EXPECT_EQ(read(*bob, kCounter, "NEXT", 1).toNumber(), 42);
  EXPECT_EQ(read(*bob, kDeals, "D1", 1).toString(), "Deal One") << "the other user's write was kept";
}

TEST_F(HeldReadTest, AReadOfAnotherRecordSeesTheNewestData) {
  ASSERT_EQ(lockAndRead(*ann), 41);
  ASSERT_TRUE(bob->update(kDeals, {"D1"}, {"D1", "Deal One"}).ok());
  EXPECT_EQ(read(*ann, kDeals, "D1", 1).toString(), "Deal One");
  EXPECT_EQ(read(*ann, kCounter, "NEXT", 1).toNumber(), 41) << "the held record as it is";
  ASSERT_TRUE(ann->unlock(kCounter, {"NEXT"}).ok());
}

// A read transaction left open would keep the journal from being reset
// (it grows with every other user's write while the user sits there).
TEST_F(HeldReadTest, LettingTheRecordGoWithoutAWriteLeavesNoReadTransaction) {
  ASSERT_EQ(lockAndRead(*ann), 41);
  ASSERT_TRUE(ann->unlock(kCounter, {"NEXT"}).ok());
  ASSERT_TRUE(bob->update(kDeals, {"D1"}, {"D1", "Deal One"}).ok());

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((std::filesystem::path(dir.path()) / "tables.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0) << "a reader kept the journal from being reset";
  sqlite3_finalize(s);
  sqlite3_close(db);
}

}  // namespace
