// The sample database: its tables, its data, and what it does to a database
// that already holds tables or refuses to make them.
#include <sqlite3.h>

#include <map>
#include <set>

#include "app/forms/sampledb.h"
#include "host/store/store.h"
#include "tests/support/engines.h"
#include "tests/tabswitch/fixture.h"

namespace tstest {
namespace {

using host::Row;
using host::Status;
using host::Store;

// DelegatingStore: passes every call to a real store; `refuseCreate` makes
// the creation of that table fail, `failInsertsAfter` makes inserts fail
// once that many have succeeded.
class DelegatingStore : public Store {
 public:
  // Keeps a reference and owns nothing, so the wrapped store has to outlive this object. The tests
  // declare the wrapper after the store, which makes it go first.
  explicit DelegatingStore(Store& real) : real_(real) {}
  std::string refuseCreate;
  // A negative value means no limit. With 0 the first insert already fails, with 2 the third does,
  // since insert() compares before it counts.
  int failInsertsAfter = -1;
  int inserts = 0;

  Status describe(const std::string& t, host::TableDef& out) override { return real_.describe(t, out); }
  Status create(const host::TableDef& def) override {
    // Answered here without asking the real store, so this call leaves no table behind.
    if (host::sameName(def.name, refuseCreate)) return Status::Fail(host::err::StorageFailure, "disk full");
    return real_.create(def);
  }
  Status scan(const std::string& t, const host::Match& m, const host::Key& from, bool inclusive,
              host::Direction dir, int limit, std::vector<Row>& out) override {
    return real_.scan(t, m, from, inclusive, dir, limit, out);
  }
  Status locate(const std::string& t, const host::Match& m, const std::string& f, const host::Value& v, Row& out,
                bool& found) override {
    return real_.locate(t, m, f, v, out, found);
  }
  Status get(const std::string& t, const host::Key& k, Row& out, bool& found) override {
    return real_.get(t, k, out, found);
  }
  Status tables(std::vector<std::string>& out) override { return real_.tables(out); }
  Status isEmpty(const std::string& t, bool& empty) override { return real_.isEmpty(t, empty); }
  Status insert(const std::string& t, const Row& r) override {
    if (failInsertsAfter >= 0 && inserts >= failInsertsAfter) return Status::Fail(host::err::StorageFailure, "I/O");
    ++inserts;
    return real_.insert(t, r);
  }
  Status update(const std::string& t, const host::Key& k, const Row& r) override { return real_.update(t, k, r); }
  Status remove(const std::string& t, const host::Key& k) override { return real_.remove(t, k); }
  Status empty(const std::string& t) override { return real_.empty(t); }
  Status lock(const std::string& t, const host::Key& k) override { return real_.lock(t, k); }
  Status unlock(const std::string& t, const host::Key& k) override { return real_.unlock(t, k); }
  Status lockedByOther(const std::string& t, const host::Key& k, bool& locked) override {
    return real_.lockedByOther(t, k, locked);
  }

 private:
  Store& real_;
};

// Gives a test an open store on a fresh temporary directory. It holds no tables yet: the bodies
// call ensureSampleDatabase() themselves, since what it does with the database it finds is under
// test.
class SampleDbTest : public ::testing::Test {
 protected:
  SampleDbTest() : dir(makeTempDir("sampledb")) {
    host::Error error;
    store = host::openStore(dir, error);
    // ASSERT_ macros return from the function they stand in and cannot be used in a constructor,
    // so a failed opening is recorded with ADD_FAILURE.
    if (!store) ADD_FAILURE() << error.text;
  }
  ~SampleDbTest() override {
    // The order matters: the store is closed first, so that the check and the removal of the
    // directory meet files this store no longer has open.
    store.reset();
    EXPECT_EQ(testsupport::integrityCheck(dir), "ok");
    removeDir(dir);
  }

  // Scans from the start with no match and no starting key. The limit of 100000 lies far above the
  // sample's size, so the whole table comes back. A failed scan is recorded, and the test goes on
  // with the rows read so far.
  std::vector<Row> rows(const std::string& table) {
    std::vector<Row> out;
    Status st = store->scan(table, {}, {}, false, host::Direction::Forward, 100000, out);
    EXPECT_TRUE(st.ok()) << table << ": " << st.error.text;
    return out;
  }
  bool exists(const std::string& table) {
    host::TableDef def;
    return store->describe(table, def).ok();
  }

  // Not fixed for the life of the test: the counter's repair test puts a new directory here for
  // each case, and the destructor checks and removes the one named last.
  std::string dir;
  std::unique_ptr<Store> store;
};

TEST_F(SampleDbTest, CreatesTheFourTablesWithTheFieldsWhereTheFormsLookForThem) {
  host::Error error;
  ASSERT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
  struct Expect {
    const char* table;
    int position;  // from 1
    const char* field;
    host::FieldType type;
    // 0 leaves the size unchecked, as for the memo and the number field.
    int size;
  };
  const Expect fields[] = {
      {"DEALS.DB", 1, "Deal Index", host::FieldType::Alpha, 15},
      {"DEALS.DB", 6, "Dealname", host::FieldType::Alpha, 40},
      {"DEALS.DB", 7, "Notes", host::FieldType::FmtMemo, 0},
      {"DEA-INV.DB", 1, "Deal Index", host::FieldType::Alpha, 15},
      {"DEA-INV.DB", 2, "Investor Index", host::FieldType::Alpha, 15},
      {"INVESTOR.DB", 1, "Investor Index", host::FieldType::Alpha, 15},
      {"INVESTOR.DB", 4, "Investor", host::FieldType::Alpha, 40},
      {"NEXTID.DB", 2, "Next ID", host::FieldType::Number, 0},
  };
  for (const Expect& e : fields) {
    SCOPED_TRACE(std::string(e.table) + " " + e.field);
    host::TableDef def;
    ASSERT_TRUE(store->describe(e.table, def).ok());
    // Fatal, since the next line would index past the end of a table with too few fields.
    ASSERT_GE(static_cast<int>(def.fields.size()), e.position);
    // Positions count from 1, the vector from 0: "Dealname" at 6 is fields[5], which is why other
    // tests read a deal's name with at(5).
    const host::FieldDef& f = def.fields[static_cast<size_t>(e.position - 1)];
    EXPECT_EQ(f.name, e.field);
    EXPECT_EQ(f.type, e.type);
    if (e.size != 0) {
      EXPECT_EQ(f.size, e.size);
    }
  }
  host::TableDef links;
  ASSERT_TRUE(store->describe("DEA-INV.DB", links).ok());
  // Deal and investor together are the key, so a deal can have many investors and an investor many
  // deals, while one pair occurs once.
  EXPECT_EQ(links.keyCount, 2);
  EXPECT_EQ(rows("NEXTID.DB").size(), 1u);
}

TEST_F(SampleDbTest, DataHasTheShapesTheFormIsTriedOn) {
  host::Error error;
  ASSERT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
  // Every deal enters with 0 before the links are counted. Without that a deal with no links would
  // be absent from the map and `without` would stay 0.
  std::map<std::string, int> investorsOf;
  for (const Row& d : rows("DEALS.DB")) investorsOf[d.at(0).toString()] = 0;
  std::set<std::string> investors;
  for (const Row& i : rows("INVESTOR.DB")) investors.insert(i.at(0).toString());
  for (const Row& l : rows("DEA-INV.DB")) {
    // Fatal before the increment below, because operator[] would add an unknown deal to the map
    // and spoil the counts.
    ASSERT_TRUE(investorsOf.count(l.at(0).toString())) << "link to no deal: " << l.at(0).toString();
    ASSERT_TRUE(investors.count(l.at(1).toString())) << "link to no investor: " << l.at(1).toString();
    ++investorsOf[l.at(0).toString()];
  }
  int without = 0, overflowing = 0;
  for (auto& [deal, n] : investorsOf) {
    if (n == 0) ++without;
    // A deal with 7 links does not count as overflowing, one with 8 does.
    if (n > 7) ++overflowing;
  }
  EXPECT_GE(without, 1);
  EXPECT_GE(overflowing, 2);
  EXPECT_GT(investorsOf.size(), 4u);  // more deals than the master table frame's rows

  // The data matches what sampleDeals() tells the tests.
  ASSERT_EQ(appforms::sampleDeals().size(), investorsOf.size());
  // The sizes were found equal first, so once each listed deal is found here the table has no room
  // for an extra one.
  for (const appforms::SampleDeal& d : appforms::sampleDeals()) {
    EXPECT_EQ(investorsOf.at(d.key), static_cast<int>(d.investors.size())) << d.key;
  }
  EXPECT_EQ(appforms::sampleDeals().front().key, "ACME00HOL000042");
}

TEST_F(SampleDbTest, KeysAreInTheLibrarysFormatAndTheCounterIsBeyondThem) {
  host::Error error;
  ASSERT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
  double highest = 0;
  // Rebuilds a key from the record's title and the key's own number and expects the same text. In
  // ACME00HOL000042 the part from index 9 is "000042", so sampleKey() gets the title and 42.
  auto check = [&](const std::string& key, const std::string& title) {
    SCOPED_TRACE(key);
    // A failure leaves the lambda, not the test. It has to come first, because substr(9) throws on
    // a key shorter than nine characters.
    ASSERT_EQ(key.size(), 15u);
    EXPECT_EQ(key, appforms::sampleKey(title, std::stoi(key.substr(9))));
    highest = std::max(highest, std::stod(key.substr(9)));
  };
  for (const Row& d : rows("DEALS.DB")) check(d.at(0).toString(), d.at(5).toString());
  for (const Row& i : rows("INVESTOR.DB")) check(i.at(0).toString(), i.at(3).toString());
  // The counter holds the highest number in use, not one more: the last deal's key ends in 53 and
  // so the counter is 53.
  EXPECT_EQ(rows("NEXTID.DB").at(0).at(1).toNumber(), highest);
}

TEST(SampleKey, ComposedAsTheLibraryComposesKeysInUpperCase) {
  // A key is up to six characters of the first word, padded with zeros, up to three of the second,
  // padded likewise, and the number in at least six digits: "Bay Co" and 5 give BAY000, CO0 and
  // 000005. A third word is dropped and extra spaces are skipped. A long number is not cut, so
  // 1234567 makes a key of 16 characters.
  const struct {
    const char* title;
    int number;
    const char* key;
  } cases[] = {
      {"Acme Holdings", 42, "ACME00HOL000042"},
      {"Zenith", 7, "ZENITH000000007"},
      {"International Trade Partners", 123, "INTERNTRA000123"},
      {"Bay Co", 5, "BAY000CO0000005"},
      {"  Blue   Sky ", 1234567, "BLUE00SKY1234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(appforms::sampleKey(c.title, c.number), c.key) << c.title;
}

TEST_F(SampleDbTest, ASecondCallChangesNothing) {
  host::Error error;
  ASSERT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
  // Copies from before the second call. Comparing whole rows afterwards catches a changed value or
  // order as well as an added row.
  const auto deals = rows("DEALS.DB");
  const auto links = rows("DEA-INV.DB");
  ASSERT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
  EXPECT_EQ(rows("DEALS.DB"), deals);
  EXPECT_EQ(rows("DEA-INV.DB"), links);
}

TEST_F(SampleDbTest, ADatabaseWithTablesButNotAllFourGetsNoSampleDataAndTheMissingAreNamed) {
  // Another database in use: its own deal, no counter.
  for (const host::TableDef& def : {appforms::dealsTableDef(), appforms::investorsTableDef(), appforms::linksTableDef()})
    ASSERT_TRUE(store->create(def).ok());
  host::TableDef deals = appforms::dealsTableDef();
  // One value for each field of the table; those not set below keep the default Value.
  Row mine(deals.fields.size());
  mine[0] = host::Value("MINE00DEA000054");
  mine[5] = host::Value("My own deal");
  ASSERT_TRUE(store->insert("DEALS.DB", mine).ok());
  host::Error error;
  EXPECT_FALSE(appforms::ensureSampleDatabase(*store, error));
  EXPECT_EQ(error.code, host::err::TableNotFound);
  // The message names the one missing table, not the three that are there.
  EXPECT_EQ(error.text,
            "The database has no table \"NEXTID.DB\"; it holds other tables, so no sample data was added "
            "(--repair-counter makes the counter again, above the highest number in use)");
  EXPECT_FALSE(exists("NEXTID.DB"));
  EXPECT_EQ(rows("DEALS.DB").size(), 1u);
  EXPECT_TRUE(rows("INVESTOR.DB").empty());

  // A database of other tables only: all four are named, nothing is made.
  const std::string other = makeTempDir("sampledb-other");
  {
    // The inner block closes this store before removeDir() takes its directory away.
    auto foreign = host::openStore(other, error);
    ASSERT_TRUE(foreign) << error.text;
    ASSERT_TRUE(foreign->create({"PEOPLE.DB", {{"Name", host::FieldType::Alpha, 20}}, 1, {}}).ok());
    EXPECT_FALSE(appforms::ensureSampleDatabase(*foreign, error));
    // The four names are expected in this order, so a change in the order in which the tables are
    // looked for breaks the test.
    EXPECT_NE(error.text.find("no table \"INVESTOR.DB\", \"DEALS.DB\", \"DEA-INV.DB\", \"NEXTID.DB\""),
              std::string::npos)
        << error.text;
    std::vector<std::string> names;
    ASSERT_TRUE(foreign->tables(names).ok());
    // Comparing the whole list would show a table that the refused call had made and left.
    EXPECT_EQ(names, std::vector<std::string>{"PEOPLE.DB"});
  }
  removeDir(other);
}

TEST_F(SampleDbTest, AFailureIsReportedWithTheStoresError) {
  DelegatingStore refusing(*store);
  refusing.refuseCreate = "DEA-INV.DB";
  host::Error error;
  EXPECT_FALSE(appforms::ensureSampleDatabase(refusing, error));
  EXPECT_EQ(error.code, host::err::StorageFailure);
  EXPECT_EQ(error.text, "disk full");
  EXPECT_FALSE(exists("DEA-INV.DB"));

  // A second database, so that tables the first half may have left cannot turn this call into the
  // refusal for a database already in use.
  const std::string fresh = makeTempDir("sampledb-io");
  {
    auto other = host::openStore(fresh, error);
    ASSERT_TRUE(other) << error.text;
    DelegatingStore failing(*other);
    // Tables can still be made; the first row is refused.
    failing.failInsertsAfter = 0;
    // Clears the error of the first half, so the text checked below comes from this call.
    error = {};
    EXPECT_FALSE(appforms::ensureSampleDatabase(failing, error));
    EXPECT_EQ(error.text, "I/O");
  }
  removeDir(fresh);
}

// --- the counter's repair -------------------------------------------------------

// sql: runs `text` on the database file with a connection of its own, as
// another program on the machine would.
void sql(const std::string& dir, const std::string& text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/tables.db").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // sqlite3_exec runs several statements separated by semicolons, which the case that drops the
  // table and its catalog entry needs. The message is streamed before it is freed.
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST_F(SampleDbTest, TheRepairedCounterStandsAboveEveryNumberInUseAndNeverGoesDown) {
  // The sample's keys end in 1 to 20 (investors) and 42 to 53 (deals).
  const struct {
    const char* what;
    const char* sql;  // what befell the counter
    // The larger of a usable counter and the highest number in a key. 10 gives 53, while 1000
    // stays. 60.5 and 'abc' are not usable, so the keys alone decide and give 53. Keys in links
    // count too: 77 and 99 there give 99.
    double after;
  } cases[] = {
      {"the counter table is gone", "DROP TABLE \"NEXTID.DB\"; DELETE FROM __catalog WHERE uname = 'NEXTID.DB';", 53},
      {"the counter record is gone", "DELETE FROM \"NEXTID.DB\";", 53},
      {"the counter went back", "UPDATE \"NEXTID.DB\" SET \"Next ID\" = 10;", 53},
      {"the counter holds text", "UPDATE \"NEXTID.DB\" SET \"Next ID\" = 'abc';", 53},
      {"the counter holds a fraction", "UPDATE \"NEXTID.DB\" SET \"Next ID\" = 60.5;", 53},
      {"the counter is ahead", "UPDATE \"NEXTID.DB\" SET \"Next ID\" = 1000;", 1000},
      {"a link holds a key with a higher number",
       "UPDATE \"NEXTID.DB\" SET \"Next ID\" = 0; INSERT INTO \"DEA-INV.DB\" VALUES ('ZENITH000000077', 'ZENITH000000099', '');",
       99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a database of its own, and the store is closed before its directory goes.
    store.reset();
    removeDir(dir);
    dir = makeTempDir("sampledb");
    host::Error error;
    store = host::openStore(dir, error);
    ASSERT_TRUE(store);
    ASSERT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
    // Closed while sql() changes the file and opened again afterwards, so the repair works with a
    // store that has read the damaged database, not with one that may remember the earlier state.
    store.reset();
    sql(dir, c.sql);
    store = host::openStore(dir, error);
    ASSERT_TRUE(store) << error.text;
    double value = 0;
    ASSERT_TRUE(appforms::repairCounter(*store, value, error)) << error.text;
    EXPECT_EQ(value, c.after);
    const auto counter = rows("NEXTID.DB");
    // The repair sets the counter's record or makes it; a second one beside it would fail here.
    ASSERT_EQ(counter.size(), 1u);
    EXPECT_EQ(counter[0].at(1).toNumber(), c.after);
    EXPECT_TRUE(appforms::ensureSampleDatabase(*store, error)) << "the database opens as before: " << error.text;
  }
}

TEST_F(SampleDbTest, TheRepairWaitsForNoDrawButIsRefusedWhileAnotherUserHoldsTheCounter) {
  host::Error error;
  ASSERT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
  // A second store on the same directory counts as another user, although it lives in the same
  // process.
  auto other = host::openStore(dir, error);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->lock("NEXTID.DB", {host::Value("MAIN")}).ok());
  double value = 0;
  EXPECT_FALSE(appforms::repairCounter(*store, value, error));
  EXPECT_EQ(error.code, host::err::RecordLocked);
  // The refused repair leaves the counter as the sample set it.
  EXPECT_EQ(rows("NEXTID.DB").at(0).at(1).toNumber(), 53);
}

// --- on every engine -------------------------------------------------------------

class SampleDbOnEngines : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    reopen();
    host::Error error;
    ASSERT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
  }
  void TearDown() override {
    store.reset();
    if (db.engine() == "sqlite") {
      EXPECT_EQ(testsupport::integrityCheck(db.location()), "ok");
    }
  }
  // reopen: a new user, who reads the catalog afresh.
  void reopen() {
    store.reset();
    host::Error error;
    store = host::openStore(db.location(), error);
    ASSERT_TRUE(store) << error.text;
  }
  std::vector<Row> rows(const std::string& table) {
    std::vector<Row> out;
    Status st = store->scan(table, {}, {}, false, host::Direction::Forward, 100000, out);
    EXPECT_TRUE(st.ok()) << table << ": " << st.error.text;
    return out;
  }

  // Declared before `store` and so destroyed after it: the database outlives the connection to it.
  testsupport::ScratchDatabase db{GetParam()};
  std::unique_ptr<Store> store;
};

TEST_P(SampleDbOnEngines, ADealsLinksGoWithItAndALinkedInvestorStays) {
  std::string northwind;
  for (const auto& [key, name] : appforms::sampleInvestors())
    if (name == "Northwind Capital Partners") northwind = key;
  Status st = store->remove("INVESTOR.DB", {host::Value(northwind)});
  // Links still refer to the investor, so the removal is refused, and the message counts the deals
  // concerned.
  EXPECT_EQ(st.error.code, host::err::Referred);
  EXPECT_EQ(st.error.text, "The investor \"Northwind Capital Partners\" is linked to 3 deals and cannot be deleted");
  EXPECT_EQ(rows("INVESTOR.DB").size(), appforms::sampleInvestors().size());

  const appforms::SampleDeal& acme = appforms::sampleDeals().front();
  const size_t links = rows("DEA-INV.DB").size();
  ASSERT_TRUE(store->remove("DEALS.DB", {host::Value(acme.key)}).ok());
  // The deal's own links are gone and no others: the exact difference rules out leftovers as well
  // as losses elsewhere.
  EXPECT_EQ(rows("DEA-INV.DB").size(), links - acme.investors.size());
  for (const Row& l : rows("DEA-INV.DB")) EXPECT_NE(l.at(0).toString(), acme.key);
}

TEST_P(SampleDbOnEngines, AMissingCounterIsNamedAndRepairedAboveEveryNumberInUse) {
  // exec() answers with an error text, empty when it went well. The catalog entry goes with the
  // table, as otherwise the catalog would still list it.
  ASSERT_EQ(db.exec("DROP TABLE \"NEXTID.DB\"; DELETE FROM \"__catalog\" WHERE \"uname\" = 'NEXTID.DB'"), "");
  reopen();
  host::Error error;
  EXPECT_FALSE(appforms::ensureSampleDatabase(*store, error));
  EXPECT_EQ(error.code, host::err::TableNotFound);
  EXPECT_NE(error.text.find("no table \"NEXTID.DB\"; it holds other tables, so no sample data was added"),
            std::string::npos)
      << error.text;
  EXPECT_EQ(rows("DEALS.DB").size(), appforms::sampleDeals().size()) << "nothing added twice";
  double value = 0;
  ASSERT_TRUE(appforms::repairCounter(*store, value, error)) << error.text;
  EXPECT_EQ(value, 53);
  // A counter that went back is set above the keys again, never lower.
  ASSERT_EQ(db.exec("UPDATE \"NEXTID.DB\" SET \"Next ID\" = 10"), "");
  ASSERT_TRUE(appforms::repairCounter(*store, value, error)) << error.text;
  EXPECT_EQ(value, 53);
  EXPECT_EQ(rows("NEXTID.DB").at(0).at(1).toNumber(), 53);
  EXPECT_TRUE(appforms::ensureSampleDatabase(*store, error)) << error.text;
}

INSTANTIATE_TEST_SUITE_P(Engines, SampleDbOnEngines, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

TEST(SampleDbLocation, MakesTheDirectoryAndTheDatabaseInIt) {
  const std::string parent = makeTempDir("sampledb-dir");
  // Neither "nested" nor "db" exists yet, so two levels of directories have to be made.
  const std::string dir = parent + "/nested/db";
  host::Error error;
  EXPECT_TRUE(appforms::ensureSampleDatabase(dir, error)) << error.text;
  auto store = host::openStore(dir, error);
  ASSERT_TRUE(store);
  std::vector<Row> deals;
  ASSERT_TRUE(store->scan("DEALS.DB", {}, {}, false, host::Direction::Forward, 1000, deals).ok());
  EXPECT_EQ(deals.size(), appforms::sampleDeals().size());
  store.reset();
  removeDir(parent);
}

}  // namespace
}  // namespace tstest
