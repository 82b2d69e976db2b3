// The catalog reader: the definitions a sound catalog gives, and every kind
// of lie it refuses, each from a small catalog that differs from a sound one
// in one place.
#include <gtest/gtest.h>

#include <functional>

#include "host/store/catalog.h"

using namespace host;

namespace {

// Gives the column type the reader expects for a field type. The stored columns below are compared
// with these words, so a Number field needs a REAL column and an Alpha field, through the default,
// a TEXT one.
const char* sqliteType(FieldType t) {
  switch (t) {
    case FieldType::Number: return "REAL";
    case FieldType::LongInt:
    case FieldType::Logical: return "INTEGER";
    case FieldType::Graphic:
    case FieldType::OLE: return "BLOB";
    default: return "TEXT";
  }
}

// The flag makes the reader match stored names in any case; the last test passes false to have
// them matched exactly.
const CatalogEngine kEngine{sqliteType, true};

// The links table of a deals database: two key fields and one more.
struct Sound {
  // Positions count from 0 and each row repeats its table's key count, here 2. The final 1 marks
  // Investor Index as an indexed field.
  std::vector<CatalogRow> rows{
      {"DEA-INV.DB", 0, "DEA-INV.DB", "Deal Index", "ALPHA", 15, 2, 0},
      {"DEA-INV.DB", 1, "DEA-INV.DB", "Investor Index", "ALPHA", 15, 2, 1},
      {"DEA-INV.DB", 2, "DEA-INV.DB", "Share", "NUMBER", 0, 2, 0},
  };
  // The last number is the column's place in the primary key, counted from 1, with 0 for a column
  // outside it. The key columns must agree in number and order with the leading fields of the
  // rows.
  std::vector<StoredColumn> columns{
      {"DEA-INV.DB", "Deal Index", "TEXT", 1},
      {"DEA-INV.DB", "Investor Index", "TEXT", 2},
      {"DEA-INV.DB", "Share", "REAL", 0},
  };
};

TEST(ReadCatalog, ASoundCatalogGivesItsDefinitions) {
  Sound s;
  // The position and key count are given as text and the index flag as a bool, unlike the integers
  // in Sound; the reader must accept both forms.
  s.rows.push_back({"NEXTID.DB", 0, "NEXTID.DB", "Next ID", "NUMBER", "0", "1", false});
  s.columns.push_back({"nextid.db", "NEXT ID", "real", 1});  // SQLite takes names and types in any case
  s.columns.push_back({"OTHER", "x", "TEXT", 0});             // tables of no catalog row are not looked at
  std::vector<TableDef> defs;
  Status st = readCatalog(s.rows, {}, s.columns, kEngine, defs);
  ASSERT_TRUE(st.ok()) << st.error.text;
  // Two tables, because definitions come from the catalog rows: the stored column of OTHER adds
  // none.
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].name, "DEA-INV.DB");
  EXPECT_EQ(defs[0].keyCount, 2);
  ASSERT_EQ(defs[0].fields.size(), 3u);
  EXPECT_EQ(defs[0].fields[1].name, "Investor Index");
  EXPECT_EQ(defs[0].fields[1].size, 15);
  EXPECT_EQ(defs[0].fields[2].type, FieldType::Number);
  EXPECT_EQ(defs[0].indexes, std::vector<std::string>{"Investor Index"});
  EXPECT_EQ(defs[1].name, "NEXTID.DB");
  EXPECT_EQ(defs[1].fields[0].type, FieldType::Number);
}

TEST(ReadCatalog, ALyingCatalogIsRefusedSayingWhatIsWrong) {
  // Each case pairs a change to a sound catalog with a piece of the error text it must cause.
  // Messages count positions from 1: moving Share to position 1, where Investor Index already is,
  // is reported as position 2.
  const struct {
    const char* lie;
    std::function<void(Sound&)> make;
    const char* says;
  } cases[] = {
      {"a key count beyond the fields", [](Sound& s) { for (auto& r : s.rows) r.keyCount = 5; },
       "the key must be made of 1 to 3 leading fields"},
      {"a key count of 0", [](Sound& s) { for (auto& r : s.rows) r.keyCount = 0; }, "the key must be made of"},
      {"rows that disagree on the key", [](Sound& s) { s.rows[2].keyCount = 1; }, "disagree"},
      {"a field without a name", [](Sound& s) { s.rows[1].field = Value(); }, "has no value"},
      {"a table without a name", [](Sound& s) { s.rows[0].tname = Value(); }, "has no value"},
      {"no upper-case name", [](Sound& s) { s.rows[0].uname = Value(); }, "names no table"},
      {"a position given as text", [](Sound& s) { s.rows[1].pos = "one"; }, "wrong kind"},
      // Found by the catalog fuzz target: the text "-" ended the program.
      {"a position that is a minus sign alone", [](Sound& s) { s.rows[1].pos = "-"; }, "wrong kind"},
      {"a key count that is a minus sign alone", [](Sound& s) { for (auto& r : s.rows) r.keyCount = "-"; }, "wrong kind"},
      {"an unknown type", [](Sound& s) { s.rows[2].type = "MONEY"; }, "unknown type \"MONEY\""},
      {"two fields at one position", [](Sound& s) { s.rows[2].pos = 1; }, "two fields take the position 2"},
      {"a gap in the positions", [](Sound& s) { s.rows[2].pos = 3; }, "leave a gap"},
      {"a field named twice", [](Sound& s) { s.rows[2].field = "deal index"; }, "defined twice"},
      {"an alphanumeric field without a size", [](Sound& s) { s.rows[1].size = 0; }, "needs a size"},
      {"a name its upper-case form does not match", [](Sound& s) { s.rows[0].tname = "DEALS.DB"; }, "disagree on its name"},
      {"a field missing from the stored table", [](Sound& s) { s.rows[2].field = "Amount"; },
       "the field \"Amount\" is missing from the stored table"},
      {"a table that is not stored", [](Sound& s) { s.columns.clear(); }, "not among the stored tables"},
      {"a type the column does not have", [](Sound& s) { s.rows[1].type = "NUMBER"; s.rows[1].size = 0; },
       "stored as \"TEXT\", not \"REAL\""},
      {"a key shorter than the primary key", [](Sound& s) { for (auto& r : s.rows) r.keyCount = 1; },
       "is not the stored table's primary key"},
      {"a key longer than the primary key", [](Sound& s) { s.columns[1].keyPosition = 0; },
       "is not the stored table's primary key"},
      {"key fields in another order", [](Sound& s) { s.columns[0].keyPosition = 2; s.columns[1].keyPosition = 1; },
       "is not the stored table's primary key"},
      {"a stored column it does not list", [](Sound& s) { s.columns.push_back({"DEA-INV.DB", "Secret", "TEXT", 0}); },
       "has a column \"Secret\" that it does not list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lie);
    // A fresh catalog for each case keeps one lie from adding to the next, so the message can be
    // traced to a single change.
    Sound s;
    c.make(s);
    std::vector<TableDef> defs;
    Status st = readCatalog(s.rows, {}, s.columns, kEngine, defs);
    EXPECT_EQ(st.error.code, err::StorageFailure);
    // Looking for a fragment pins down which rule refused the catalog, since the error code is the
    // same for each case.
    EXPECT_NE(st.error.text.find(c.says), std::string::npos) << st.error.text;
    EXPECT_TRUE(defs.empty());
  }
}

TEST(ReadCatalog, RulesAreReadWithTheirTablesAndALyingOneIsRefused) {
  // The deals master of the links, and the links' rule towards it.
  Sound s;
  // The master has one key field of the same type and size as the links' Deal Index, which is what
  // the rule below has to match.
  s.rows.push_back({"DEALS.DB", 0, "DEALS.DB", "Deal Index", "ALPHA", 15, 1, 0});
  s.columns.push_back({"DEALS.DB", "Deal Index", "TEXT", 1});
  // The fourth value lists field positions in the links table as text: "0" is Deal Index. The
  // reader turns it into the field's name, as the checks on the definition show.
  const ReferenceRow sound{"DEA-INV.DB", 0, "DEALS.DB", "0", "CASCADE", ""};
  std::vector<TableDef> defs;
  Status st = readCatalog(s.rows, {sound}, s.columns, kEngine, defs);
  ASSERT_TRUE(st.ok()) << st.error.text;
  ASSERT_EQ(defs[0].references.size(), 1u);
  EXPECT_EQ(defs[0].references[0].master, "DEALS.DB");
  EXPECT_EQ(defs[0].references[0].fields, std::vector<std::string>{"Deal Index"});
  EXPECT_EQ(defs[0].references[0].onDelete, OnDelete::Cascade);

  // The changes to the field list lean on the tables above. The links have positions 0 to 2, so
  // "7" is out of range; "0,1" gives two fields for a one-field key; "2" is Share, a NUMBER facing
  // an ALPHA key.
  const struct {
    const char* lie;
    std::function<void(ReferenceRow&)> make;
    const char* says;
  } cases[] = {
      {"a master the catalog does not hold", [](ReferenceRow& r) { r.master = "GONE.DB"; }, "master table \"GONE.DB\""},
      {"a table the catalog does not hold", [](ReferenceRow& r) { r.uname = "GONE.DB"; }, "names a table"},
      {"an unknown kind of rule", [](ReferenceRow& r) { r.rule = "SET NULL"; }, "unknown kind \"SET NULL\""},
      {"a field past the table's fields", [](ReferenceRow& r) { r.fields = "7"; }, "names a field it does not have"},
      {"more fields than the master's key", [](ReferenceRow& r) { r.fields = "0,1"; }, "needs 1 field(s)"},
      {"a field of another type than the key", [](ReferenceRow& r) { r.fields = "2"; }, "is of type NUMBER"},
      {"a rule without its text", [](ReferenceRow& r) { r.refusal = Value(); }, "has no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lie);
    // The changes are made to a copy, so the sound rule stays as it was for the next case.
    ReferenceRow r = sound;
    c.make(r);
    st = readCatalog(s.rows, {r}, s.columns, kEngine, defs);
    EXPECT_EQ(st.error.code, err::StorageFailure);
    EXPECT_NE(st.error.text.find(c.says), std::string::npos) << st.error.text;
    // Before the first case defs still holds the tables of the successful read, so this also
    // checks that a refused read clears old definitions instead of leaving them for the caller.
    EXPECT_TRUE(defs.empty());
  }
}

TEST(ReadCatalog, AnEngineThatTakesNamesExactlyFindsNoColumnOfAnotherCase) {
  Sound s;
  // One stored column differs from its catalog row in case alone. The same data must then pass
  // with the flag on and fail with it off.
  s.columns[2].name = "share";
  std::vector<TableDef> defs;
  EXPECT_TRUE(readCatalog(s.rows, {}, s.columns, kEngine, defs).ok());
  Status st = readCatalog(s.rows, {}, s.columns, CatalogEngine{sqliteType, false}, defs);
  EXPECT_NE(st.error.text.find("\"Share\" is missing"), std::string::npos) << st.error.text;
}

}  // namespace
