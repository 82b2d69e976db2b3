// The tab reset's cost: a user move to another master record of the tab-stop
// form, with the reset it posts, the walk over the live detail records and
// the return of the cursor, beside a raw SQLite read of that deal's first 7
// link records with their investors.
//
// The databases are generated once into /tmp (tabreset-bench-<deals>) and
// reused: <deals> deals, ten links each, and deals/10 investors (at least
// 100). The argument is the number of deals: 100,000 (a million links) and
// a hundred times fewer, to show that the cost does not grow with the table.
//
// Counters of BM_TabResetMove: move_us (one move with its reset), raw_us
// (the raw read), ratio (move_us / raw_us).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "host/store/store.h"
#include "host/store/store_sqlite.h"
#include "host/data/table.h"
#include "tabswitch/layout.h"
#include "utils/utils.h"

namespace {

namespace fs = std::filesystem;
using host::FieldDef;
using host::FieldType;

std::string numbered(const char* prefix, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%06d", prefix, n);
  return buf;
}
std::string dealKey(int n) { return numbered("DEAL00BEN", n); }
std::string investorKey(int n) { return numbered("INVESTFUN", n); }
int investorCount(int deals) { return std::max(100, deals / 10); }
constexpr int kLinksPerDeal = 10;

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// exec: one statement without results.
void exec(sqlite3* db, const std::string& sql) {
  check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

// createTables: the form's three tables, made by the engine so that its
// catalog knows them.
void createTables(const std::string& dir) {
  host::Error error;
  auto store = host::openStore(dir, error);
  if (!store) throw std::runtime_error(error.text);
  const host::TableDef defs[] = {
      {"DEALS.DB",
       {FieldDef{"Deal Index", FieldType::Alpha, 15}, FieldDef{"Industry", FieldType::Alpha, 20},
        FieldDef{"Region", FieldType::Alpha, 20}, FieldDef{"Deal Type", FieldType::Alpha, 20},
        FieldDef{"Amount", FieldType::Number, 0}, FieldDef{"Dealname", FieldType::Alpha, 40},
        FieldDef{"Notes", FieldType::FmtMemo, 0}},
       1,
       {"Dealname"}},
      {"DEA-INV.DB",
       {FieldDef{"Deal Index", FieldType::Alpha, 15}, FieldDef{"Investor Index", FieldType::Alpha, 15},
        FieldDef{"Investor Type", FieldType::Alpha, 20}},
       2,
       {"Investor Index"}},
      {"INVESTOR.DB",
       {FieldDef{"Investor Index", FieldType::Alpha, 15}, FieldDef{"City", FieldType::Alpha, 20},
        FieldDef{"Phone", FieldType::Alpha, 20}, FieldDef{"Investor", FieldType::Alpha, 40}},
       1,
       {"Investor"}},
  };
  for (const auto& def : defs) {
    host::Status st = store->create(def);
    if (!st.ok()) throw std::runtime_error(st.error.text);
  }
}

// fill: every record in one transaction of prepared inserts.
void fill(const std::string& dir, int deals) {
  sqlite3* db = nullptr;
  const std::string file = (fs::path(dir) / host::kSqliteFile).string();
  check(sqlite3_open(file.c_str(), &db), db, "open");
  exec(db, "PRAGMA synchronous=OFF");
  exec(db, "BEGIN");
  auto insert = [&](const char* sql, auto bind) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, sql);
    bind(st);
    sqlite3_finalize(st);
  };
  auto text = [](sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  auto step = [&](sqlite3_stmt* st) {
    check(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  };
  const int investors = investorCount(deals);
  insert("INSERT INTO \"INVESTOR.DB\" VALUES(?1, 'Springfield', '555-0100', ?2)", [&](sqlite3_stmt* st) {
    for (int i = 1; i <= investors; ++i) {
      text(st, 1, investorKey(i));
      text(st, 2, "Investor Fund " + std::to_string(i));
      step(st);
    }
  });
  insert("INSERT INTO \"DEALS.DB\" VALUES(?1, 'Industry', 'Region', 'Acquisition', 1000000, ?2, NULL)",
         [&](sqlite3_stmt* st) {
           for (int d = 1; d <= deals; ++d) {
             text(st, 1, dealKey(d));
             text(st, 2, "Deal Bench " + std::to_string(d));
             step(st);
           }
         });
  insert("INSERT INTO \"DEA-INV.DB\" VALUES(?1, ?2, 'Co-investor')", [&](sqlite3_stmt* st) {
    for (int d = 1; d <= deals; ++d) {
      for (int j = 0; j < kLinksPerDeal; ++j) {
        text(st, 1, dealKey(d));
        text(st, 2, investorKey(1 + (d * 7 + j * 13) % investors));
        step(st);
      }
    }
  });
  exec(db, "COMMIT");
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// benchDatabase: the directory of the database with `deals` deals, made
// when it is not there yet.
std::string benchDatabase(int deals) {
  const std::string dir = (fs::temp_directory_path() / ("tabreset-bench-" + std::to_string(deals))).string();
  const fs::path done = fs::path(dir) / "complete";
  if (fs::exists(done)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  createTables(dir);
  fill(dir, deals);
  std::ofstream(done) << "ok\n";
  return dir;
}

// RawRead: the first 7 link records of a deal with their investors,
// straight from SQLite.
class RawRead {
 public:
  explicit RawRead(const std::string& dir) {
    const std::string file = (fs::path(dir) / host::kSqliteFile).string();
    check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), db_, "open");
    const char* sql =
        "SELECT l.\"Investor Index\", i.\"Investor\" FROM \"DEA-INV.DB\" l "
        "LEFT JOIN \"INVESTOR.DB\" i ON i.\"Investor Index\" = l.\"Investor Index\" "
        "WHERE l.\"Deal Index\" = ?1 ORDER BY l.\"Investor Index\" LIMIT 7";
    check(sqlite3_prepare_v2(db_, sql, -1, &st_, nullptr), db_, sql);
  }
  ~RawRead() {
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }
  // read: the number of bytes read (so the work is not optimised away).
  size_t read(const std::string& deal) {
    sqlite3_bind_text(st_, 1, deal.c_str(), static_cast<int>(deal.size()), SQLITE_TRANSIENT);
    size_t bytes = 0;
    while (sqlite3_step(st_) == SQLITE_ROW) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(st_, 0)) + static_cast<size_t>(sqlite3_column_bytes(st_, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(st_, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(st_, 1));
    }
    sqlite3_reset(st_);
    return bytes;
  }
  // microsPerRead: the mean cost of a read alternating between two deals.
  double microsPerRead(const std::string& a, const std::string& b, int n = 4000) {
    auto t0 = std::chrono::steady_clock::now();
    size_t bytes = 0;
    for (int i = 0; i < n; ++i) bytes += read(i % 2 ? b : a);
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

// The deal in the middle of the table: moves go between it and the next.
int middleDeal(int deals) { return deals / 2; }

void BM_RawLinkRead(benchmark::State& state) {
  const int deals = static_cast<int>(state.range(0));
  RawRead raw(benchDatabase(deals));
  const std::string a = dealKey(middleDeal(deals)), b = dealKey(middleDeal(deals) + 1);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(raw.read(i++ % 2 ? b : a));
}

void BM_TabResetMove(benchmark::State& state) {
  const int deals = static_cast<int>(state.range(0));
  const std::string dir = benchDatabase(deals);

  host::Host host;
  host.setAlias("WORK", dir);
  utils::Utils::registerWith(host);
  tabswitch::registerTabswitch(host);
  host::RecordingDesktop desktop;
  host::Session session(host, desktop);
  host::Form form;
  if (!form.open(session, tabswitch::AliasPath)) {
    state.SkipWithError(("the form did not open: " + session.pendingError().text).c_str());
    return;
  }
  // The master table frame on the middle deal, the cursor on its Dealname.
  host::TCursor tc;
  if (!tc.open(session, "DEALS.DB") || !tc.qlocate(host::Value(dealKey(middleDeal(deals)))) ||
      !form.object("DEALS").resync(tc)) {
    state.SkipWithError(("cannot reach the middle deal: " + session.pendingError().text).c_str());
    return;
  }
  session.click(*form.object("Dealname").object());

  int i = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // A user move to the next deal, then back: each one posts a reset.
    session.key(i++ % 2 ? host::vk::Up : host::vk::Down);
  }
  const double moveUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
      static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(state.iterations())));
  if (!desktop.boxes.empty()) {
    state.SkipWithError(("a box was shown: " + desktop.boxes.front().text).c_str());
    return;
  }

  RawRead raw(dir);
  const double rawUs = raw.microsPerRead(dealKey(middleDeal(deals)), dealKey(middleDeal(deals) + 1));
  state.counters["move_us"] = moveUs;
  state.counters["raw_us"] = rawUs;
  state.counters["ratio"] = moveUs / rawUs;
  form.close();
}

BENCHMARK(BM_RawLinkRead)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TabResetMove)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
