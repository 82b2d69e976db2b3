// The table contract, on every engine: definitions, keyed reads, writes,
// errors, and record locks between two users of one database.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/store/schema.h"
#include "host/store/store.h"
#include "tests/support/engines.h"

using namespace host;

namespace {

// The values of one field down the rows, as text and in row order, so a result can be compared
// with a plain list. A row too short for `field` throws from at() and fails the test.
std::vector<std::string> column(const std::vector<Row>& rows, size_t field) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.at(field).toString());
  return out;
}

// Two tables in one database, made anew for each test and engine: deals has a key of one field,
// links a key of two, which is what the tests on key order, ranges and half keys need. Table names
// come from db.table, so a test uses the members deals and links, not the literal names.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // ann is opened by its member initializer, before SetUp runs; a store that did not open stops
    // here and not at a null pointer below.
    ASSERT_TRUE(ann);
    deals = db.table("DEALS.DB");
    links = db.table("DEA-INV.DB");
    // The key is the first keyCount fields, here "Deal Index" alone; the index is on a field
    // outside the key.
    TableDef d{deals,
               {{"Deal Index", FieldType::Alpha, 15}, {"Amount", FieldType::Number}, {"Dealname", FieldType::Alpha, 40}},
               1,
               {"Dealname"}};
    ASSERT_TRUE(ann->create(d).ok());
    // Here the key is both index fields together, so one deal may have many investors. The index
    // is on the second key field alone, whose values are not in key order by themselves.
    TableDef l{links, {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}, {"Share", FieldType::Number}}, 2, {"Investor Index"}};
    ASSERT_TRUE(ann->create(l).ok());
  }
  // Runs after the test body but before the members are destroyed, so ann is still open here
  // unless the test has reset it.
  void TearDown() override { db.expectSound(); }

  // An insert that has to succeed. The ASSERT leaves only this helper, not the test that called
  // it, so after a failure the test still runs on.
  void put(const std::string& table, Row row) {
    Status st = ann->insert(table, row);
    ASSERT_TRUE(st.ok()) << st.error.text;
  }
  // Every link made here has a Share of 1.0, so a test that needs another share puts its own row,
  // as the locate on 0.5 does.
  void putLinks(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    for (auto& [d, i] : pairs) put(links, {d, i, 1.0});
  }
  // A read through ann that has to succeed; by default the whole table, forward from its start.
  // The limit of 100 is well above the rows these tests store, so a result is cut short only where
  // a test gives a smaller limit. A failed read is recorded and the test goes on.
  std::vector<Row> scan(const std::string& table, const Match& m = {}, const Key& from = {}, bool inclusive = true,
                        Direction dir = Direction::Forward, int limit = 100) {
    std::vector<Row> rows;
    Status st = ann->scan(table, m, from, inclusive, dir, limit, rows);
    EXPECT_TRUE(st.ok()) << st.error.text;
    return rows;
  }
  // The first two fields of each row on one line, as "D1/I1 D1/I2", so that one comparison checks
  // which rows came, how many and in what order. No rows give "". Rows need at least two fields,
  // since [] does not check.
  std::string pairs(const std::vector<Row>& rows) {
    std::string s;
    for (const Row& r : rows) s += (s.empty() ? "" : " ") + r[0].toString() + "/" + r[1].toString();
    return s;
  }

  // The order of these members matters: db has to be built before ann is opened from it, and as
  // members are destroyed in reverse, ann closes before db goes.
  testsupport::EngineDb db{GetParam()};
  std::unique_ptr<Store> ann = db.open();
  std::string deals, links;
};

// --- describe / create ----------------------------------------------------

TEST_P(StoreTest, DescribeGivesTheDefinitionAsCreatedWhateverTheCase) {
  TableDef def;
  // Asked for in lower case, yet the name given back is the one the table was created with: lookup
  // ignores case, the stored spelling is kept.
  ASSERT_TRUE(ann->describe(lower(links), def).ok());
  EXPECT_EQ(def.name, links);
  ASSERT_EQ(def.fields.size(), 3u);
  EXPECT_EQ(def.fields[1].name, "Investor Index");
  EXPECT_EQ(def.fields[1].type, FieldType::Alpha);
  EXPECT_EQ(def.fields[1].size, 15);
  EXPECT_EQ(def.fields[2].type, FieldType::Number);
  EXPECT_EQ(def.keyCount, 2);
  EXPECT_EQ(def.indexes, std::vector<std::string>{"Investor Index"});
}

TEST_P(StoreTest, TablesNamesEveryTableAsCreatedAndOnesMadeByAnotherUser) {
  auto bob = db.open();
  std::string later = db.table("Later.db");
  ASSERT_TRUE(bob->create({later, {{"Id", FieldType::LongInt}}, 1, {}}).ok());
  std::vector<std::string> names;
  ASSERT_TRUE(ann->tables(names).ok());
  // Looks for these three names and no more, so other tables in the list do not fail the test. The
  // third was made by bob after ann had opened her store.
  for (const std::string& t : {deals, links, later})
    EXPECT_NE(std::find(names.begin(), names.end(), t), names.end()) << t;
}

TEST_P(StoreTest, AnotherUserSeesANewTable) {
  auto bob = db.open();
  TableDef def;
  // bob reads one definition before the new table exists, so the second describe shows that what
  // his store has already read does not hide a table made later.
  ASSERT_TRUE(bob->describe(deals, def).ok());
  std::string extra = db.table("LATER.DB");
  ASSERT_TRUE(ann->create({extra, {{"Id", FieldType::LongInt}}, 1, {}}).ok());
  EXPECT_TRUE(bob->describe(extra, def).ok());
}

TEST_P(StoreTest, CreateFailsWhenTheTableExistsInAnyCase) {
  // The fields differ from those of deals, so it is the name alone, compared without case, that
  // makes this fail.
  Status st = ann->create({lower(deals), {{"X", FieldType::Alpha, 5}}, 1, {}});
  EXPECT_EQ(st.error.code, err::StorageFailure);
  EXPECT_NE(st.error.text.find("already exists"), std::string::npos) << st.error.text;
}

TEST_P(StoreTest, CreateRefusesDefinitionsThatCannotBeTables) {
  // Each definition has one fault. Most use the same name, A.DB, so that the describe after the
  // loop would find a table any of them had left behind. "X" and "x" count as one field, since
  // field names compare without case.
  struct Case {
    const char* why;
    TableDef def;
  } cases[] = {
      {"no fields", {db.table("A.DB"), {}, 1, {}}},
      {"no key", {db.table("A.DB"), {{"X", FieldType::Alpha, 5}}, 0, {}}},
      {"key longer than fields", {db.table("A.DB"), {{"X", FieldType::Alpha, 5}}, 2, {}}},
      {"same field twice", {db.table("A.DB"), {{"X", FieldType::Alpha, 5}, {"x", FieldType::Number}}, 1, {}}},
      {"alpha without size", {db.table("A.DB"), {{"X", FieldType::Alpha, 0}}, 1, {}}},
      {"index of no field", {db.table("A.DB"), {{"X", FieldType::Alpha, 5}}, 1, {"Y"}}},
      {"reserved name", {"__catalog", {{"X", FieldType::Alpha, 5}}, 1, {}}},
      {"control character", {db.table("A\n.DB"), {{"X", FieldType::Alpha, 5}}, 1, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ann->create(c.def).error.code, err::BadValue);
  }
  TableDef def;
  // A refusal has to come before anything is made: no table of that name, not even a partial one,
  // is there afterwards.
  EXPECT_EQ(ann->describe(db.table("A.DB"), def).error.code, err::TableNotFound);
}

TEST_P(StoreTest, AnUnknownTableFailsInEveryOperationNamingIt) {
  std::string none = db.table("NONE.DB");
  TableDef def;
  std::vector<Row> rows;
  Row row;
  bool flag = false;
  // The calls run while the list is built, in the order written, and are checked afterwards. row,
  // rows and flag only take answers that nobody looks at. The short keys and rows do not matter:
  // with no definition to hold them against, the missing table has to be the error.
  std::vector<std::pair<const char*, Status>> results = {
      {"describe", ann->describe(none, def)},
      {"scan", ann->scan(none, {}, {}, true, Direction::Forward, 5, rows)},
      {"locate", ann->locate(none, {}, "X", "a", row, flag)},
      {"get", ann->get(none, {"a"}, row, flag)},
      {"isEmpty", ann->isEmpty(none, flag)},
      {"insert", ann->insert(none, {"a"})},
      {"update", ann->update(none, {"a"}, {"b"})},
      {"remove", ann->remove(none, {"a"})},
      {"empty", ann->empty(none)},
      {"lock", ann->lock(none, {"a"})},
      {"unlock", ann->unlock(none, {"a"})},
      {"lockedByOther", ann->lockedByOther(none, {"a"}, flag)},
  };
  for (auto& [op, st] : results) {
    SCOPED_TRACE(op);
    EXPECT_EQ(st.error.code, err::TableNotFound);
    EXPECT_NE(st.error.text.find(none), std::string::npos) << st.error.text;
  }
}

TEST_P(StoreTest, NamesThatWouldBeSqlIfSplicedAreJustUnknown) {
  put(deals, {"D1", 1.0, "First"});
  // The quote after x would close a quoted name in SQL, and the rest would drop deals. As a name
  // it is just one that no table has, so each call gives TableNotFound.
  const std::string evil = "x\"; DROP TABLE \"" + deals + "\"; --";
  TableDef def;
  EXPECT_EQ(ann->describe(evil, def).error.code, err::TableNotFound);
  std::vector<Row> rows;
  EXPECT_EQ(ann->scan(evil, {}, {}, true, Direction::Forward, 5, rows).error.code, err::TableNotFound);
  EXPECT_EQ(ann->insert(evil, {"a"}).error.code, err::TableNotFound);
  Row row;
  bool found = false;
  // Field names are held to the same rule: one that is not among the table's fields is refused
  // with FieldNotFound, both as the field to locate and as a field of a match.
  Status st = ann->locate(deals, {}, "Dealname\" = 'First' OR 1=1; --", "x", row, found);
  EXPECT_EQ(st.error.code, err::FieldNotFound);
  st = ann->scan(deals, {{"1=1) OR (\"Deal Index\""}, {"x"}}, {}, true, Direction::Forward, 5, rows);
  EXPECT_EQ(st.error.code, err::FieldNotFound);
  // deals still has its one row, so none of the text above ran as a statement.
  EXPECT_EQ(column(scan(deals), 2), std::vector<std::string>{"First"});
}

TEST_P(StoreTest, ValuesWithQuotesAndNamesWithQuotesAreKeptAsTheyAre) {
  // Both kinds of quote in the table name and double quotes in a field name; the key put below has
  // both kinds too, and the get has to find it by exactly that text.
  std::string odd = db.table("it's \"odd\".DB");
  ASSERT_TRUE(ann->create({odd, {{"Key \"K\"", FieldType::Alpha, 30}, {"Text", FieldType::Memo}}, 1, {}}).ok());
  put(odd, {"a'b\"c", "'); DELETE FROM x; --"});
  Row row;
  bool found = false;
  ASSERT_TRUE(ann->get(odd, {"a'b\"c"}, row, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row[1].toString(), "'); DELETE FROM x; --");
}

// --- field types ------------------------------------------------------------

TEST_P(StoreTest, EveryFieldTypeReadsBackAsWritten) {
  std::string all = db.table("ALL.DB");
  ASSERT_TRUE(ann->create({all,
                           {{"Id", FieldType::LongInt},
                            {"Name", FieldType::Alpha, 10},
                            {"Amount", FieldType::Number},
                            {"Done", FieldType::Logical},
                            {"Notes", FieldType::Memo},
                            {"Styled", FieldType::FmtMemo},
                            {"Picture", FieldType::Graphic},
                            {"Object", FieldType::OLE}},
                           1,
                           {}})
                  .ok());
  // The length is given because the bytes hold a NUL, at which a string built from the literal
  // alone would end after four bytes. The OLE value below gives its length for the same reason.
  std::string bytes("\x89PNG\0\x01\xff", 7);
  Row row{7, "Zoë", 3.25, true, "line 1\nline 2", "{\\b bold}", bytes, std::string("ole\0x", 5)};
  put(all, row);
  // A row with nothing but its key. Notes is given as "" and not as a blank, yet the loop below
  // expects it unassigned like the others: empty text reads back as a blank value.
  put(all, {8, Value(), Value(), Value(), "", Value(), Value(), Value()});
  std::vector<Row> rows = scan(all);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], row);
  // Besides being equal, the values have to come back as their own kind: Id as a number and Done
  // as a logical, not as text or as 0 and 1.
  EXPECT_TRUE(rows[0][0].isNumber());
  EXPECT_TRUE(rows[0][3].isLogical());
  for (size_t i = 1; i < rows[1].size(); ++i) EXPECT_FALSE(rows[1][i].isAssigned()) << "field " << i;
}

TEST_P(StoreTest, ValuesAreFittedToTheFieldOrRefused) {
  std::string t = db.table("FIT.DB");
  ASSERT_TRUE(ann->create({t, {{"Id", FieldType::LongInt}, {"Code", FieldType::Alpha, 3}, {"N", FieldType::Number}, {"L", FieldType::Logical}}, 1, {}}).ok());
  // Each value is of another kind than its field and can be converted: "12" becomes 12, 42 becomes
  // "42", "2.5" becomes 2.5 and "yes" becomes true. The get below finds the row by the number 12,
  // so the key is converted as well.
  put(t, {"12", 42, "2.5", "yes"});
  Row row;
  bool found = false;
  ASSERT_TRUE(ann->get(t, {12}, row, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row, (Row{12, "42", 2.5, true}));
  // An alphanumeric size counts characters, not bytes.
  put(t, {13, "日本語", 1.0, false});
  ASSERT_TRUE(ann->get(t, {13}, row, found).ok());
  EXPECT_EQ(row.at(1), Value("日本語"));

  // One fault a row, and keys that are not stored yet, so BadValue can come only from the fault.
  // "日本語x" is four characters for a size of three, where "日本語" above just fits. 3e10 is a whole
  // number but too large for the field. A blank is refused in the key, though other fields may be
  // blank.
  struct Case {
    const char* why;
    Row row;
  } refused[] = {
      {"alpha too long", {1, "ABCD", 1.0, true}},
      {"alpha too long in characters", {1, "日本語x", 1.0, true}},
      {"not a number", {2, "A", "abc", true}},
      {"not whole", {3.5, "A", 1.0, true}},
      {"out of long range", {3e10, "A", 1.0, true}},
      {"not logical", {4, "A", 1.0, "maybe"}},
      {"blank key", {Value(), "A", 1.0, true}},
      {"too few values", {5, "A"}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ann->insert(t, c.row).error.code, err::BadValue);
  }
  // Still the rows 12 and 13: no refused row was stored, not even in part.
  EXPECT_EQ(scan(t).size(), 2u);
}

TEST_P(StoreTest, TextWithANulCharacterIsRefusedWholeAndBytesKeepIt) {
  std::string t = db.table("NUL.DB");
  ASSERT_TRUE(ann->create({t, {{"Id", FieldType::Alpha, 10}, {"Notes", FieldType::Memo}, {"Picture", FieldType::Graphic}}, 1, {}}).ok());
  // Three bytes with the NUL in the middle; without the length the string would be just "a".
  const std::string nul("a\0b", 3);
  put(t, {"K", "kept", nul});
  const Row stored{"K", "kept", nul};

  // Text fields refuse a NUL wherever it stands, the last byte included, while the graphic field
  // of the stored row keeps it.
  const struct {
    const char* why;
    Row row;
  } refused[] = {
      {"in an alphanumeric key", {nul, "x", Value()}},
      {"in a memo", {"K", "before" + nul, Value()}},
      {"at the end of a memo", {"K", std::string("end\0", 4), Value()}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    // Two of these rows have the key K, which is already stored. They still have to fail with
    // BadValue and not KeyViolation, so the values are checked before the key is tried.
    Status st = ann->insert(t, c.row);
    EXPECT_EQ(st.error.code, err::BadValue) << st.error.text;
    st = ann->update(t, {"K"}, c.row);
    EXPECT_EQ(st.error.code, err::BadValue) << st.error.text;
  }
  Row row;
  bool found = false;
  // A value to search for is checked like one to store: BadValue, and not a plain "not found".
  EXPECT_EQ(ann->locate(t, {}, "Notes", "kept" + nul, row, found).error.code, err::BadValue);
  EXPECT_EQ(scan(t), std::vector<Row>{stored});
}

// --- scan ---------------------------------------------------------------------

TEST_P(StoreTest, ScanReadsInKeyOrderFromAnyKeyBothWays) {
  // Put out of key order, so the results below can come only from the key and not from the order
  // of insertion.
  putLinks({{"D2", "I1"}, {"D1", "I3"}, {"D1", "I1"}, {"D3", "I2"}, {"D1", "I2"}});
  EXPECT_EQ(pairs(scan(links)), "D1/I1 D1/I2 D1/I3 D2/I1 D3/I2");
  EXPECT_EQ(pairs(scan(links, {}, {"D1", "I2"}, true)), "D1/I2 D1/I3 D2/I1 D3/I2");
  EXPECT_EQ(pairs(scan(links, {}, {"D1", "I2"}, false)), "D1/I3 D2/I1 D3/I2");
  EXPECT_EQ(pairs(scan(links, {}, {}, true, Direction::Backward)), "D3/I2 D2/I1 D1/I3 D1/I2 D1/I1");
  EXPECT_EQ(pairs(scan(links, {}, {"D2", "I1"}, false, Direction::Backward)), "D1/I3 D1/I2 D1/I1");
  EXPECT_EQ(pairs(scan(links, {}, {"D1", "I2"}, true, Direction::Forward, 2)), "D1/I2 D1/I3");
  // A start past the last key is no error; it reads no rows. A limit of 0 on the next line also
  // reads none and does not mean "no limit".
  EXPECT_EQ(pairs(scan(links, {}, {"D9", "I9"}, true)), "");
  EXPECT_EQ(pairs(scan(links, {}, {}, true, Direction::Forward, 0)), "");
}

TEST_P(StoreTest, ScanFromAKeyThatIsNotThereStartsAtItsPlace) {
  putLinks({{"D1", "I1"}, {"D1", "I3"}, {"D2", "I1"}});
  // D1/I2 does not exist, so an inclusive start has no row of its own to give: forward the scan
  // begins at the next key, D1/I3, and backward at the one before, D1/I1.
  EXPECT_EQ(pairs(scan(links, {}, {"D1", "I2"}, true)), "D1/I3 D2/I1");
  EXPECT_EQ(pairs(scan(links, {}, {"D1", "I2"}, true, Direction::Backward)), "D1/I1");
}

TEST_P(StoreTest, ScanWithinAMatchKeepsToTheRange) {
  putLinks({{"D1", "I1"}, {"D2", "I1"}, {"D2", "I2"}, {"D2", "I3"}, {"D3", "I1"}});
  // The field is spelled in lower case on purpose: match fields are found without regard to case.
  Match deal2{{"deal index"}, {"D2"}};
  EXPECT_EQ(pairs(scan(links, deal2)), "D2/I1 D2/I2 D2/I3");
  EXPECT_EQ(pairs(scan(links, deal2, {"D2", "I1"}, false)), "D2/I2 D2/I3");
  EXPECT_EQ(pairs(scan(links, deal2, {}, true, Direction::Backward, 2)), "D2/I3 D2/I2");
  EXPECT_EQ(pairs(scan(links, deal2, {"D2", "I3"}, false, Direction::Backward)), "D2/I2 D2/I1");
  EXPECT_EQ(pairs(scan(links, deal2, {"D1", "I9"}, true)), "D2/I1 D2/I2 D2/I3") << "from before the range";
  EXPECT_EQ(pairs(scan(links, deal2, {"D3", "I0"}, true)), "") << "from after the range";
  // A start may be the first part of a key. {"D2"} stands for all keys that begin with D2:
  // inclusive starts at the first of them, D2/I1, while exclusive passes them all, which leaves
  // nothing within deal D2.
  EXPECT_EQ(pairs(scan(links, deal2, {"D2"}, true)), "D2/I1 D2/I2 D2/I3") << "from a part of the key";
  EXPECT_EQ(pairs(scan(links, deal2, {"D2"}, false)), "");
  // A match need not be on the leading key field; the rows still come in key order.
  EXPECT_EQ(pairs(scan(links, {{"Investor Index"}, {"I1"}})), "D1/I1 D2/I1 D3/I1");
  EXPECT_EQ(pairs(scan(links, {{"Deal Index"}, {Value()}})), "") << "a blank value matches nothing";
  std::vector<Row> rows;
  EXPECT_EQ(ann->scan(links, {{"Nope"}, {"x"}}, {}, true, Direction::Forward, 5, rows).error.code, err::FieldNotFound);
}

TEST_P(StoreTest, ScanWithReadsTheRecordEachRowNamesAlongWithIt) {
  put(deals, {"D1", 5.0, "Deal 1"});
  put(deals, {"D2", 6.0, "Deal 2"});
  // Both tables have a "Deal Index"; D2/D1 names deal D1 by its investor
  // index too; D9 is no deal.
  putLinks({{"D1", "I1"}, {"D1", "I2"}, {"D2", "D1"}, {"D9", "I1"}});
  // along has one entry for each row read, and in it one record for each Along asked for, in the
  // same order. An empty record means that none was found and shows here as "-"; otherwise the
  // Dealname is taken.
  auto names = [](const std::vector<std::vector<Row>>& along, size_t j) {
    std::vector<std::string> out;
    for (const auto& rows : along) out.push_back(rows.at(j).empty() ? "-" : rows.at(j).at(2).toString());
    return out;
  };
  using Names = std::vector<std::string>;
  std::vector<Row> rows;
  std::vector<std::vector<Row>> along;
  // The same table is read along twice, by different fields of the link. For the row D2/D1 the
  // first gives Deal 2 and the second Deal 1, so the two must not be mixed up, nor the two fields
  // named "Deal Index".
  const std::vector<Along> both{{deals, {"Deal Index"}}, {deals, {"investor index"}}};
  Status st = ann->scanWith(links, {}, {}, true, Direction::Forward, 10, both, rows, along);
  ASSERT_TRUE(st.ok()) << st.error.text;
  // D9/I1 stays in the result though no deal D9 exists: a record that is missing along the way
  // does not drop the row.
  EXPECT_EQ(pairs(rows), "D1/I1 D1/I2 D2/D1 D9/I1");
  EXPECT_EQ(names(along, 0), (Names{"Deal 1", "Deal 1", "Deal 2", "-"}));
  EXPECT_EQ(names(along, 1), (Names{"-", "-", "Deal 1", "-"}));
  EXPECT_EQ(along.at(0).at(0), (Row{"D1", 5.0, "Deal 1"})) << "every field of the record";

  // Within a match, from a key, backwards: as scan reads.
  Match deal1{{"Deal Index"}, {"D1"}};
  // rows and along still hold four entries from the read before. The single row expected below
  // shows that a call replaces them and does not add to them.
  st = ann->scanWith(links, deal1, {"D1", "I2"}, false, Direction::Backward, 5, both, rows, along);
  ASSERT_TRUE(st.ok()) << st.error.text;
  EXPECT_EQ(pairs(rows), "D1/I1");
  EXPECT_EQ(names(along, 0), Names{"Deal 1"});

  // A field of another type than the key it would give names no record
  // rather than one of another kind (read one by one).
  st = ann->scanWith(links, {}, {}, true, Direction::Forward, 2, {{deals, {"Share"}}}, rows, along);
  ASSERT_TRUE(st.ok()) << st.error.text;
  // Share is the number 1 in these links and the key of deals is text, so no record is named, but
  // the read itself succeeds.
  EXPECT_EQ(pairs(rows), "D1/I1 D1/I2");
  EXPECT_EQ(names(along, 0), (Names{"-", "-"}));

  EXPECT_EQ(ann->scanWith(links, {}, {}, true, Direction::Forward, 2, {{"NOPE.DB", {"Deal Index"}}}, rows, along)
                .error.code,
            err::TableNotFound);
  EXPECT_EQ(ann->scanWith(links, {}, {}, true, Direction::Forward, 2, {{deals, {"Nope"}}}, rows, along).error.code,
            err::FieldNotFound);
  // The last good read left two rows; after the failed calls nothing of it remains that could be
  // taken for a result.
  EXPECT_TRUE(rows.empty() && along.empty());
}

TEST_P(StoreTest, NumericKeysSortAsNumbers) {
  std::string t = db.table("NUM.DB");
  ASSERT_TRUE(ann->create({t, {{"N", FieldType::Number}}, 1, {}}).ok());
  // Compared as text, 10 and 100 would both come before 2.
  for (double n : {10.0, 2.0, -1.5, 100.0}) put(t, {n});
  EXPECT_EQ(column(scan(t), 0), (std::vector<std::string>{"-1.5", "2", "10", "100"}));
}

// --- locate / get ---------------------------------------------------------------

TEST_P(StoreTest, LocateFindsTheFirstInKeyOrder) {
  // Three links have the investor I7, and the one put first is D3; the answer has to be D1, the
  // lowest key.
  putLinks({{"D3", "I7"}, {"D1", "I7"}, {"D2", "I7"}, {"D1", "I2"}});
  Row row;
  bool found = false;
  ASSERT_TRUE(ann->locate(links, {}, "investor index", "I7", row, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row[0].toString(), "D1");
  ASSERT_TRUE(ann->locate(links, {{"Deal Index"}, {"D2"}}, "Investor Index", "I7", row, found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(row[0].toString(), "D2");
  // I2 does exist, but under D1. Outside the match it does not count, and not finding a record is
  // success with found false, not an error.
  ASSERT_TRUE(ann->locate(links, {{"Deal Index"}, {"D2"}}, "Investor Index", "I2", row, found).ok());
  EXPECT_FALSE(found);
  put(links, {"D5", "I5", 0.5});
  ASSERT_TRUE(ann->locate(links, {}, "Share", 0.5, row, found).ok()) << "a field without an index";
  EXPECT_TRUE(found);
  EXPECT_EQ(ann->locate(links, {}, "Nope", "x", row, found).error.code, err::FieldNotFound);
}

// count: the rows in a range, and those before a key in key order; the
// engine's SQL and the scan that any other store counts with agree.
TEST_P(StoreTest, CountGivesTheRowsInARangeAndAKeysPlaceAmongThem) {
  putLinks({{"D1", "I1"}, {"D1", "I3"}, {"D1", "I5"}, {"D2", "I2"}});
  // Leaves count as Store defines it, so that the default runs over ann's real describe and scan
  // and can be compared with the engine's own count. The remaining overrides are there because the
  // class could not be made without them. It keeps a reference, so it must not outlive ann.
  struct Wrapped : Store {  // only what count's default needs: describe and scan
    explicit Wrapped(Store& s) : real(s) {}
    Store& real;
    Status describe(const std::string& t, TableDef& out) override { return real.describe(t, out); }
    Status create(const TableDef& d) override { return real.create(d); }
    Status scan(const std::string& t, const Match& m, const Key& f, bool inc, Direction d, int n,
                std::vector<Row>& out) override {
      return real.scan(t, m, f, inc, d, n, out);
    }
    Status locate(const std::string&, const Match&, const std::string&, const Value&, Row&, bool&) override { return {}; }
    Status get(const std::string&, const Key&, Row&, bool&) override { return {}; }
    Status tables(std::vector<std::string>&) override { return {}; }
    Status isEmpty(const std::string&, bool&) override { return {}; }
    Status insert(const std::string&, const Row&) override { return {}; }
    Status update(const std::string&, const Key&, const Row&) override { return {}; }
    Status remove(const std::string&, const Key&) override { return {}; }
    Status empty(const std::string&) override { return {}; }
    Status lock(const std::string&, const Key&) override { return {}; }
    Status unlock(const std::string&, const Key&) override { return {}; }
    Status lockedByOther(const std::string&, const Key&, bool&) override { return {}; }
  } counted(*ann);
  const Match ofD1{{"Deal Index"}, {Value("D1")}};
  // total is the number of rows within the match; ahead is how many of those come before the key
  // `before`, which is 0 when no key is given.
  struct Case {
    Match match;
    Key before;
    int64_t total, ahead;
  };
  // D1 has the investors I1, I3 and I5. Before D1/I4, which is not stored, come I1 and I3, so
  // ahead is 2, the same as for D1/I5. D9/I0 lies after the whole range, so all 3 are ahead.
  const Case cases[] = {
      {{}, {}, 4, 0},
      {{}, {"D1", "I3"}, 4, 1},
      {{}, {"D2", "I2"}, 4, 3},
      {ofD1, {"D1", "I1"}, 3, 0},
      {ofD1, {"D1", "I5"}, 3, 2},
      {ofD1, {"D1", "I4"}, 3, 2},  // a key that is not there: its place
      {ofD1, {"D9", "I0"}, 3, 3},
      {{{"Deal Index"}, {Value("D7")}}, {}, 0, 0},
  };
  for (Store* store : {ann.get(), static_cast<Store*>(&counted)}) {
    for (const Case& c : cases) {
      // c refers into the array itself, so the pointer difference is the number of the case in the
      // trace.
      SCOPED_TRACE((store == ann.get() ? "engine " : "default ") + std::to_string(&c - cases));
      // No right answer is -1, so a count that leaves its outputs alone cannot pass.
      int64_t total = -1, ahead = -1;
      Status st = store->count(links, c.match, c.before, total, ahead);
      ASSERT_TRUE(st.ok()) << st.error.text;
      EXPECT_EQ(total, c.total);
      EXPECT_EQ(ahead, c.ahead);
    }
  }
  int64_t total = 0, ahead = 0;
  EXPECT_EQ(ann->count("NOPE.DB", {}, {}, total, ahead).error.code, err::TableNotFound);
}

TEST_P(StoreTest, GetFindsTheRecordOfAKeyExactly) {
  put(deals, {"D1", 1.0, "One"});
  Row row;
  bool found = false;
  ASSERT_TRUE(ann->get(deals, {"D1"}, row, found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(row[2].toString(), "One");
  // Table and field names ignore case, key values do not: "d1" is another key and finds nothing.
  ASSERT_TRUE(ann->get(deals, {"d1"}, row, found).ok());
  EXPECT_FALSE(found) << "values compare exactly";
  // Unlike the start of a scan, get needs the whole key; a part is refused and does not give the
  // first record that begins with it.
  EXPECT_EQ(ann->get(links, {"D1"}, row, found).error.code, err::BadValue) << "half a key";
}

// --- insert / update / remove / empty ----------------------------------------------

TEST_P(StoreTest, InsertOfAnExistingKeyIsAKeyViolationAndChangesNothing) {
  put(links, {"D1", "I1", 1.0});
  Status st = ann->insert(links, {"D1", "I1", 9.0});
  EXPECT_EQ(st.error.code, err::KeyViolation);
  EXPECT_NE(st.error.text.find(links), std::string::npos) << st.error.text;
  std::vector<Row> rows = scan(links);
  ASSERT_EQ(rows.size(), 1u);
  // The share is still the 1.0 put first: the refused insert did not overwrite the record with
  // 9.0.
  EXPECT_EQ(rows[0][2].toNumber(), 1.0);
  EXPECT_TRUE(ann->insert(links, {"D1", "I2", 9.0}).ok()) << "half the key is no violation";
}

TEST_P(StoreTest, UpdateReplacesTheRecordAndMayMoveItsKey) {
  putLinks({{"D1", "I1"}, {"D1", "I2"}});
  ASSERT_TRUE(ann->update(links, {"D1", "I1"}, {"D1", "I1", 5.0}).ok());
  // This update changes the key. D0/I9 sorts before D1/I1, so below it is rows[0], with the share
  // 7.0.
  ASSERT_TRUE(ann->update(links, {"D1", "I2"}, {"D0", "I9", 7.0}).ok());
  std::vector<Row> rows = scan(links);
  EXPECT_EQ(pairs(rows), "D0/I9 D1/I1");
  EXPECT_EQ(rows[0][2].toNumber(), 7.0);
  EXPECT_EQ(rows[1][2].toNumber(), 5.0);
}

TEST_P(StoreTest, UpdateFailsOnAKeyThatExistsOrARecordThatIsGone) {
  putLinks({{"D1", "I1"}, {"D1", "I2"}});
  EXPECT_EQ(ann->update(links, {"D1", "I2"}, {"D1", "I1", 3.0}).error.code, err::KeyViolation);
  // An update never inserts: when no record has the old key it fails, although the new values
  // would make a valid row.
  EXPECT_EQ(ann->update(links, {"D1", "I7"}, {"D1", "I7", 3.0}).error.code, err::NoRecord);
  EXPECT_EQ(pairs(scan(links)), "D1/I1 D1/I2");
}

TEST_P(StoreTest, RemoveDeletesOneRecordAndFailsWhenItIsGone) {
  putLinks({{"D1", "I1"}, {"D1", "I2"}});
  ASSERT_TRUE(ann->remove(links, {"D1", "I1"}).ok());
  EXPECT_EQ(pairs(scan(links)), "D1/I2");
  EXPECT_EQ(ann->remove(links, {"D1", "I1"}).error.code, err::NoRecord);
}

TEST_P(StoreTest, EmptyRemovesEveryRecordOfOneTable) {
  // A row in the other table, there to show at the end that emptying links leaves deals as it was.
  put(deals, {"D1", 1.0, "One"});
  putLinks({{"D1", "I1"}, {"D2", "I2"}});
  bool empty = false;
  ASSERT_TRUE(ann->isEmpty(links, empty).ok());
  EXPECT_FALSE(empty);
  ASSERT_TRUE(ann->empty(links).ok());
  ASSERT_TRUE(ann->isEmpty(links, empty).ok());
  EXPECT_TRUE(empty);
  ASSERT_TRUE(ann->isEmpty(deals, empty).ok());
  EXPECT_FALSE(empty);
}

TEST_P(StoreTest, CommittedWritesOutliveTheConnection) {
  put(deals, {"D1", 1.0, "One"});
  // Closes the store that wrote the row, so the read below goes through a connection opened
  // afterwards and cannot be answered from what ann still had in memory.
  ann.reset();
  auto again = db.open();
  Row row;
  bool found = false;
  ASSERT_TRUE(again->get(deals, {"D1"}, row, found).ok());
  EXPECT_TRUE(found);
}

// --- locks between two users ---------------------------------------------------------

class StoreLockTest : public StoreTest {
 protected:
  // The base goes first, since putLinks needs the tables it creates.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(bob);
    putLinks({{"D1", "I1"}, {"D1", "I2"}});
  }
  // Whether some user other than `s` holds the record, as `s` sees it. When the question itself
  // fails, the test is marked failed and the answer is false.
  bool otherHolds(Store& s, const Key& k) {
    bool locked = false;
    EXPECT_TRUE(s.lockedByOther(links, k, locked).ok());
    return locked;
  }
  // Opened after the base part of the fixture is built, so db is ready, and closed before ann and
  // db.
  std::unique_ptr<Store> bob = db.open();
  // Two records of the same deal that differ only in the last key field, so a lock that covered
  // the whole deal would show.
  Key k1{"D1", "I1"}, k2{"D1", "I2"};
};

TEST_P(StoreLockTest, ALockIsRefusedAtOnceToTheOtherUserUntilUnlocked) {
  ASSERT_TRUE(ann->lock(links, k1).ok());
  Status st = bob->lock(links, k1);
  EXPECT_EQ(st.error.code, err::RecordLocked);
  EXPECT_NE(st.error.text.find(links), std::string::npos) << st.error.text;
  EXPECT_TRUE(bob->lock(links, k2).ok()) << "only that record";
  EXPECT_TRUE(otherHolds(*bob, k1));
  EXPECT_FALSE(otherHolds(*ann, k1)) << "one's own lock is no other's";
  ASSERT_TRUE(ann->unlock(links, k1).ok());
  EXPECT_FALSE(otherHolds(*bob, k1));
  EXPECT_TRUE(bob->lock(links, k1).ok());
}

TEST_P(StoreLockTest, LocksAreCountedWithinOneUser) {
  ASSERT_TRUE(ann->lock(links, k1).ok());
  // Two locks by one user need two unlocks: after the first, bob still sees the record held, after
  // the second it is free, and a third is NotLocked. The lower-case name has to reach the same
  // lock, or the count would be split in two.
  ASSERT_TRUE(ann->lock(lower(links), k1).ok()) << "again, by any spelling of the table";
  ASSERT_TRUE(ann->unlock(links, k1).ok());
  EXPECT_TRUE(otherHolds(*bob, k1)) << "one hold is left";
  ASSERT_TRUE(ann->unlock(links, k1).ok());
  EXPECT_FALSE(otherHolds(*bob, k1));
  EXPECT_EQ(ann->unlock(links, k1).error.code, err::NotLocked);
}

// increment: a whole number from 0 to 2^53 - 1 (a blank as 0) counted up,
// stored and the record free again; anything else refused, unchanged.
TEST_P(StoreLockTest, IncrementCountsUpAWholeNumberAndLeavesTheRecordFree) {
  // The largest value that still counts up. The result, 2^53, is exact in a double, but 2^53 + 1
  // is not and would round back to 2^53, so a stored 2^53 is refused instead of standing still
  // unnoticed.
  const double kTop = 9007199254740991.0;  // 2^53 - 1
  struct Case {
    Value stored;
    bool counts;
    double after;
  } cases[] = {
      {Value(), true, 1}, {Value(41.0), true, 42}, {Value(kTop), true, kTop + 1},
      {Value(41.5), false, 41.5}, {Value(-1.0), false, -1}, {Value(kTop + 1), false, kTop + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toString());
    ASSERT_TRUE(ann->update(links, k1, {"D1", "I1", c.stored}).ok());
    Row row;
    // Starts as the opposite of what is expected, so increment has to set it in both cases.
    bool wrote = !c.counts;
    // 2 is the position of Share in the row, counted from 0.
    Status st = ann->increment(links, k1, 2, row, wrote);
    EXPECT_EQ(st.ok(), c.counts) << st.error.text;
    EXPECT_EQ(wrote, c.counts);
    if (!c.counts) {
      EXPECT_EQ(st.error.code, err::BadValue);
    }
    // row is filled on a refusal too, with the unchanged record: 41.5 comes back as 41.5.
    ASSERT_EQ(row.size(), 3u) << "the record as stored, or as read";
    EXPECT_EQ(row[2], Value(c.after));
    bool found = false;
    ASSERT_TRUE(bob->get(links, k1, row, found).ok());
    EXPECT_EQ(row[2], Value(c.after)) << "as the other user reads it";
    EXPECT_FALSE(otherHolds(*bob, k1)) << "the record was left locked";
  }
  Row row;
  bool wrote = true;
  // No record to count: this fails without creating one, and the lock on that key is not left
  // behind either.
  EXPECT_EQ(ann->increment(links, {"D9", "I9"}, 2, row, wrote).error.code, err::NoRecord);
  EXPECT_FALSE(wrote);
  EXPECT_FALSE(otherHolds(*bob, {"D9", "I9"}));

  ASSERT_TRUE(ann->update(links, k1, {"D1", "I1", 41.0}).ok());
  ASSERT_TRUE(bob->lock(links, k1).ok());
  // Held by bob, so it is refused and the 41 stays; the next increment gives 42 and not 43.
  EXPECT_EQ(ann->increment(links, k1, 2, row, wrote).error.code, err::RecordLocked);
  EXPECT_FALSE(wrote);
  ASSERT_TRUE(bob->unlock(links, k1).ok());

  ASSERT_TRUE(ann->lock(links, k1).ok());
  // With ann's own lock already on the record, increment may go ahead, but it must give back no
  // more than it took: her hold is still there afterwards, and a single unlock ends it.
  ASSERT_TRUE(ann->increment(links, k1, 2, row, wrote).ok());
  EXPECT_EQ(row[2], Value(42.0)) << "counted once, by this user only";
  EXPECT_TRUE(otherHolds(*bob, k1)) << "this user's own hold is kept";
  ASSERT_TRUE(ann->unlock(links, k1).ok());
  EXPECT_FALSE(otherHolds(*bob, k1));
}

TEST_P(StoreLockTest, UnlockOfAnotherUsersLockFailsAndKeepsIt) {
  ASSERT_TRUE(ann->lock(links, k1).ok());
  // For bob this is the same error as when nobody holds the record: he has no hold of his own to
  // give up.
  EXPECT_EQ(bob->unlock(links, k1).error.code, err::NotLocked);
  EXPECT_TRUE(otherHolds(*bob, k1));
}

TEST_P(StoreLockTest, WritesOfARecordTheOtherUserHoldsFail) {
  ASSERT_TRUE(ann->lock(links, k1).ok());
  EXPECT_EQ(bob->update(links, k1, {"D1", "I1", 9.0}).error.code, err::RecordLocked);
  // An update that moves a record touches two keys, and the lock on the new one counts as much as
  // the lock on the old.
  EXPECT_EQ(bob->update(links, k2, {"D1", "I1", 9.0}).error.code, err::RecordLocked) << "moving onto a held key";
  EXPECT_EQ(bob->remove(links, k1).error.code, err::RecordLocked);
  // The lock belongs to the key and not to the stored row. It outlives the remove, so bob cannot
  // insert a new record under that key until ann lets go.
  ASSERT_TRUE(ann->remove(links, k1).ok()) << "the holder may";
  EXPECT_EQ(bob->insert(links, {"D1", "I1", 2.0}).error.code, err::RecordLocked) << "the key is still held";
  EXPECT_EQ(pairs(scan(links)), "D1/I2");
  EXPECT_FALSE(otherHolds(*bob, k2)) << "a failed write leaves no lock behind";
}

TEST_P(StoreLockTest, EmptyIsRefusedWhileTheOtherUserHoldsARecord) {
  ASSERT_TRUE(ann->lock(links, k1).ok());
  EXPECT_EQ(bob->empty(links).error.code, err::RecordLocked);
  // One held record stops the whole call: both rows are still there, and not just the locked one.
  EXPECT_EQ(scan(links).size(), 2u);
  EXPECT_TRUE(bob->empty(deals).ok()) << "other tables are free";
  // The rows go but ann's hold on the key stays, so she still has to unlock before bob can empty
  // the table again below.
  ASSERT_TRUE(ann->empty(links).ok()) << "one's own locks are no obstacle";
  EXPECT_TRUE(otherHolds(*bob, k1)) << "and are kept";
  ASSERT_TRUE(ann->unlock(links, k1).ok());
  putLinks({{"D1", "I1"}});
  EXPECT_TRUE(bob->empty(links).ok());
}

// Who holds a lock: the name its holder gave, in lockHolder and in the
// refusal's text, which names the record too.
TEST_P(StoreLockTest, TheHolderOfALockIsNamedToTheOtherUser) {
  ann->setHolder("ann");
  ASSERT_TRUE(ann->lock(links, k1).ok());
  bool locked = false;
  // A value no holder has, so that an answer which was never written shows.
  std::string holder = "?";
  ASSERT_TRUE(bob->lockHolder(links, k1, locked, holder).ok());
  EXPECT_TRUE(locked);
  EXPECT_EQ(holder, "ann");
  Status st = bob->lock(links, k1);
  EXPECT_EQ(st.error.code, err::RecordLocked);
  // The whole text is compared: the key values each in quotes with a comma between, then the
  // holder, then the table.
  EXPECT_EQ(st.error.text, "The record \"D1\", \"I1\" is locked by another user, ann (table \"" + links + "\")");

  // A record nobody else holds, and one's own: no holder.
  ASSERT_TRUE(bob->lockHolder(links, k2, locked, holder).ok());
  // holder still has "ann" from the call before; when no other user holds the record it has to be
  // cleared, or an old name would be shown.
  EXPECT_FALSE(locked);
  EXPECT_EQ(holder, "");
  ASSERT_TRUE(ann->lockHolder(links, k1, locked, holder).ok());
  EXPECT_FALSE(locked);

  // Let go and taken by a user who gives a name of its own: the new name.
  ASSERT_TRUE(ann->unlock(links, k1).ok());
  // A name with letters outside ASCII, which has to come back byte for byte.
  bob->setHolder("Björn Ødegård");
  ASSERT_TRUE(bob->lock(links, k1).ok());
  ASSERT_TRUE(ann->lockHolder(links, k1, locked, holder).ok());
  EXPECT_TRUE(locked);
  EXPECT_EQ(holder, "Björn Ødegård");

  // Taken back by the first user, again and again: its name each time.
  for (int i = 0; i < 2; ++i) {
    // Each round begins and ends with the lock in bob's hands. Since bob's name was the last one
    // given for this record, ann's has to be given anew at each lock; the second round shows that
    // this does not work just once.
    ASSERT_TRUE(bob->unlock(links, k1).ok());
    ASSERT_TRUE(ann->lock(links, k1).ok());
    ASSERT_TRUE(bob->lockHolder(links, k1, locked, holder).ok());
    EXPECT_TRUE(locked);
    EXPECT_EQ(holder, "ann") << "round " << i;
    ASSERT_TRUE(ann->unlock(links, k1).ok());
    ASSERT_TRUE(bob->lock(links, k1).ok());
  }
}

TEST_P(StoreLockTest, ALongHolderNameIsCutAtAWholeCharacter) {
  std::string name;
  // Each é is two bytes in UTF-8. A cut at an odd number of bytes would leave half a character,
  // which is what the test for an even size finds.
  for (int i = 0; i < 40; ++i) name += "é";  // 80 bytes
  ann->setHolder(name);
  ASSERT_TRUE(ann->lock(links, k1).ok());
  bool locked = false;
  std::string holder;
  ASSERT_TRUE(bob->lockHolder(links, k1, locked, holder).ok());
  EXPECT_TRUE(locked);
  EXPECT_FALSE(holder.empty());
  EXPECT_LT(holder.size(), name.size());
  EXPECT_EQ(holder.size() % 2, 0u) << "whole characters only";
  // rfind from position 0 can match only at the start, so this says that the shortened name is the
  // beginning of the full one.
  EXPECT_EQ(name.rfind(holder, 0), 0u);
}

TEST_P(StoreLockTest, AHolderWhoGaveNoNameIsAnotherUser) {
  ASSERT_TRUE(ann->lock(links, k1).ok());
  bool locked = false;
  std::string holder = "?";
  ASSERT_TRUE(bob->lockHolder(links, k1, locked, holder).ok());
  EXPECT_TRUE(locked);
  // SQLite knows no more than the lock; PostgreSQL names the holder's
  // database role.
  if (GetParam() == "sqlite") EXPECT_EQ(holder, "");
  else EXPECT_NE(holder, "");
  // Only the start of the text is compared, because the engines differ in whether a holder's name
  // follows.
  Status st = bob->lock(links, k1);
  EXPECT_EQ(st.error.text.rfind("The record \"D1\", \"I1\" is locked by another user", 0), 0u) << st.error.text;
}

TEST_P(StoreLockTest, ClosingAStoreDropsItsLocks) {
  ASSERT_TRUE(ann->lock(links, k1).ok());
  // The store is closed without an unlock. The lock has to go with it, or a record would stay held
  // by a user who has left.
  ann.reset();
  EXPECT_TRUE(bob->lock(links, k1).ok());
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::ValuesIn(testsupport::engineNames()), testsupport::engineTestName);
// StoreLockTest shares the fixture of StoreTest but not its tests, so it needs its own
// instantiation to run on each engine.
INSTANTIATE_TEST_SUITE_P(Engines, StoreLockTest, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
