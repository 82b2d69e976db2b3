// Opening a database on SQLite: a file of another program is refused before
// anything is written to it, and values of a kind their field cannot hold,
// left by another program, are refused when read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/store/store.h"
#include "tests/support/tempdir.h"

using namespace host;

namespace {

// sql: runs `text` on `file` with a connection of its own, as another
// program on the machine would.
void sql(const std::string& file, const std::string& text) {
  // A failed ASSERT here returns from this helper and not from the test that called it. The
  // failure is still recorded against the running test.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // sqlite3_exec runs the statements of the text one after another and stops at the first that
  // fails, so a case can pass several in one string. The message is allocated by SQLite when a
  // statement fails and stays null otherwise; sqlite3_free takes either.
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// bytesOf: the raw content of the file, for comparing before and after. Binary mode keeps line
// ends as they are; a file that cannot be opened gives empty text.
std::string bytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// integrityOk: whether SQLite finds the file sound.
bool integrityOk(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW && std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
  sqlite3_finalize(s);
  sqlite3_close(db);
  return ok;
}

class OpeningTest : public ::testing::Test {
 protected:
  // The error belongs to the caller, so a test can look at its code and text after a null store
  // came back.
  std::unique_ptr<Store> open(Error& error) { return openStore(dir.path(), error); }
  testsupport::TempDir dir;
  // Must stay below `dir`: members are initialized in the order of declaration, and this path is
  // built from the directory's.
  std::string file = dir.path() + "/tables.db";
};

TEST_F(OpeningTest, AFileOfAnotherProgramIsRefusedAndLeftAsItWas) {
  const struct {
    const char* what;
    const char* sql;
  } foreign[] = {
      {"a table of its own", "CREATE TABLE people(name TEXT); INSERT INTO people VALUES('Ann');"},
      {"a table named like one of ours", "CREATE TABLE \"DEALS.DB\"(\"Deal Index\" TEXT PRIMARY KEY);"},
      {"only a view", "CREATE VIEW answer AS SELECT 42;"},
  };
  for (const auto& c : foreign) {
    SCOPED_TRACE(c.what);
    // Each case needs a file of its own: on the file of the case before, the view would not be the
    // only thing in the schema.
    std::filesystem::remove(file);
    sql(file, c.sql);
    const std::string before = bytesOf(file);
    // The second attempt shows that the first refusal left nothing behind that would make the file
    // pass as one of ours.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Error error;
      EXPECT_FALSE(open(error));
      EXPECT_EQ(error.code, err::StorageFailure);
      EXPECT_NE(error.text.find("another program's tables"), std::string::npos) << error.text;
      EXPECT_NE(error.text.find(file), std::string::npos) << error.text;
    }
    // SQLite keeps the journal mode in the file's header, so even a switch to write-ahead logging
    // without a single table made would show in the bytes. The check for "-wal" below covers what
    // would be written beside the file.
    EXPECT_EQ(bytesOf(file), before) << "nothing written: no catalog, journal mode kept";
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    EXPECT_TRUE(integrityOk(file));
  }
}

TEST_F(OpeningTest, AnEmptyFileOrADatabaseWithoutTablesBecomesOurs) {
  for (const char* how : {"an empty file", "a database with settings and no tables"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove(file);
    // The braces make a temporary stream that creates a file of zero bytes and closes it at once;
    // with parentheses the line would declare a variable named `file`. The other branch leaves a
    // file that has a header and a user_version of 7, but an empty schema.
    if (std::string(how) == "an empty file") std::ofstream{file};
    else sql(file, "PRAGMA user_version = 7; CREATE TABLE gone(x); DROP TABLE gone;");
    Error error;
    auto store = open(error);
    ASSERT_TRUE(store) << error.text;
    ASSERT_TRUE(store->create({"T.DB", {{"Id", FieldType::LongInt}}, 1, {}}).ok());
    // The store is closed first, so that the next opening goes by what is on disk. The file now
    // holds a table and must still be told apart from the foreign files of the test above.
    store.reset();
    EXPECT_TRUE(open(error)) << "and opens again: " << error.text;
  }
}

TEST_F(OpeningTest, AValueOfAKindItsFieldCannotHoldIsRefusedWhenRead) {
  {
    // The block closes this store before the cases below change the file through connections of
    // their own.
    Error error;
    auto store = open(error);
    ASSERT_TRUE(store) << error.text;
    ASSERT_TRUE(store->create({"T.DB",
                               {{"Id", FieldType::Alpha, 5},
                                {"Amount", FieldType::Number},
                                {"Count", FieldType::LongInt},
                                {"Name", FieldType::Alpha, 10}},
                               1,
                               {}})
                    .ok());
    ASSERT_TRUE(store->insert("T.DB", {"K", 1.5, 2, "Ann"}).ok());
  }
  // Each case sets one field to something SQLite stores without complaint: text in a number field,
  // a fraction in a whole-number field, 4294967296 (2 to the power 32, one more than 32 bits can
  // hold), and a blob where text belongs.
  const struct {
    const char* set;
    const char* field;
  } cases[] = {
      {"\"Amount\" = 'abc'", "Amount"},
      {"\"Count\" = 2.5", "Count"},
      {"\"Count\" = 4294967296", "Count"},
      {"\"Name\" = x'00ff'", "Name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // The first UPDATE puts good values back into the three fields, so the bad value of the case
    // before is gone and the error can name no field but this case's. Neither statement needs a
    // WHERE, as the table has one record.
    sql(file, "UPDATE \"T.DB\" SET \"Amount\" = 1.5, \"Count\" = 2, \"Name\" = 'Ann'; UPDATE \"T.DB\" SET " +
                  std::string(c.set));
    Error error;
    auto store = open(error);
    ASSERT_TRUE(store) << error.text;
    Row row;
    bool found = false;
    Status st = store->get("T.DB", {"K"}, row, found);
    EXPECT_EQ(st.error.code, err::BadValue);
    EXPECT_NE(st.error.text.find(std::string("\"") + c.field + "\""), std::string::npos) << st.error.text;
    // A scan meets the same value on its way and must fail as a whole, handing out no rows.
    std::vector<Row> rows;
    EXPECT_EQ(store->scan("T.DB", {}, {}, true, Direction::Forward, 10, rows).error.code, err::BadValue);
    EXPECT_TRUE(rows.empty());
  }
  EXPECT_TRUE(integrityOk(file));
}

// A deals database with a links table of two key fields, four links of one
// deal.
class CatalogCheckTest : public OpeningTest {
 protected:
  void SetUp() override { makeDatabase(); }
  // makeDatabase: the database afresh.
  void makeDatabase() {
    // The companion files go with the database: a "-wal" left from the previous database could
    // otherwise be taken for the journal of the new one. remove() on a path that does not exist
    // does no harm, so this also serves the first call.
    for (const char* f : {"", "-wal", "-shm", ".locks", ".waiters"}) std::filesystem::remove(file + f);
    Error error;
    auto store = open(error);
    ASSERT_TRUE(store) << error.text;
    ASSERT_TRUE(store->create({"DEALS.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}}).ok());
    ASSERT_TRUE(store->create({"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {}}).ok());
    ASSERT_TRUE(store->insert("DEALS.DB", {"D1", "Acme Holdings"}).ok());
    for (const char* inv : {"I1", "I2", "I3", "I4"}) ASSERT_TRUE(store->insert("DEA-INV.DB", {"D1", inv}).ok());
  }
  // count: the number of records as text, read past the store so that it also works when the store
  // refuses to open. "?" stands for a failed query and so cannot be mistaken for a count.
  std::string count(const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::string n = "?";
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      n = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }
};

TEST_F(CatalogCheckTest, ALyingCatalogIsRefusedWhenTheDatabaseOpens) {
  // The last case needs a check of its own: a keyCount of 1 lies within the allowed 1 to 2, but
  // the stored primary key of the links has two columns. In the first case 7 is outside that range
  // already.
  const struct {
    const char* lie;
    const char* sql;
    const char* says;
  } cases[] = {
      {"a key count beyond the fields", "UPDATE __catalog SET keyCount = 7 WHERE uname = 'DEA-INV.DB'",
       "the key must be made of 1 to 2 leading fields"},
      {"a field the stored table lacks", "UPDATE __catalog SET field = 'Deal Name' WHERE field = 'Dealname'",
       "the field \"Deal Name\" is missing from the stored table"},
      {"a type the stored values do not have", "UPDATE __catalog SET type = 'NUMBER', size = 0 WHERE field = 'Dealname'",
       "stored as \"TEXT\""},
      {"a key shorter than the stored primary key", "UPDATE __catalog SET keyCount = 1 WHERE uname = 'DEA-INV.DB'",
       "is not the stored table's primary key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lie);
    // A lie stays in the file once written, so without a fresh database the second case would be
    // refused for the first one's reason.
    makeDatabase();
    sql(file, c.sql);
    Error error;
    EXPECT_FALSE(open(error));
    EXPECT_EQ(error.code, err::StorageFailure);
    EXPECT_NE(error.text.find("catalog does not describe its tables"), std::string::npos) << error.text;
    EXPECT_NE(error.text.find(c.says), std::string::npos) << error.text;
    EXPECT_EQ(count("DEA-INV.DB"), "4");
    EXPECT_EQ(count("DEALS.DB"), "1");
    EXPECT_TRUE(integrityOk(file));
  }
}

// SQLite may take a double-quoted name that matches no column for a string literal. A SELECT of
// "Dealname" would then succeed and give the word Dealname for each record, which is why a plain
// success is not enough here.
TEST_F(CatalogCheckTest, AColumnGoneBehindTheStoresBackIsAnErrorNeverItsNameAsTheValue) {
  Error error;
  auto store = open(error);
  ASSERT_TRUE(store) << error.text;
  Row row;
  bool found = false;
  // This read works, so the failures below come from the rename, which happens while the store
  // stays open.
  ASSERT_TRUE(store->get("DEALS.DB", {"D1"}, row, found).ok());
  // Another program renames the column the catalog lists: the store's
  // statements name a column that is no more.
  sql(file, "ALTER TABLE \"DEALS.DB\" RENAME COLUMN \"Dealname\" TO \"Name\"");
  std::vector<Row> rows;
  Status st = store->scan("DEALS.DB", {}, {}, true, Direction::Forward, 10, rows);
  EXPECT_EQ(st.error.code, err::StorageFailure) << "not the text \"Dealname\" in every record";
  EXPECT_TRUE(rows.empty());
  st = store->get("DEALS.DB", {"D1"}, row, found);
  EXPECT_EQ(st.error.code, err::StorageFailure);
  EXPECT_TRUE(integrityOk(file));
}

TEST_F(CatalogCheckTest, AWriteThatWouldTouchMoreThanItsRecordChangesNothing) {
  Error error;
  auto store = open(error);
  ASSERT_TRUE(store) << error.text;
  // Behind the open store's back, the links lose their primary key and a
  // record is there twice.
  sql(file,
      "CREATE TABLE loose(\"Deal Index\" TEXT, \"Investor Index\" TEXT); INSERT INTO loose SELECT * FROM \"DEA-INV.DB\"; "
      "INSERT INTO loose VALUES('D1', 'I2'); DROP TABLE \"DEA-INV.DB\"; ALTER TABLE loose RENAME TO \"DEA-INV.DB\";");
  // There are five links now, D1/I2 twice among them. The delete by key matches two records, is
  // taken back and reports the number; the count of 5 below shows that neither copy went. D1/I3 is
  // there once, so its delete goes through and leaves 4.
  Status st = store->remove("DEA-INV.DB", {"D1", "I2"});
  EXPECT_EQ(st.error.code, err::StorageFailure);
  EXPECT_NE(st.error.text.find("would have changed 2 records; nothing was changed"), std::string::npos) << st.error.text;
  st = store->update("DEA-INV.DB", {"D1", "I2"}, {"D1", "I9"});
  EXPECT_NE(st.error.text.find("would have changed 2 records"), std::string::npos) << st.error.text;
  EXPECT_EQ(count("DEA-INV.DB"), "5");
  EXPECT_TRUE(store->remove("DEA-INV.DB", {"D1", "I3"}).ok()) << "a record that is there once goes";
  EXPECT_EQ(count("DEA-INV.DB"), "4");
  EXPECT_TRUE(integrityOk(file));
}

}  // namespace
