// What the PostgreSQL engine must do beyond the table contract that the
// conformance suite (tests/tables) checks on every engine: key order
// whatever the server's locale, values through the server's own types,
// its name limits, one creator of a table between racing users, locks
// that name a record the same from every connection and schema, a lost
// connection, and error texts that never show a secret.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/store/locks.h"
#include "tests/pg/pg_fixture.h"

namespace {

using host::Direction;
using host::FieldType;
using host::Key;
using host::Row;
using host::Status;
using host::Store;
using host::TableDef;
using host::Value;
namespace err = host::err;

// The number after the fields is the key count: that many leading fields make up the key. With 1,
// a deal is named by its Deal Index alone; the DEA-INV.DB tables further down use 2, so there the
// pair of indexes names a record.
const TableDef kDeals{"DEALS.DB", {{"Deal Index", FieldType::Alpha, 20}, {"Deal Name", FieldType::Alpha, 40}}, 1, {"Deal Name"}};
// "Next ID" is field 1 of a row, counted from 0. That is why the tests below pass 1 as the field
// to increment and read the counter from row[1].
const TableDef kNextId{"NEXTID.DB", {{"ID", FieldType::LongInt, 0}, {"Next ID", FieldType::Number, 0}}, 1, {}};

// Two users, a and b, on one scratch schema. Many tests write through one and check through the
// other, so that what is checked has reached the server and is not just something the writing
// store remembers. A test that must find a connection in pg_stat_activity replaces a or b with a
// named user first.
class PgStoreTest : public pgtest::PgTest {
 protected:
  // GTEST_SKIP in the base SetUp returns from that function alone, so this one has to ask
  // IsSkipped() itself. Without the check, user() would go on to use a scratch schema that was
  // never made.
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped()) return;
    a = user();
    b = user();
    ASSERT_TRUE(a && b);
  }
  // The ASSERT in this helper and in put leaves the helper, not the test that called it: a failure
  // is recorded and the calling test carries on.
  void create(Store& s, const TableDef& def) {
    Status st = s.create(def);
    ASSERT_TRUE(st.ok()) << st.error.text;
  }
  void put(Store& s, const std::string& table, const Row& row) {
    Status st = s.insert(table, row);
    ASSERT_TRUE(st.ok()) << st.error.text;
  }
  // Returns the first field of each scanned row in the order the scan gave them. Nothing is sorted
  // here, so the order compared in a test is the engine's own.
  std::vector<std::string> keys(Store& s, const std::string& table, Direction dir) {
    std::vector<Row> rows;
    EXPECT_TRUE(s.scan(table, {}, {}, true, dir, 100, rows).ok());
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r[0].toString());
    return out;
  }

  std::unique_ptr<Store> a, b;
};

// --- Keys and values through the server's types ----------------------------

TEST_F(PgStoreTest, KeysSortByTheirBytesWhateverTheServersLocale) {
  create(*a, kDeals);
  // Inserted out of order on purpose. By bytes '1' (0x31) < '9' (0x39) < 'B' < 'Z' < '_' (0x5F) <
  // 'a' < 'b' < 'é' (first byte 0xC3 in UTF-8), so "10" comes before "9" and 'Z' before 'a'. A
  // language's collation would typically put 'a' next to 'B' instead.
  for (const char* k : {"b", "a", "_", "Z", "B", "10", "9", "é"}) put(*a, "DEALS.DB", {Value(k), Value()});
  EXPECT_EQ(keys(*b, "DEALS.DB", Direction::Forward), (std::vector<std::string>{"10", "9", "B", "Z", "_", "a", "b", "é"}));
  EXPECT_EQ(keys(*b, "DEALS.DB", Direction::Backward), (std::vector<std::string>{"é", "b", "a", "_", "Z", "B", "9", "10"}));
}

TEST_F(PgStoreTest, ValuesKeepEveryBitThroughTheServersTypes) {
  // The length has to be given: the literal starts with a NUL, and a string built from the pointer
  // alone would end there and be empty.
  const std::string bytes("\0\x01\xff\x7f\\x00'", 8);
  struct Case {
    const char* what;
    FieldType type;
    Value value;
  };
  // Each value breaks under a careless conversion to text. 0.1 + 0.2 needs 17 digits
  // (0.30000000000000004), 4.9e-324 is the smallest positive double, and 1000000 printed with six
  // significant digits would turn into 1e+06, which is no integer literal. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so the literal is already 9007199254740992 before it is
  // stored.
  const Case cases[] = {
      {"a fraction to the last bit", FieldType::Number, Value(0.1 + 0.2)},
      {"a very large number", FieldType::Number, Value(1.7976931348623157e308)},
      {"a very small number", FieldType::Number, Value(4.9e-324)},
      {"a whole number of many digits", FieldType::Number, Value(9007199254740993.0)},
      {"a long integer written in full", FieldType::LongInt, Value(1000000)},
      {"the smallest long integer", FieldType::LongInt, Value(-2147483648.0)},
      {"text in several scripts", FieldType::Alpha, Value("Zoë — 東京 — \xF0\x9F\x93\x88")},
      {"text that looks like an escape", FieldType::Memo, Value("\\x41 \\\\ $1 E'x'")},
      {"bytes with NUL and high bytes", FieldType::Graphic, Value(bytes)},
      {"OLE bytes", FieldType::OLE, Value(bytes)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The type of field V changes from case to case, so each case gets a table of its own: V1.DB,
    // V2.DB and so on.
    std::string table = "V" + std::to_string(++n) + ".DB";
    create(*a, TableDef{table, {{"K", FieldType::LongInt, 0}, {"V", c.type, 100}}, 1, {}});
    put(*a, table, {Value(1), c.value});
    Row row;
    bool found = false;
    ASSERT_TRUE(b->get(table, {Value(1)}, row, found).ok());
    ASSERT_TRUE(found);
    EXPECT_EQ(row[1], c.value);
    // The get above shows that the value comes back whole. Here it also travels to the server as
    // the value to compare with, so a bit lost in that direction would make the search miss the
    // record.
    ASSERT_TRUE(b->locate(table, {}, "V", c.value, row, found).ok()) << "and it is found by that value";
    EXPECT_TRUE(found);
  }
}

TEST_F(PgStoreTest, NamesLongerThanTheServerKeepsAreRefused) {
  // PostgreSQL keeps 63 bytes of an identifier and cuts off the rest with no more than a notice,
  // so two long names could end up as one. 64 is the shortest length that must be refused, for a
  // table and for a field; the create at the end shows that 63 still passes for both.
  const std::string longName(64, 'N');
  EXPECT_EQ(a->create(TableDef{longName, {{"A", FieldType::Alpha, 5}}, 1, {}}).error.code, err::BadValue);
  EXPECT_EQ(a->create(TableDef{"T.DB", {{longName, FieldType::Alpha, 5}}, 1, {}}).error.code, err::BadValue);
  TableDef def;
  // The refused create with the long field name must not leave a half-made T.DB behind, as another
  // user would see it.
  EXPECT_EQ(b->describe("T.DB", def).error.code, err::TableNotFound);
  create(*a, TableDef{std::string(63, 'N'), {{std::string(63, 'F'), FieldType::Alpha, 5}}, 1, {}});
}

// --- The catalog between users ----------------------------------------------

TEST_F(PgStoreTest, OfTwoUsersCreatingOneTableAtOnceOneSucceeds) {
  for (int round = 0; round < 5; ++round) {
    TableDef def = kDeals;
    // A new name for each round, because the winner's table from the round before is still there
    // and would make both creates fail.
    def.name = "RACE" + std::to_string(round) + ".DB";
    Status sa, sb;
    std::thread ta([&] { sa = a->create(def); });
    std::thread tb([&] { sb = b->create(def); });
    ta.join();
    tb.join();
    SCOPED_TRACE(def.name);
    // The two results must differ, which means exactly one success: two successes and two failures
    // both fail here.
    EXPECT_NE(sa.ok(), sb.ok()) << sa.error.text << " / " << sb.error.text;
    // Whichever user lost must be told that the table exists, not be handed some other error that
    // came out of the race.
    const Status& lost = sa.ok() ? sb : sa;
    EXPECT_NE(lost.error.text.find("already exists"), std::string::npos) << lost.error.text;
    TableDef seen;
    EXPECT_TRUE(a->describe(def.name, seen).ok());
    EXPECT_EQ(seen.fields.size(), 2u);
  }
}

TEST_F(PgStoreTest, TheFirstUsersOfANewDatabaseMakeOneCatalog) {
  // A schema no store has opened yet; the catalog of the fixture's own schema was already made
  // when SetUp opened a. It is declared before the users, so their connections are closed before
  // it goes.
  pgtest::Scratch fresh;
  // Both vectors get their full size before the threads start, and each thread writes just its own
  // element. That needs no lock as long as neither vector grows meanwhile.
  std::vector<std::unique_ptr<Store>> users(6);
  std::vector<std::string> errors(users.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < users.size(); ++i)
    threads.emplace_back([&, i] {
      host::Error e;
      users[i] = host::openPgStore(fresh.conninfo(), e);
      errors[i] = e.text;
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < users.size(); ++i) EXPECT_TRUE(users[i]) << errors[i];
  // The first user creates a table and the last one looks it up. Had the racing users ended up
  // with separate catalogs, the last would not find it. The lower-case name also shows that table
  // names match in any case.
  if (users[0]) create(*users[0], kDeals);
  TableDef def;
  if (users[5]) {
    EXPECT_TRUE(users[5]->describe("deals.db", def).ok());
  }
}

// --- Opening: whose schema, and a catalog that tells the truth ----------------

TEST_F(PgStoreTest, ASchemaOfAnotherProgramIsRefusedAndLeftAsItWas) {
  pgtest::Scratch other;
  // The foreign table is made before any store opens the schema, so opening meets tables without a
  // catalog of this engine's. exec returns "" for a statement that gives no rows and no error.
  ASSERT_EQ(other.exec("CREATE TABLE people (name text)"), "");
  host::Error e;
  EXPECT_FALSE(host::openPgStore(other.conninfo(), e));
  EXPECT_EQ(e.code, err::StorageFailure);
  EXPECT_NE(e.text.find("holds another program's tables"), std::string::npos) << e.text;
  // The one table counted is people itself. A catalog created before the refusal would make it 2.
  EXPECT_EQ(other.exec("SELECT count(*) FROM pg_tables WHERE schemaname = '" + other.schema() + "'"), "1")
      << "no catalog made";
}

TEST_F(PgStoreTest, ALyingCatalogIsRefusedWhenTheDatabaseOpens) {
  const TableDef links{"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {}};
  const struct {
    const char* lie;
    const char* sql;
    const char* says;
  } cases[] = {
      {"a key count beyond the fields", "UPDATE \"__catalog\" SET \"keyCount\" = 7 WHERE uname = 'DEA-INV.DB'",
       "the key must be made of 1 to 2 leading fields"},
      {"a field the stored table lacks", "UPDATE \"__catalog\" SET field = 'Investor' WHERE pos = 1",
       "the field \"Investor\" is missing from the stored table"},
      {"a type the stored values do not have", "UPDATE \"__catalog\" SET type = 'NUMBER' WHERE pos = 1",
       "stored as \"text\""},
      {"a key shorter than the stored primary key", "UPDATE \"__catalog\" SET \"keyCount\" = 1 WHERE uname = 'DEA-INV.DB'",
       "is not the stored table's primary key"},
  };
  // Every lie gets a fresh schema, so that one falsified catalog cannot be what refuses the next
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lie);
    pgtest::Scratch lying;
    {
      // The store lives just inside this block: the catalog is falsified after it has closed, and
      // the lie has to be found by a new opening.
      host::Error e;
      auto s = host::openPgStore(lying.conninfo(), e);
      ASSERT_TRUE(s) << e.text;
      create(*s, links);
      put(*s, "DEA-INV.DB", {"D1", "I1"});
      // The two links share their first field. Under the last lie, a key count of 1, the key D1
      // would name both of them, and a write meant for one record would hit two.
      put(*s, "DEA-INV.DB", {"D1", "I2"});
    }
    ASSERT_EQ(lying.exec(c.sql), "");
    host::Error e;
    EXPECT_FALSE(host::openPgStore(lying.conninfo(), e));
    EXPECT_NE(e.text.find("catalog does not describe its tables"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find(c.says), std::string::npos) << e.text;
    // Refusing to open must leave the stored records as they were: both links are still there.
    EXPECT_EQ(lying.exec("SELECT count(*) FROM \"DEA-INV.DB\""), "2");
  }
}

TEST_F(PgStoreTest, AWriteThatWouldTouchMoreThanItsRecordChangesNothing) {
  const TableDef links{"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {}};
  create(*a, links);
  for (const char* inv : {"I1", "I2", "I3"}) put(*a, "DEA-INV.DB", {"D1", inv});
  // Behind the open store's back, the links lose their primary key and a
  // record is there twice.
  ASSERT_EQ(db().exec("ALTER TABLE \"DEA-INV.DB\" DROP CONSTRAINT \"DEA-INV.DB_pkey\""), "");
  // The table now holds four rows, I1, I2 twice and I3. The key (D1, I2) matches two of them, so
  // the remove and the update that follow must both be undone, and the count must still be 4 after
  // them.
  ASSERT_EQ(db().exec("INSERT INTO \"DEA-INV.DB\" VALUES ('D1', 'I2')"), "");
  Status st = a->remove("DEA-INV.DB", {"D1", "I2"});
  EXPECT_EQ(st.error.code, err::StorageFailure);
  EXPECT_NE(st.error.text.find("would have changed 2 records; nothing was changed"), std::string::npos) << st.error.text;
  st = a->update("DEA-INV.DB", {"D1", "I2"}, {"D1", "I9"});
  EXPECT_NE(st.error.text.find("would have changed 2 records"), std::string::npos) << st.error.text;
  EXPECT_EQ(db().exec("SELECT count(*) FROM \"DEA-INV.DB\""), "4");
  // The check goes by the rows a write touches, not by the state of the table: (D1, I3) matches
  // one row, so its removal works although the primary key is gone, and 4 rows become 3.
  EXPECT_TRUE(a->remove("DEA-INV.DB", {"D1", "I3"}).ok()) << "a record that is there once goes";
  EXPECT_EQ(db().exec("SELECT count(*) FROM \"DEA-INV.DB\""), "3");
}

TEST_F(PgStoreTest, ACascadeThatFailsHalfWayChangesNothing) {
  create(*a, kDeals);
  // The last member makes Deal Index refer to DEALS.DB with a cascade, so removing deal D1 has to
  // remove its three links too, as part of one operation.
  create(*a, {"DEA-INV.DB",
              {{"Deal Index", FieldType::Alpha, 20}, {"Investor Index", FieldType::Alpha, 15}},
              2,
              {},
              {{"DEALS.DB", {"Deal Index"}, host::OnDelete::Cascade}}});
  put(*a, "DEALS.DB", {"D1", "Acme"});
  for (const char* inv : {"I1", "I2", "I3"}) put(*a, "DEA-INV.DB", {"D1", inv});
  // Another program's trigger refuses the delete of the second link, after
  // the first has gone: the transaction takes the first back.
  ASSERT_EQ(db().exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF OLD.\"Investor Index\" "
                      "= 'I2' THEN RAISE EXCEPTION 'refused'; END IF; RETURN OLD; END$$"),
            "");
  // A BEFORE DELETE row trigger lets a row go by returning it, which the function does for links
  // other than I2. For I2 it raises an error, which fails the whole statement and not just that
  // row.
  ASSERT_EQ(db().exec("CREATE TRIGGER refuse BEFORE DELETE ON \"DEA-INV.DB\" FOR EACH ROW EXECUTE FUNCTION refuse()"), "");
  Status st = a->remove("DEALS.DB", {"D1"});
  EXPECT_EQ(st.error.code, err::StorageFailure);
  EXPECT_NE(st.error.text.find("refused"), std::string::npos) << st.error.text;
  EXPECT_EQ(db().exec("SELECT count(*) FROM \"DEA-INV.DB\""), "3");
  EXPECT_EQ(db().exec("SELECT count(*) FROM \"DEALS.DB\""), "1");
  bool held = false;
  // Asked through b, since a's own locks would not count as another user's if a were asked. The
  // cascade had to reach I1 before it failed, so that is a record on which a lock could have
  // stayed.
  ASSERT_TRUE(b->lockedByOther("DEA-INV.DB", {"D1", "I1"}, held).ok());
  EXPECT_FALSE(held) << "no lock taken for the cascade is left behind";
}

// --- Locks: one record, one name, from every connection -----------------------

TEST_F(PgStoreTest, AKeyLocksTheSameWhateverKindOfValueNamesIt) {
  create(*a, kNextId);
  // The ID field is a LongInt, so 1, "1", 1.0 and true all name record 1, and the table's name
  // counts in any case. If the lock's name were built from the value as passed in, b would get a
  // second lock on the same record. The lock on 2 shows that b is kept from the record and not
  // from the table.
  ASSERT_TRUE(a->lock("NEXTID.DB", {Value(1)}).ok());
  EXPECT_EQ(b->lock("nextid.db", {Value("1")}).error.code, err::RecordLocked);
  EXPECT_EQ(b->lock("NEXTID.DB", {Value(1.0)}).error.code, err::RecordLocked);
  EXPECT_EQ(b->lock("NEXTID.DB", {Value(true)}).error.code, err::RecordLocked);
  EXPECT_TRUE(b->lock("NEXTID.DB", {Value(2)}).ok());
}

TEST_F(PgStoreTest, LocksOfAnotherSchemaAreAnotherDatabasesLocks) {
  create(*a, kDeals);
  pgtest::Scratch other;
  host::Error e;
  auto c = host::openPgStore(other.conninfo(), e);
  ASSERT_TRUE(c) << e.text;
  create(*c, kDeals);
  // PostgreSQL's advisory locks belong to the whole database and know nothing of schemas. The same
  // table name and key are used in both schemas here, so the two locks stay apart only if the
  // schema is part of what the lock is named by.
  ASSERT_TRUE(a->lock("DEALS.DB", {Value("D1")}).ok());
  EXPECT_TRUE(c->lock("DEALS.DB", {Value("D1")}).ok());
  EXPECT_TRUE(c->empty("DEALS.DB").ok());
  bool locked = true;
  ASSERT_TRUE(c->lockedByOther("DEALS.DB", {Value("D1")}, locked).ok());
  EXPECT_FALSE(locked);
}

TEST_F(PgStoreTest, AFailedLockLeavesNoHoldOfTheTableBehind) {
  create(*a, kDeals);
  ASSERT_TRUE(a->lock("DEALS.DB", {Value("D1")}).ok());
  // empty is refused while another user holds a record of the table. A refused lock attempt must
  // therefore give back whatever it took of the table on the way; if any of these three attempts
  // left something, a's empty below would fail.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b->lock("DEALS.DB", {Value("D1")}).error.code, err::RecordLocked);
  ASSERT_TRUE(a->unlock("DEALS.DB", {Value("D1")}).ok());
  EXPECT_TRUE(a->empty("DEALS.DB").ok()) << "b's refused attempts hold nothing";
}

TEST_F(PgStoreTest, AHeldRecordReadsAsItsHolderLastWroteIt) {
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  // Gives the second field as text, or "none" when no record has that key, so one comparison
  // checks both presence and value.
  auto read = [&](Store& s, double id) {
    Row row;
    bool found = false;
    EXPECT_TRUE(s.get("NEXTID.DB", {Value(id)}, row, found).ok());
    return found ? row[1].toString() : "none";
  };
  ASSERT_TRUE(a->lock("NEXTID.DB", {Value(1)}).ok());
  EXPECT_EQ(read(*a, 1), "41");
  ASSERT_TRUE(a->update("NEXTID.DB", {Value(1)}, {Value(1), Value(42)}).ok());
  EXPECT_EQ(read(*a, 1), "42");
  EXPECT_EQ(read(*b, 1), "42");
  // This update changes the key as well: the lock is on key 1, while the record is now found under
  // key 2. A holder's read of 1 must not go on showing the row it last saw there.
  ASSERT_TRUE(a->update("NEXTID.DB", {Value(1)}, {Value(2), Value(43)}).ok());
  EXPECT_EQ(read(*a, 1), "none") << "moved to another key";
  EXPECT_EQ(read(*a, 2), "43");

  ASSERT_TRUE(a->lock("NEXTID.DB", {Value(7)}).ok());
  EXPECT_EQ(read(*a, 7), "none") << "a held key with no record";
  // A lock may be taken on a key that has no record yet. The insert and the remove under that lock
  // must each show in the holder's next read, so neither "none" nor "1" may be remembered from
  // before.
  put(*a, "NEXTID.DB", {Value(7), Value(1)});
  EXPECT_EQ(read(*a, 7), "1");
  ASSERT_TRUE(a->remove("NEXTID.DB", {Value(7)}).ok());
  EXPECT_EQ(read(*a, 7), "none");
  ASSERT_TRUE(a->lock("NEXTID.DB", {Value(2)}).ok());
  ASSERT_TRUE(a->empty("NEXTID.DB").ok());
  EXPECT_EQ(read(*a, 2), "none") << "emptied by its holder";
}

TEST_F(PgStoreTest, FieldsMayBearTheNamesTheEngineUsesInItsStatements) {
  // The key is made of the fields ok and t; g is field 2 and w field 3. If such a name clashed
  // with one in the engine's SQL, a statement could fail or read the wrong thing, so the test goes
  // through lock, get, update, locate and remove, not just one of them.
  const TableDef def{"OK.DB", {{"ok", FieldType::Alpha, 5}, {"t", FieldType::Alpha, 5}, {"g", FieldType::Number, 0}, {"w", FieldType::Number, 0}}, 2, {"g"}};
  create(*a, def);
  const Key k{Value("a"), Value("b")};
  put(*a, "OK.DB", {Value("a"), Value("b"), Value(1), Value(2)});
  ASSERT_TRUE(a->lock("OK.DB", k).ok());
  Row row;
  bool found = false;
  ASSERT_TRUE(a->get("OK.DB", k, row, found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(b->update("OK.DB", k, {Value("a"), Value("b"), Value(3), Value(4)}).error.code, err::RecordLocked);
  ASSERT_TRUE(a->update("OK.DB", k, {Value("a"), Value("b"), Value(3), Value(4)}).ok());
  ASSERT_TRUE(b->locate("OK.DB", {}, "G", Value(3), row, found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(row[3], Value(4));
  ASSERT_TRUE(a->remove("OK.DB", k).ok());
}

// --- A write that lets its record go ---------------------------------------------

// updateAndUnlock: the write and the unlock go to the server together, and
// the unlock is done only once the write has committed.
TEST_F(PgStoreTest, AWriteThatLetsItsRecordGoIsStoredAndFreesTheRecord) {
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  // The out-parameter starts as the opposite of what is expected, here and in most of the tests
  // below, so a call that never sets it is caught.
  bool wrote = false;
  Status st = a->updateAndUnlock("NEXTID.DB", k, {Value(1), Value(42)}, wrote);
  ASSERT_TRUE(st.ok()) << st.error.text;
  EXPECT_TRUE(wrote);
  EXPECT_EQ(db().exec("SELECT \"Next ID\" FROM \"NEXTID.DB\""), "42");
  EXPECT_TRUE(b->lock("NEXTID.DB", k).ok()) << "the record was not let go";
  // b's lock shows that the server let the record go; this shows that a's own account of its holds
  // agrees. If a still counted one, it would believe it held a record that now belongs to b.
  EXPECT_EQ(a->unlock("NEXTID.DB", k).error.code, err::NotLocked) << "a hold was left";
}

TEST_F(PgStoreTest, AWriteThatLetsItsRecordGoKeepsTheLockWhenTheWriteIsRefused) {
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  // Plain SQL pays no heed to the record locks, so the row can vanish while a holds it. The write
  // then finds nothing to change, and the unlock sent along with it must not take effect.
  ASSERT_EQ(db().exec("DELETE FROM \"NEXTID.DB\""), "");  // behind the locks' back
  bool wrote = true;
  EXPECT_EQ(a->updateAndUnlock("NEXTID.DB", k, {Value(1), Value(42)}, wrote).error.code, err::NoRecord);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(b->lock("NEXTID.DB", k).error.code, err::RecordLocked) << "a refused write let the record go";
  EXPECT_TRUE(a->unlock("NEXTID.DB", k).ok());
}

TEST_F(PgStoreTest, AWriteThatLetsItsRecordGoGivesBackOneHold) {
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  // Locks by one user are counted: two holds here, one left after updateAndUnlock, none after the
  // unlock. b stays out until the count is zero.
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());  // two cursors of one session
  bool wrote = false;
  ASSERT_TRUE(a->updateAndUnlock("NEXTID.DB", k, {Value(1), Value(42)}, wrote).ok());
  EXPECT_EQ(b->lock("NEXTID.DB", k).error.code, err::RecordLocked) << "one hold is left";
  ASSERT_TRUE(a->unlock("NEXTID.DB", k).ok());
  EXPECT_TRUE(b->lock("NEXTID.DB", k).ok());
}

// --- Counting a record up in one step --------------------------------------------

// increment: lock, fresh read, write of the value + 1 and unlock as one
// statement; what it stored is committed and free for others when it returns.
TEST_F(PgStoreTest, IncrementCountsTheFieldUpWhereItsValueCanBeCountedOn) {
  create(*a, kNextId);
  const Key k{Value(1)};
  // NULL counts as 0, so the first number drawn is 1. The largest value that can be counted on is
  // 2^53 - 1 = 9007199254740991, which becomes 2^53. From 2^53 itself, adding 1 gives the same
  // double again, so the same number would be drawn twice; it is refused, as are fractions,
  // negative values, NaN and infinity.
  struct Case {
    const char* stored;  // the SQL value in "Next ID"
    bool counts;
    const char* after;  // "Next ID" afterwards
  } cases[] = {
      {"NULL", true, "1"},
      {"41", true, "42"},
      {"9007199254740991", true, "9.007199254740992e+15"},
      {"41.5", false, "41.5"},
      {"-1", false, "-1"},
      {"9007199254740992", false, "9.007199254740992e+15"},
      {"'NaN'", false, "NaN"},
      {"'Infinity'", false, "Infinity"},
  };
  put(*a, "NEXTID.DB", {Value(1), Value(0)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Set by plain SQL so that the stored value is exactly the one listed, whatever the store
    // itself would accept. The table has one record, so no WHERE is needed.
    ASSERT_EQ(db().exec(std::string("UPDATE \"NEXTID.DB\" SET \"Next ID\" = ") + c.stored), "");
    Row row;
    bool wrote = !c.counts;
    Status st = a->increment("NEXTID.DB", k, 1, row, wrote);
    EXPECT_EQ(st.ok(), c.counts) << st.error.text;
    EXPECT_EQ(wrote, c.counts);
    if (!c.counts) {
      EXPECT_EQ(st.error.code, err::BadValue);
    }
    EXPECT_EQ(db().exec("SELECT \"Next ID\" FROM \"NEXTID.DB\""), c.after);
    // The row is filled in on a refusal too: it then holds the record as read, so a caller can see
    // the value that could not be counted on.
    ASSERT_EQ(row.size(), 2u) << "the record as stored (or as read)";
    EXPECT_EQ(row[0], Value(1));
    // strtod also reads "NaN" and "Infinity". NaN is not equal even to itself, so that case needs
    // the isnan test beside the plain comparison.
    const double stored = std::strtod(c.after, nullptr);
    EXPECT_TRUE(row[1].toNumber() == stored || (std::isnan(stored) && std::isnan(row[1].toNumber())))
        << row[1].toString();
    EXPECT_TRUE(b->lock("NEXTID.DB", k).ok()) << "the record was left locked";
    // Without this unlock, a's increment in the next round would find the record held by b and be
    // refused.
    ASSERT_TRUE(b->unlock("NEXTID.DB", k).ok());
  }
  Row row;
  bool wrote = true;
  EXPECT_EQ(a->increment("NEXTID.DB", {Value(2)}, 1, row, wrote).error.code, err::NoRecord);
  EXPECT_FALSE(wrote);
}

// One user drawing from several counters: each draw counts up the field
// and table it names.
TEST_F(PgStoreTest, IncrementCountsUpTheFieldOfTheTableItNames) {
  create(*a, kNextId);
  create(*a, {"COUNTERS.DB", {{"ID", FieldType::LongInt, 0}, {"A", FieldType::Number, 0}, {"B", FieldType::Number, 0}}, 1, {}});
  put(*a, "NEXTID.DB", {Value(1), Value(10)});
  put(*a, "COUNTERS.DB", {Value(1), Value(20), Value(30)});
  struct Draw {
    // Field numbers count from 0, so in COUNTERS.DB 1 is A and 2 is B. The draws switch between
    // tables and fields and come back to earlier ones, so a statement kept from one draw and used
    // for another counter would show. NEXTID.DB goes 10, 11, 12; A goes 20, 21, 22; B goes 30, 31,
    // 32.
    const char* table;
    size_t field;
    double now;
  } draws[] = {{"NEXTID.DB", 1, 11}, {"COUNTERS.DB", 1, 21}, {"COUNTERS.DB", 2, 31},
               {"COUNTERS.DB", 2, 32}, {"NEXTID.DB", 1, 12}, {"COUNTERS.DB", 1, 22}};
  for (const Draw& d : draws) {
    Row row;
    bool wrote = false;
    Status st = a->increment(d.table, {Value(1)}, d.field, row, wrote);
    ASSERT_TRUE(st.ok()) << d.table << " " << d.field << ": " << st.error.text;
    EXPECT_EQ(row[d.field], Value(d.now)) << d.table << " " << d.field;
  }
  EXPECT_EQ(db().exec("SELECT \"Next ID\" FROM \"NEXTID.DB\""), "12");
  EXPECT_EQ(db().exec("SELECT \"A\" || ',' || \"B\" FROM \"COUNTERS.DB\""), "22,32");
}

TEST_F(PgStoreTest, IncrementOfAKeyThatNamesTwoRecordsChangesNothing) {
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  // Behind the open store's back, the table loses its primary key and the
  // record is there twice.
  ASSERT_EQ(db().exec("ALTER TABLE \"NEXTID.DB\" DROP CONSTRAINT \"NEXTID.DB_pkey\""), "");
  ASSERT_EQ(db().exec("INSERT INTO \"NEXTID.DB\" VALUES (1, 7)"), "");
  Row row;
  bool wrote = true;
  Status st = a->increment("NEXTID.DB", {Value(1)}, 1, row, wrote);
  EXPECT_EQ(st.error.code, err::StorageFailure);
  EXPECT_NE(st.error.text.find("would have changed more than one record; nothing was changed"), std::string::npos)
      << st.error.text;
  EXPECT_FALSE(wrote);
  // Both rows keep their values; had the write gone through, this would read "8,42". The ORDER BY
  // inside string_agg makes the text independent of the order in which the server reads the rows.
  EXPECT_EQ(db().exec("SELECT string_agg(\"Next ID\"::text, ',' ORDER BY \"Next ID\") FROM \"NEXTID.DB\""), "7,41");
}

TEST_F(PgStoreTest, IncrementOfARecordAnotherUserHoldsWaitsThenIsRefusedAndWritesNothing) {
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  ASSERT_TRUE(b->lock("NEXTID.DB", k).ok());
  Row row;
  bool wrote = true;
  const auto start = std::chrono::steady_clock::now();
  Status st = a->increment("NEXTID.DB", k, 1, row, wrote);
  EXPECT_GE(std::chrono::steady_clock::now() - start, host::RecordLocks::kHandOverWait) << "refused without waiting";
  EXPECT_EQ(st.error.code, err::RecordLocked) << st.error.text;
  EXPECT_FALSE(wrote);
  EXPECT_EQ(db().exec("SELECT \"Next ID\" FROM \"NEXTID.DB\""), "41");
  ASSERT_TRUE(b->unlock("NEXTID.DB", k).ok());
  // b has let its lock go, so the one thing that could still refuse this empty is something a's
  // failed draw left on the table.
  EXPECT_TRUE(b->empty("NEXTID.DB").ok()) << "the refused attempt left a lock behind";
}

TEST_F(PgStoreTest, ADrawInFlightHoldsUpALockOfItsRecordButNotTheNextDraw) {
  // The fixture's a has no application_name; this one can be found in pg_stat_activity. The
  // assignment closes the old connection.
  a = user("a");
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  // the record's lock as the server shows it while a holds the record
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  // pg_locks shows a 64-bit advisory key in two halves, the high one in classid and the low one in
  // objid, with objsubid 1 for the form that takes a single bigint. Shifting and joining them
  // gives the key back: classid 1 and objid 5 make 4294967301.
  const std::string id = db().exec(
      "SELECT (classid::bigint << 32) | objid::bigint FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1 "
      "AND pid = (SELECT pid FROM pg_stat_activity WHERE application_name = '" + appName("a") + "')");
  ASSERT_TRUE(a->unlock("NEXTID.DB", k).ok());
  ASSERT_NE(id, "");
  // another user's draw, between its update and its commit, holds what a draw holds of the record
  ASSERT_EQ(db().exec("BEGIN"), "");
  // A draw holds the record shared, so draws do not shut each other out, while a lock needs it
  // alone and must wait. The transaction form of the lock has no unlock: it ends with the COMMIT
  // below, as a real draw's does. The cast turns the function's void result into an empty text.
  ASSERT_EQ(db().exec("SELECT pg_advisory_xact_lock_shared(" + id + ")::text"), "");
  Row row;
  bool wrote = false;
  const auto start = std::chrono::steady_clock::now();
  Status st = b->increment("NEXTID.DB", k, 1, row, wrote);
  EXPECT_LT(std::chrono::steady_clock::now() - start, host::RecordLocks::kHandOverWait)
      << "the draw waited for the other draw's hold of the record";
  ASSERT_TRUE(st.ok()) << st.error.text;
  EXPECT_TRUE(wrote);
  EXPECT_EQ(row[1], Value(42));
  EXPECT_EQ(b->lock("NEXTID.DB", k).error.code, err::RecordLocked) << "a lock did not wait for the draw in flight";
  ASSERT_EQ(db().exec("COMMIT"), "");
  EXPECT_TRUE(b->lock("NEXTID.DB", k).ok()) << "the draw's commit let the record go";
}

TEST_F(PgStoreTest, ALockWaitsForADrawStillQueuedForTheRowAndReadsItsNumber) {
  a = user("a");
  b = user("b");
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  // another user's draw holds the row, between its update and its commit
  ASSERT_EQ(db().exec("BEGIN"), "");
  // The uncommitted update holds the row itself, not the record's advisory lock. b's draw
  // therefore gets as far as the row and queues there.
  ASSERT_EQ(db().exec("UPDATE \"NEXTID.DB\" SET \"Next ID\" = 42"), "");
  Row drawn;
  bool wrote = false;
  Status draw;
  std::thread drawing([&] { draw = b->increment("NEXTID.DB", k, 1, drawn, wrote); });
  // 5000 looks 200 µs apart give the draw at least a second to be seen waiting. The order matters:
  // a's lock is started after this, so that it meets a draw already in the queue, and the commit
  // comes after both have been looked for.
  const bool queued = seenWaiting("b", 5000);
  Status lock;
  std::thread locking([&] { lock = a->lock("NEXTID.DB", k); });
  const bool lockWaited = seenWaiting("a", 5000);
  // Must come before the joins, since the draw cannot finish until the row is free. The commit
  // leaves 42, b's draw makes it 43, and a's lock, granted after the draw, must read 43 and not
  // the 42 or 41 from before.
  ASSERT_EQ(db().exec("COMMIT"), "");
  drawing.join();
  locking.join();
  EXPECT_TRUE(queued) << "the draw did not wait for the row";
  EXPECT_TRUE(lockWaited) << "the lock went ahead of the draw queued for the row";
  ASSERT_TRUE(draw.ok()) << draw.error.text;
  EXPECT_TRUE(wrote);
  EXPECT_EQ(drawn[1], Value(43));
  ASSERT_TRUE(lock.ok()) << lock.error.text;
  Row held;
  bool found = false;
  ASSERT_TRUE(a->get("NEXTID.DB", k, held, found).ok());
  EXPECT_EQ(held[1], Value(43)) << "the lock's read missed the number drawn";
  EXPECT_TRUE(a->unlock("NEXTID.DB", k).ok());
}

TEST_F(PgStoreTest, IncrementOfARecordThisUserHoldsKeepsTheHoldAndShowsTheNewValue) {
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  Row row;
  bool found = false, wrote = false;
  // This read comes before the increment on purpose: a now knows the record with 41, and the read
  // after the draw must give 42 in place of it.
  ASSERT_TRUE(a->get("NEXTID.DB", k, row, found).ok());  // the held copy
  Status st = a->increment("NEXTID.DB", k, 1, row, wrote);
  ASSERT_TRUE(st.ok()) << st.error.text;
  EXPECT_EQ(row[1], Value(42));
  ASSERT_TRUE(a->get("NEXTID.DB", k, row, found).ok());
  EXPECT_EQ(row[1], Value(42)) << "the held record reads as before the write";
  EXPECT_EQ(b->lock("NEXTID.DB", k).error.code, err::RecordLocked) << "the hold went with the write";
  ASSERT_TRUE(a->unlock("NEXTID.DB", k).ok());
  EXPECT_TRUE(b->lock("NEXTID.DB", k).ok());
}

// --- A lost connection -----------------------------------------------------------

TEST_F(PgStoreTest, AWriteUnderALockLostWithTheConnectionIsRefused) {
  a = user("victim");
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  Row row;
  bool found = false;
  ASSERT_TRUE(a->get("NEXTID.DB", k, row, found).ok());

  // a's server process goes away (a cut network, a restarted server), and its lock with it
  EXPECT_EQ(db().exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" +
                      appName("victim") + "'"),
            "1");
  bool locked = true;
  // Terminating a backend merely signals it, so the lock may outlive the call for a moment. This
  // waits up to about 5 seconds (500 times 10 ms) for the lock to go before b takes the record.
  for (int i = 0; i < 500 && locked; ++i) {
    ASSERT_TRUE(b->lockedByOther("NEXTID.DB", k, locked).ok());
    if (locked) usleep(10000);
  }
  // another user draws 42 in the meantime
  ASSERT_TRUE(b->lock("NEXTID.DB", k).ok());
  ASSERT_TRUE(b->update("NEXTID.DB", k, {Value(1), Value(42)}).ok());
  ASSERT_TRUE(b->unlock("NEXTID.DB", k).ok());

  // a's own 42 must not overwrite it: neither on the broken connection nor after
  Status first = a->update("NEXTID.DB", k, {Value(1), Value(42)});
  EXPECT_EQ(first.error.code, err::StorageFailure) << first.error.text;
  EXPECT_NE(first.error.text.find("connection"), std::string::npos) << first.error.text;
  // Nobody holds the record now, as b has unlocked it. The refusal is about a's own lock, which
  // went with the connection: simply reconnecting and writing would store 42 a second time, and
  // the same number would have been given to two users. The same holds for the remove and the
  // increment.
  EXPECT_EQ(a->update("NEXTID.DB", k, {Value(1), Value(42)}).error.code, err::RecordLocked);
  EXPECT_EQ(a->remove("NEXTID.DB", k).error.code, err::RecordLocked);
  Row counted;
  bool wrote = true;
  EXPECT_EQ(a->increment("NEXTID.DB", k, 1, counted, wrote).error.code, err::RecordLocked);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(a->unlock("NEXTID.DB", k).error.code, err::NotLocked);

  // from then on a works again, under a new lock, and sees b's 42
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  // a read 41 before the connection broke. The new lock must bring a fresh read, b's 42, from
  // which the next number is 43.
  ASSERT_TRUE(a->get("NEXTID.DB", k, row, found).ok());
  EXPECT_EQ(row[1], Value(42));
  EXPECT_TRUE(a->update("NEXTID.DB", k, {Value(1), Value(43)}).ok());
  EXPECT_EQ(b->lock("NEXTID.DB", k).error.code, err::RecordLocked);
}

TEST_F(PgStoreTest, TheFirstLockAfterABrokenConnectionFailsAndTheNextReconnects) {
  a = user("victim");
  create(*a, kNextId);
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  EXPECT_EQ(db().exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" +
                      appName("victim") + "'"),
            "1");
  Status first = a->lock("NEXTID.DB", {Value(1)});
  // A lock that still succeeds means the backend has not ended yet: it is given back and tried
  // again after 10 ms, about a second in all. The attempt that meets the dead connection reports
  // the failure; the one after it is expected to succeed on a new connection.
  for (int i = 0; i < 100 && first.ok(); ++i) {  // the server may take a moment to end it
    ASSERT_TRUE(a->unlock("NEXTID.DB", {Value(1)}).ok());
    usleep(10000);
    first = a->lock("NEXTID.DB", {Value(1)});
  }
  EXPECT_EQ(first.error.code, err::StorageFailure) << first.error.text;
  ASSERT_TRUE(a->lock("NEXTID.DB", {Value(1)}).ok());
  Row row;
  bool found = false;
  ASSERT_TRUE(a->get("NEXTID.DB", {Value(1)}, row, found).ok());
  EXPECT_EQ(row[1], Value(41));
  // b's refusal shows that the lock a took after reconnecting is really held in the server and not
  // just noted by a.
  EXPECT_EQ(b->lock("NEXTID.DB", {Value(1)}).error.code, err::RecordLocked);
}

// --- Connection strings and secrets ----------------------------------------------

TEST(PgConnect, ErrorTextsNameTheDatabaseButNeverThePassword) {
  struct Case {
    const char* what;
    std::string conninfo;
    const char* target;  // what pgTarget shows
    const char* shown;   // a part of the error text
  };
  // The readable forms are shown as key=value parts without the password, the URI included. In the
  // last two the string cannot be split into parts, so there is no telling which piece is the
  // secret: the stray word is the password itself. Hence the fixed text, which repeats nothing of
  // the input.
  const Case cases[] = {
      {"key=value", "host=/nonexistent/deals port=5999 dbname=deals user=ann password=s3cr3t-pw",
       "host=/nonexistent/deals port=5999 dbname=deals user=ann", "host=/nonexistent/deals port=5999 dbname=deals user=ann"},
      {"URI", "postgresql://ann:s3cr3t-pw@/deals?host=/nonexistent/deals", "host=/nonexistent/deals dbname=deals user=ann",
       "host=/nonexistent/deals"},
      {"postgresql: prefix", "postgresql:host=/nonexistent/deals password=s3cr3t-pw dbname=deals",
       "host=/nonexistent/deals dbname=deals", "host=/nonexistent/deals"},
      {"an unterminated quote", "host=/nonexistent password='s3cr3t-pw", "(unreadable connection string)", "cannot be read"},
      {"a stray word", "host=/nonexistent s3cr3t-pw", "(unreadable connection string)", "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Error e;
    EXPECT_EQ(host::openPgStore(c.conninfo, e), nullptr);
    EXPECT_EQ(e.code, err::StorageFailure);
    EXPECT_NE(e.text.find(c.shown), std::string::npos) << e.text;
    // Looks for the first part of the password alone, so that a text that shows it cut short is
    // caught as well.
    EXPECT_EQ(e.text.find("s3cr3t"), std::string::npos) << e.text;
    EXPECT_EQ(host::pgTarget(c.conninfo), c.target);
  }
}

TEST_F(PgStoreTest, EveryFormOfConnectionStringOpensTheSameDatabase) {
  create(*a, kDeals);
  // The bare string and both prefixes go through openStore, not openPgStore, so this also checks
  // that each form is recognised as PostgreSQL. Finding the table that a created proves that the
  // same schema was opened.
  for (const std::string& form : {db().conninfo(), "postgresql:" + db().conninfo(), "postgres:" + db().conninfo()}) {
    SCOPED_TRACE(form);
    host::Error e;
    auto c = host::openStore(form, e);
    ASSERT_TRUE(c) << e.text;
    TableDef def;
    EXPECT_TRUE(c->describe("DEALS.DB", def).ok());
  }
}

}  // namespace
