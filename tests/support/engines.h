// The engines that the table conformance suite runs on.
//
// Always SQLite, on a fresh temporary directory per test; and PostgreSQL
// when the environment variable DEALS_TEST_PG holds a connection string. A
// PostgreSQL database is shared by every test, so each `EngineDb` names its
// tables with a prefix of its own (`table("DEALS.DB")`), and starts from
// tables that nobody else uses.
//
// Use: INSTANTIATE_TEST_SUITE_P(Engines, MySuite,
//          ::testing::ValuesIn(testsupport::engineNames()),
//          testsupport::engineTestName);
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/store/store.h"
#include "tests/support/tempdir.h"

namespace host {
// Values print as their kind and text in test failures.
inline void PrintTo(const Value& v, std::ostream* os) {
  if (!v.isAssigned()) *os << "(unassigned)";
  else if (v.isString()) *os << '"' << v.toString() << '"';
  else *os << v.toString();
}
}  // namespace host

namespace testsupport {

// integrityCheck: SQLite's own check of the database in the directory `dir`
// (PRAGMA integrity_check, through a connection of its own): "ok" when the
// file is sound, else what SQLite found wrong. Tests that break or fail a
// database on purpose end with it.
std::string integrityCheck(const std::string& dir);

// engineNames: "sqlite", then "postgres" when DEALS_TEST_PG is set.
std::vector<std::string> engineNames();
// engineTestName: the parameter itself, for readable test names.
std::string engineTestName(const ::testing::TestParamInfo<std::string>& info);

// EngineDb: one fresh database on one engine for one test.
class EngineDb {
 public:
  explicit EngineDb(const std::string& engine);
  ~EngineDb();
  const std::string& engine() const { return engine_; }
  // location: what openStore takes (a directory or a connection string).
  const std::string& location() const { return location_; }
  // table: a table name of this database only ("DEALS.DB" as is on SQLite,
  // with a unique prefix on PostgreSQL).
  std::string table(std::string_view base) const;
  // open: a new user on this database; fails the test when it cannot open.
  std::unique_ptr<host::Store> open() const;
  // expectSound: on SQLite, that integrityCheck finds the file sound (a
  // PostgreSQL server checks its own pages).
  void expectSound() const;

 private:
  std::string engine_;
  std::unique_ptr<TempDir> dir_;
  std::string location_;
  std::string prefix_;
};

// ScratchDatabase: an empty database of its own on one engine, its tables
// named plainly ("DEALS.DB"): a new directory on SQLite, a new schema of
// the DEALS_TEST_PG database on PostgreSQL, dropped with everything in it
// when the object goes.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const std::string& engine);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;
  const std::string& engine() const { return engine_; }
  // location: what openStore takes (a directory or a connection string).
  const std::string& location() const { return location_; }
  // exec: SQL run on it through a connection of its own, as another
  // program would; "" when it ran, else the engine's error.
  std::string exec(const std::string& sql);

 private:
  std::string engine_;
  std::unique_ptr<TempDir> dir_;
  std::shared_ptr<void> schema_;  // the PostgreSQL schema, while it lives
  std::string location_;
};

}  // namespace testsupport
