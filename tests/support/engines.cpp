/*
 * Gives the table tests a database of their own on either engine and looks into it from outside
 * the store under test. The engine name picks the branch: SQLite gets a temporary directory whose
 * path is the location, PostgreSQL a connection string. EngineDb keeps tests apart by table prefix
 * on a shared PostgreSQL database, ScratchDatabase by a whole schema. integrityCheck and the
 * SQLite side of exec open their own connections to the file in that directory.
 */
#include "tests/support/engines.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "host/store/store_sqlite.h"
#if TESTS_WITH_POSTGRES
#include "testkit/pg_scratch.h"
#endif

namespace testsupport {

std::string integrityCheck(const std::string& dir) {
  const std::string file = (std::filesystem::path(dir) / host::kSqliteFile).string();
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    out = "cannot open " + file + ": " + sqlite3_errmsg(db);
  } else {
    // Waits up to five seconds for a lock held by another connection before giving up.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    // The check can return several rows, one per problem; they are joined with "; ". A sound file
    // gives the single row "ok".
    while (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      out += (out.empty() ? "" : "; ") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    if (rc != SQLITE_OK) out = std::string("cannot check ") + file + ": " + sqlite3_errmsg(db);
    // Must come before the close, which refuses while a statement is still open.
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

std::vector<std::string> engineNames() {
  std::vector<std::string> names{"sqlite"};
  const char* pg = std::getenv("DEALS_TEST_PG");
  // A variable that is set but empty counts as not set.
  if (pg && *pg) names.push_back("postgres");
  return names;
}

std::string engineTestName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

EngineDb::EngineDb(const std::string& engine) : engine_(engine) {
  if (engine == "postgres") {
    const char* pg = std::getenv("DEALS_TEST_PG");
    location_ = pg ? pg : "";
    static std::atomic<int> serial{0};
    // Process id, time and a serial number keep names apart across processes and within one: a
    // prefix like "T4711_12345_1_" makes "T4711_12345_1_DEALS.DB". On SQLite the prefix stays
    // empty.
    prefix_ = "T" + std::to_string(getpid()) + "_" + std::to_string(::time(nullptr) % 100000) + "_" +
              std::to_string(++serial) + "_";
  } else {
    dir_ = std::make_unique<TempDir>();
    location_ = dir_->path();
  }
}

EngineDb::~EngineDb() = default;

void EngineDb::expectSound() const {
  if (engine_ == "sqlite") {
    EXPECT_EQ(integrityCheck(location_), "ok");
  }
}

std::string EngineDb::table(std::string_view base) const { return prefix_ + std::string(base); }

std::unique_ptr<host::Store> EngineDb::open() const {
  host::Error error;
  auto store = host::openStore(location_, error);
  // Does not stop the test, so the caller gets a null store after a failed open.
  EXPECT_TRUE(store) << "cannot open " << engine_ << " database: " << error.text;
  return store;
}

ScratchDatabase::ScratchDatabase(const std::string& engine) : engine_(engine) {
  if (engine == "postgres") {
#if TESTS_WITH_POSTGRES
    auto schema = std::make_shared<pgtest::Scratch>();
    if (!schema->error().empty()) ADD_FAILURE() << "no scratch schema: " << schema->error();
    location_ = schema->conninfo();
    schema_ = schema;
#else
    ADD_FAILURE() << "built without the PostgreSQL engine";
#endif
  } else {
    dir_ = std::make_unique<TempDir>();
    location_ = dir_->path();
  }
}

ScratchDatabase::~ScratchDatabase() = default;

std::string ScratchDatabase::exec(const std::string& sql) {
  if (engine_ == "postgres") {
#if TESTS_WITH_POSTGRES
    std::string out = static_cast<pgtest::Scratch*>(schema_.get())->exec(sql);
    // Other text from the schema's exec is dropped, so that "" means success on both engines.
    return out.rfind("ERROR: ", 0) == 0 ? out : "";
#else
    return "built without the PostgreSQL engine";
#endif
  }
  const std::string file = (std::filesystem::path(location_) / host::kSqliteFile).string();
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) out = err ? err : "failed";
    sqlite3_free(err);
  } else {
    out = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return out;
}

}  // namespace testsupport
