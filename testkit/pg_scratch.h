// A scratch schema of its own on the PostgreSQL database that DEALS_TEST_PG
// names (scripts/pg start prints one), so that tests and benchmarks running
// at the same time never see each other's tables or locks. Needs only
// libpq: the benchmarks use it too.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>

namespace pgtest {

// The database the tests run on, or null when none is given.
inline const char* testDatabase() {
  const char* s = std::getenv("DEALS_TEST_PG");
  return s && *s ? s : nullptr;
}

// quote: a value for a libpq key=value string.
inline std::string quote(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// withSchema: `conninfo` (key=value or URI) as a key=value string whose
// sessions use `schema` (empty: unchanged).
inline std::string withSchema(const std::string& conninfo, const std::string& schema) {
  char* errmsg = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &errmsg);
  PQfreemem(errmsg);
  if (!opts) return conninfo;
  std::string out, options;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val || !*o->val) continue;
    if (std::string(o->keyword) == "options") {
      options = o->val;
      continue;
    }
    out += std::string(o->keyword) + "=" + quote(o->val) + " ";
  }
  PQconninfoFree(opts);
  if (!schema.empty()) {
    if (!options.empty()) options += ' ';
    options.append("-csearch_path=").append(schema);
  }
  if (!options.empty()) out += "options=" + quote(options);
  return out;
}

// A schema created for one test and dropped with everything in it after.
class Scratch {
 public:
  Scratch() {
    static std::atomic<int> n{0};
    std::random_device rd;
    schema_ = "deals_test_" + std::to_string(getpid()) + "_" + std::to_string(++n) + "_" + std::to_string(rd() % 1000000);
    admin_ = PQconnectdb(withSchema(testDatabase(), "").c_str());
    if (PQstatus(admin_) != CONNECTION_OK) {
      error_ = PQerrorMessage(admin_);
      return;
    }
    PQsetNoticeProcessor(admin_, [](void*, const char*) {}, nullptr);
    exec("CREATE SCHEMA " + schema_);
    exec("SET search_path TO " + schema_);
  }
  ~Scratch() {
    if (PQstatus(admin_) == CONNECTION_OK) exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    PQfinish(admin_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& error() const { return error_; }
  const std::string& schema() const { return schema_; }
  // conninfo: the connection string of a user of this schema.
  std::string conninfo() const { return withSchema(testDatabase(), schema_); }
  // exec: a statement on the administrator's own connection; its first
  // value ("" when none), or "ERROR: ..." when it failed.
  std::string exec(const std::string& sql) {
    PGresult* r = PQexec(admin_, sql.c_str());
    std::string out;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) out = PQgetvalue(r, 0, 0);
    else if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
      out = std::string("ERROR: ") + PQresultErrorMessage(r);
    PQclear(r);
    return out;
  }

 private:
  std::string schema_, error_;
  PGconn* admin_ = nullptr;
};

}  // namespace pgtest
