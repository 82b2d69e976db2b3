// The PostgreSQL engine's own behaviour: its catalog shared between users,
// names that only ever reach SQL quoted, values of every field type, key
// order, record locks between connections, a lost connection, and error
// texts that never show a secret. (What every engine does is the
// conformance suite's business in tests/tables.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pg/pg_fixture.h"

namespace {

using host::Direction;
using host::FieldType;
using host::Key;
using host::Match;
using host::Row;
using host::Status;
using host::Store;
using host::TableDef;
using host::Value;
namespace err = host::err;

TableDef dealsDef(const std::string& name = "DEALS.DB") {
  return TableDef{name,
                  {{"Deal Index", FieldType::Alpha, 20},
                   {"Deal Name", FieldType::Alpha, 40},
                   {"Amount", FieldType::Number, 0},
                   {"Count", FieldType::LongInt, 0},
                   {"Closed", FieldType::Logical, 0},
                   {"Notes", FieldType::Memo, 0},
                   {"Logo", FieldType::Graphic, 0}},
                  1,
                  {"Deal Name"}};
}

TableDef linksDef() {
  return TableDef{"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 20}, {"Investor Index", FieldType::Alpha, 20}, {"Share", FieldType::Number, 0}}, 2, {}};
}

Row deal(const std::string& key, const std::string& name = "", double amount = 0) {
  return Row{Value(key), name.empty() ? Value() : Value(name), Value(amount), Value(1), Value(false), Value(), Value()};
}

std::vector<std::string> keysOf(const std::vector<Row>& rows, size_t field = 0) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r[field].toString());
  return out;
}

class PgStoreTest : public pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped()) return;
    a = user();
    b = user();
    ASSERT_TRUE(a && b);
  }
  void createDeals() { ASSERT_TRUE(a->create(dealsDef()).ok()); }
  void createLinks() { ASSERT_TRUE(a->create(linksDef()).ok()); }
  void put(Store& s, const std::string& table, const Row& row) {
    Status st = s.insert(table, row);
    ASSERT_TRUE(st.ok()) << st.error.text;
  }
  std::vector<Row> scanAll(Store& s, const std::string& table, Direction dir = Direction::Forward) {
    std::vector<Row> rows;
    EXPECT_TRUE(s.scan(table, {}, {}, false, dir, 0, rows).ok());
    return rows;
  }

  std::unique_ptr<Store> a, b;
};

// --- The catalog ---------------------------------------------------------

TEST_F(PgStoreTest, ATableOneUserCreatesIsSeenByAnotherInAnyCase) {
  createDeals();
  TableDef seen;
  ASSERT_TRUE(b->describe("deals.db", seen).ok());
  TableDef want = dealsDef();
  EXPECT_EQ(seen.name, "DEALS.DB");
  EXPECT_EQ(seen.keyCount, want.keyCount);
  EXPECT_EQ(seen.indexes, want.indexes);
  ASSERT_EQ(seen.fields.size(), want.fields.size());
  for (size_t i = 0; i < want.fields.size(); ++i) {
    EXPECT_EQ(seen.fields[i].name, want.fields[i].name);
    EXPECT_EQ(seen.fields[i].type, want.fields[i].type);
    EXPECT_EQ(seen.fields[i].size, want.fields[i].size);
  }
}

TEST_F(PgStoreTest, CreatingATableThatExistsFailsForEveryUser) {
  createDeals();
  EXPECT_FALSE(a->create(dealsDef()).ok());
  EXPECT_FALSE(b->create(dealsDef("Deals.db")).ok());
  put(*a, "DEALS.DB", deal("D1"));  // the first table is untouched
  EXPECT_EQ(scanAll(*b, "deals.DB").size(), 1u);
}

TEST_F(PgStoreTest, ABadDefinitionCreatesNothing) {
  struct Case { const char* what; TableDef def; };
  const Case cases[] = {
      {"no fields", TableDef{"T.DB", {}, 1, {}}},
      {"key longer than the fields", TableDef{"T.DB", {{"A", FieldType::Alpha, 5}}, 2, {}}},
      {"no key", TableDef{"T.DB", {{"A", FieldType::Alpha, 5}}, 0, {}}},
      {"a field twice", TableDef{"T.DB", {{"A", FieldType::Alpha, 5}, {"a", FieldType::Number, 0}}, 1, {}}},
      {"an index on no field", TableDef{"T.DB", {{"A", FieldType::Alpha, 5}}, 1, {"B"}}},
      {"a name too long", TableDef{std::string(64, 'T'), {{"A", FieldType::Alpha, 5}}, 1, {}}},
      {"the catalog's name", TableDef{"deals_catalog", {{"A", FieldType::Alpha, 5}}, 1, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(a->create(c.def).ok());
    TableDef seen;
    if (c.def.name == "T.DB") {
      EXPECT_EQ(b->describe("T.DB", seen).error.code, err::TableNotFound);
    }
  }
}

TEST_F(PgStoreTest, NamesThatWouldBeSqlIfSplicedAreOnlyUnknownNames) {
  createDeals();
  put(*a, "DEALS.DB", deal("D1"));
  const std::string evil = "DEALS.DB\"; DROP TABLE \"DEALS.DB\"; --";
  std::vector<Row> rows;
  Row row;
  bool found = false, empty = false;
  TableDef def;
  EXPECT_EQ(a->describe(evil, def).error.code, err::TableNotFound);
  EXPECT_EQ(a->scan(evil, {}, {}, false, Direction::Forward, 5, rows).error.code, err::TableNotFound);
  EXPECT_EQ(a->get(evil, {Value("D1")}, row, found).error.code, err::TableNotFound);
  EXPECT_EQ(a->isEmpty(evil, empty).error.code, err::TableNotFound);
  EXPECT_EQ(a->empty(evil).error.code, err::TableNotFound);
  EXPECT_EQ(a->lock(evil, {Value("D1")}).error.code, err::TableNotFound);
  Match m{{"Deal Name\" = '' OR 1=1; --"}, {Value("x")}};
  EXPECT_EQ(a->scan("DEALS.DB", m, {}, false, Direction::Forward, 5, rows).error.code, err::FieldNotFound);
  EXPECT_EQ(a->locate("DEALS.DB", {}, "Amount\"; DELETE FROM \"DEALS.DB\"; --", Value(1), row, found).error.code,
            err::FieldNotFound);
  EXPECT_EQ(scanAll(*b, "DEALS.DB").size(), 1u);
}

TEST_F(PgStoreTest, NamesWithQuotesAreKeptLiterally) {
  TableDef def{"O'Brien \"Quoted\".DB", {{"Key \"K\"", FieldType::Alpha, 10}, {"It's", FieldType::Number, 0}}, 1, {"it's"}};
  ASSERT_TRUE(a->create(def).ok());
  put(*a, "o'brien \"quoted\".db", {Value("k"), Value(7)});
  Row row;
  bool found = false;
  ASSERT_TRUE(b->locate("O'BRIEN \"QUOTED\".DB", {}, "IT'S", Value(7), row, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row[0], Value("k"));
}

// --- Values ----------------------------------------------------------------

struct ValueCase {
  const char* what;
  FieldType type;
  Value in;
  Value out;
};

TEST_F(PgStoreTest, EveryFieldTypeKeepsItsValues) {
  const std::string bytes("\0\x01\xff\x7f" "end", 7);
  const std::string memo(100000, 'm');
  const ValueCase cases[] = {
      {"text with quotes and backslashes", FieldType::Alpha, Value("it's \"x\" \\ done"), Value("it's \"x\" \\ done")},
      {"unicode text", FieldType::Alpha, Value("Zoë — 東京"), Value("Zoë — 東京")},
      {"empty text stays empty", FieldType::Alpha, Value(""), Value("")},
      {"blank stays blank", FieldType::Alpha, Value(), Value()},
      {"a fraction exactly", FieldType::Number, Value(0.1), Value(0.1)},
      {"a large number", FieldType::Number, Value(1e300), Value(1e300)},
      {"numeric text", FieldType::Number, Value("12.5"), Value(12.5)},
      {"blank number", FieldType::Number, Value(), Value()},
      {"smallest long integer", FieldType::LongInt, Value(-2147483648.0), Value(-2147483648.0)},
      {"largest long integer", FieldType::LongInt, Value(2147483647.0), Value(2147483647.0)},
      {"true", FieldType::Logical, Value(true), Value(true)},
      {"false", FieldType::Logical, Value(false), Value(false)},
      {"a long memo", FieldType::Memo, Value(memo), Value(memo)},
      {"formatted memo", FieldType::FmtMemo, Value("{\\b bold}"), Value("{\\b bold}")},
      {"graphic bytes with NUL", FieldType::Graphic, Value(bytes), Value(bytes)},
      {"OLE bytes", FieldType::OLE, Value(bytes), Value(bytes)},
  };
  int n = 0;
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string table = "V" + std::to_string(++n) + ".DB";
    ASSERT_TRUE(a->create(TableDef{table, {{"K", FieldType::LongInt, 0}, {"V", c.type, 0}}, 1, {}}).ok());
    put(*a, table, {Value(1), c.in});
    Row row;
    bool found = false;
    ASSERT_TRUE(b->get(table, {Value(1)}, row, found).ok());
    ASSERT_TRUE(found);
    EXPECT_EQ(row[1], c.out);
  }
}

TEST_F(PgStoreTest, AValueThatDoesNotFitItsFieldIsRefused) {
  ASSERT_TRUE(a->create(TableDef{"N.DB", {{"K", FieldType::LongInt, 0}, {"N", FieldType::Number, 0}}, 1, {}}).ok());
  struct Case { const char* what; Row row; };
  const Case cases[] = {
      {"a fraction as a long integer", {Value(2.5), Value(1)}},
      {"past the long integer range", {Value(2147483648.0), Value(1)}},
      {"text that is no number", {Value(1), Value("twelve")}},
      {"too few fields", {Value(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(a->insert("N.DB", c.row).error.code, err::BadValue);
  }
  bool empty = false;
  ASSERT_TRUE(b->isEmpty("N.DB", empty).ok());
  EXPECT_TRUE(empty);
}

// --- Key order and keyset scans -------------------------------------------

TEST_F(PgStoreTest, KeysSortByTheirBytesWhateverTheServersLocale) {
  createDeals();
  for (const char* k : {"b", "a", "_", "Z", "B", "10", "9"}) put(*a, "DEALS.DB", deal(k));
  EXPECT_EQ(keysOf(scanAll(*b, "DEALS.DB")), (std::vector<std::string>{"10", "9", "B", "Z", "_", "a", "b"}));
  EXPECT_EQ(keysOf(scanAll(*b, "DEALS.DB", Direction::Backward)),
            (std::vector<std::string>{"b", "a", "_", "Z", "B", "9", "10"}));
}

TEST_F(PgStoreTest, ScansWalkACompositeKeyInWindows) {
  createLinks();
  for (const char* d : {"D1", "D2", "D3"})
    for (const char* i : {"I1", "I2", "I3"}) put(*a, "DEA-INV.DB", {Value(d), Value(i), Value(1)});
  auto pairs = [](const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r[0].toString() + "/" + r[1].toString());
    return out;
  };
  struct Case {
    const char* what;
    Match match;
    Key from;
    bool inclusive;
    Direction dir;
    int limit;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"first window", {}, {}, false, Direction::Forward, 2, {"D1/I1", "D1/I2"}},
      {"after a key, across the first field", {}, {Value("D1"), Value("I3")}, false, Direction::Forward, 2, {"D2/I1", "D2/I2"}},
      {"at a key", {}, {Value("D2"), Value("I2")}, true, Direction::Forward, 2, {"D2/I2", "D2/I3"}},
      {"before a key", {}, {Value("D2"), Value("I1")}, false, Direction::Backward, 2, {"D1/I3", "D1/I2"}},
      {"last window", {}, {}, false, Direction::Backward, 2, {"D3/I3", "D3/I2"}},
      {"within one deal", {{"deal index"}, {Value("D2")}}, {}, false, Direction::Forward, 5, {"D2/I1", "D2/I2", "D2/I3"}},
      {"within one deal, after a key", {{"Deal Index"}, {Value("D2")}}, {Value("D2"), Value("I1")}, false, Direction::Forward, 5, {"D2/I2", "D2/I3"}},
      {"within one deal, backward from its end", {{"Deal Index"}, {Value("D2")}}, {}, false, Direction::Backward, 1, {"D2/I3"}},
      {"a deal with no links", {{"Deal Index"}, {Value("D9")}}, {}, false, Direction::Forward, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Row> rows;
    Status s = b->scan("dea-inv.db", c.match, c.from, c.inclusive, c.dir, c.limit, rows);
    ASSERT_TRUE(s.ok()) << s.error.text;
    EXPECT_EQ(pairs(rows), c.want);
  }
}

TEST_F(PgStoreTest, LocateFindsTheFirstRecordInKeyOrder) {
  createDeals();
  put(*a, "DEALS.DB", deal("D3", "Acme", 1));
  put(*a, "DEALS.DB", deal("D1", "Acme", 2));
  put(*a, "DEALS.DB", deal("D2", "Other", 3));
  Row row;
  bool found = false;
  ASSERT_TRUE(b->locate("DEALS.DB", {}, "deal name", Value("Acme"), row, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row[0], Value("D1"));
  ASSERT_TRUE(b->locate("DEALS.DB", {}, "Amount", Value(3), row, found).ok());  // a field with no index
  ASSERT_TRUE(found);
  EXPECT_EQ(row[0], Value("D2"));
  ASSERT_TRUE(b->locate("DEALS.DB", {}, "Deal Name", Value("acme"), row, found).ok());
  EXPECT_FALSE(found);
}

// --- Writes ----------------------------------------------------------------

TEST_F(PgStoreTest, AKeyTakenByAnotherUserIsAKeyViolation) {
  createDeals();
  put(*a, "DEALS.DB", deal("D1"));
  put(*a, "DEALS.DB", deal("D2"));
  EXPECT_EQ(b->insert("DEALS.DB", deal("D1", "again")).error.code, err::KeyViolation);
  EXPECT_EQ(b->update("DEALS.DB", {Value("D2")}, deal("D1", "moved")).error.code, err::KeyViolation);
  EXPECT_EQ(keysOf(scanAll(*a, "DEALS.DB")), (std::vector<std::string>{"D1", "D2"}));
  EXPECT_EQ(scanAll(*a, "DEALS.DB")[0][1], Value());
}

TEST_F(PgStoreTest, WritesOfAVanishedRecordAreNoRecord) {
  createDeals();
  EXPECT_EQ(a->update("DEALS.DB", {Value("gone")}, deal("gone")).error.code, err::NoRecord);
  EXPECT_EQ(a->remove("DEALS.DB", {Value("gone")}).error.code, err::NoRecord);
}

TEST_F(PgStoreTest, UpdateMayMoveARecordToANewKey) {
  createDeals();
  put(*a, "DEALS.DB", deal("D1", "Acme"));
  ASSERT_TRUE(a->update("DEALS.DB", {Value("D1")}, deal("D9", "Acme")).ok());
  EXPECT_EQ(keysOf(scanAll(*b, "DEALS.DB")), (std::vector<std::string>{"D9"}));
}

TEST_F(PgStoreTest, EmptyRemovesEveryRecordForEveryUser) {
  createDeals();
  for (const char* k : {"D1", "D2", "D3"}) put(*a, "DEALS.DB", deal(k));
  bool empty = true;
  ASSERT_TRUE(b->isEmpty("DEALS.DB", empty).ok());
  EXPECT_FALSE(empty);
  ASSERT_TRUE(a->empty("DEALS.DB").ok());
  ASSERT_TRUE(b->isEmpty("DEALS.DB", empty).ok());
  EXPECT_TRUE(empty);
}

// --- Record locks between connections ---------------------------------------

TEST_F(PgStoreTest, ALockRefusesEveryOtherUserUntilItIsReleased) {
  createDeals();
  put(*a, "DEALS.DB", deal("D1"));
  const Key d1{Value("D1")};
  ASSERT_TRUE(a->lock("DEALS.DB", d1).ok());
  ASSERT_TRUE(a->lock("deals.db", d1).ok()) << "a second lock by the holder succeeds";
  EXPECT_EQ(b->lock("DEALS.DB", d1).error.code, err::RecordLocked);
  bool locked = false;
  ASSERT_TRUE(b->lockedByOther("DEALS.DB", d1, locked).ok());
  EXPECT_TRUE(locked);
  ASSERT_TRUE(a->lockedByOther("DEALS.DB", d1, locked).ok());
  EXPECT_FALSE(locked) << "the holder is not another user";
  EXPECT_EQ(b->update("DEALS.DB", d1, deal("D1", "b's")).error.code, err::RecordLocked);
  EXPECT_EQ(b->remove("DEALS.DB", d1).error.code, err::RecordLocked);
  EXPECT_TRUE(a->update("DEALS.DB", d1, deal("D1", "a's")).ok());

  ASSERT_TRUE(a->unlock("DEALS.DB", d1).ok()) << "one unlock releases however often it was locked";
  ASSERT_TRUE(b->lockedByOther("DEALS.DB", d1, locked).ok());
  EXPECT_FALSE(locked);
  EXPECT_TRUE(b->lock("DEALS.DB", d1).ok());
  EXPECT_EQ(a->unlock("DEALS.DB", d1).error.code, err::NotLocked);
  EXPECT_EQ(a->lock("DEALS.DB", d1).error.code, err::RecordLocked);
}

TEST_F(PgStoreTest, ALockNamesOneRecordOfOneTable) {
  createDeals();
  ASSERT_TRUE(a->create(dealsDef("OTHER.DB")).ok());
  ASSERT_TRUE(a->lock("DEALS.DB", {Value("D1")}).ok());
  EXPECT_TRUE(b->lock("DEALS.DB", {Value("D2")}).ok());
  EXPECT_TRUE(b->lock("OTHER.DB", {Value("D1")}).ok());
}

TEST_F(PgStoreTest, AKeyLocksTheSameWhateverKindOfValueNamesIt) {
  ASSERT_TRUE(a->create(TableDef{"NEXTID.DB", {{"ID", FieldType::LongInt, 0}, {"Next ID", FieldType::Number, 0}}, 1, {}}).ok());
  ASSERT_TRUE(a->lock("NEXTID.DB", {Value(1)}).ok());
  EXPECT_EQ(b->lock("NEXTID.DB", {Value("1")}).error.code, err::RecordLocked);
  EXPECT_EQ(b->lock("NEXTID.DB", {Value(1.0)}).error.code, err::RecordLocked);
}

TEST_F(PgStoreTest, ClosingAConnectionReleasesItsLocks) {
  createDeals();
  ASSERT_TRUE(a->lock("DEALS.DB", {Value("D1")}).ok());
  a.reset();
  EXPECT_TRUE(b->lock("DEALS.DB", {Value("D1")}).ok());
}

TEST_F(PgStoreTest, LocksOfAnotherSchemaAreAnotherDatabasesLocks) {
  createDeals();
  pgtest::Scratch other;
  host::Error e;
  auto c = host::openPgStore(other.conninfo(), e);
  ASSERT_TRUE(c) << e.text;
  ASSERT_TRUE(c->create(dealsDef()).ok());
  ASSERT_TRUE(a->lock("DEALS.DB", {Value("D1")}).ok());
  EXPECT_TRUE(c->lock("DEALS.DB", {Value("D1")}).ok());
  TableDef def;
  EXPECT_TRUE(c->describe("DEALS.DB", def).ok());
  c.reset();
}

// --- A lost connection -------------------------------------------------------

TEST_F(PgStoreTest, AWriteUnderALockLostWithTheConnectionIsRefused) {
  a = user("victim");
  ASSERT_TRUE(a->create(TableDef{"NEXTID.DB", {{"ID", FieldType::LongInt, 0}, {"Next ID", FieldType::Number, 0}}, 1, {}}).ok());
  put(*a, "NEXTID.DB", {Value(1), Value(41)});
  const Key k{Value(1)};
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  Row row;
  bool found = false;
  ASSERT_TRUE(a->get("NEXTID.DB", k, row, found).ok());

  // a's server process goes away (a network cut, a restarted server): its lock goes with it.
  EXPECT_EQ(db().exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" +
                      appName("victim") + "'"),
            "1");
  // another user draws 42 in the meantime
  bool locked = true;
  for (int i = 0; i < 200 && locked; ++i) {
    ASSERT_TRUE(b->lockedByOther("NEXTID.DB", k, locked).ok());
    if (locked) usleep(10000);
  }
  ASSERT_TRUE(b->lock("NEXTID.DB", k).ok());
  ASSERT_TRUE(b->update("NEXTID.DB", k, {Value(1), Value(42)}).ok());
  ASSERT_TRUE(b->unlock("NEXTID.DB", k).ok());

  // a's own 42 must not overwrite it
  Status first = a->update("NEXTID.DB", k, {Value(1), Value(42)});
  EXPECT_FALSE(first.ok());
  EXPECT_EQ(first.error.code, err::StorageFailure);
  Status again = a->update("NEXTID.DB", k, {Value(1), Value(42)});
  EXPECT_EQ(again.error.code, err::RecordLocked);
  EXPECT_EQ(a->unlock("NEXTID.DB", k).error.code, err::NotLocked);

  // and a works again from there on, under a new lock
  ASSERT_TRUE(a->lock("NEXTID.DB", k).ok());
  ASSERT_TRUE(a->get("NEXTID.DB", k, row, found).ok());
  EXPECT_EQ(row[1], Value(42));
  EXPECT_TRUE(a->update("NEXTID.DB", k, {Value(1), Value(43)}).ok());
}

// --- Connection strings and secrets ----------------------------------------

TEST(PgConnect, ErrorTextsNameTheDatabaseButNeverThePassword) {
  struct Case { const char* what; std::string conninfo; const char* target; const char* shown; };
  const Case cases[] = {
      {"key=value", "host=/nonexistent/deals port=5999 dbname=deals user=ann password=s3cr3t-pw",
       "host=/nonexistent/deals port=5999 dbname=deals user=ann", "host=/nonexistent/deals port=5999 dbname=deals user=ann"},
      {"URI", "postgresql://ann:s3cr3t-pw@/deals?host=/nonexistent/deals", "host=/nonexistent/deals dbname=deals user=ann",
       "host=/nonexistent/deals"},
      {"postgresql: prefix", "postgresql:host=/nonexistent/deals password=s3cr3t-pw dbname=deals",
       "host=/nonexistent/deals dbname=deals", "host=/nonexistent/deals"},
      {"unterminated quote", "host=/nonexistent password='s3cr3t-pw", "(unreadable connection string)", "cannot be read"},
      {"a stray word", "host=/nonexistent s3cr3t-pw", "(unreadable connection string)", "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Error e;
    EXPECT_EQ(host::openPgStore(c.conninfo, e), nullptr);
    EXPECT_EQ(e.code, err::StorageFailure);
    EXPECT_NE(e.text.find(c.shown), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("s3cr3t"), std::string::npos) << e.text;
    EXPECT_EQ(host::pgTarget(c.conninfo), c.target);
  }
}

TEST_F(PgStoreTest, APostgresqlPrefixedStringOpensTheSameDatabase) {
  createDeals();
  host::Error e;
  auto c = host::openPgStore("postgresql:" + db().conninfo(), e);
  ASSERT_TRUE(c) << e.text;
  TableDef def;
  EXPECT_TRUE(c->describe("DEALS.DB", def).ok());
}

}  // namespace
