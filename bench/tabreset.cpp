// A key of the tab-stop form as the program handles it, beside the most
// efficient raw way to do the same work, interleaved in one run.
//
//   BM_MasterKey     a user move to another master record: the front end's
//                    per-key refresh (Session::refreshRecords), the key
//                    (Down, then Up) with the tab reset it posts (the walk
//                    over the live detail records and the return of the
//                    cursor), and the values the form then shows (the
//                    deal's name and each detail row's investor index and
//                    name, as a front end reads them to draw). Raw: one
//                    SQLite JOIN of that deal and its first 7 links with
//                    their investors, every column shown.
//   BM_UnchangedKey  a key that changes nothing (Left in the master field
//                    outside edit mode) with its per-key refresh, nobody
//                    having committed anything. Raw: asking SQLite whether
//                    anyone committed (`PRAGMA data_version`), the way
//                    SQLite offers for it. Ours looks at the WAL-index
//                    header instead (host/store/walindex.h), which is
//                    cheaper than the pragma: ratio < 1.
//   BM_UnchangedKeyDrawn the same key as the terminal program pays it: the
//                    refresh, the key, and the redraw of the whole screen
//                    (app/frontend paintScreen into an off-screen 120 x 40
//                    screen, as the terminal draws before it copies to the
//                    terminal), which reads every shown value and every
//                    shown record's lock mark. Raw: the cheapest way to
//                    learn that nothing changed: `PRAGMA data_version` and
//                    one F_OFD_GETLK over the whole lock file (whether any
//                    user holds any record lock).
//
// The databases are generated once into /tmp (tabreset-bench-<deals>) and
// reused: <deals> deals, ten links each, and deals/10 investors (at least
// 100). The argument is the number of deals: 100,000 (a million links) and
// 100 (a thousand links), to show that the cost does not grow with the
// table.
//
// Counters: ours_us and raw_us (per key, averaged), ratio = ours/raw.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/frontend/paint.h"
#include "app/frontend/screen.h"
#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/inspect.h"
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

// RawRead: the raw side, on a connection of its own.
class RawRead {
 public:
  explicit RawRead(const std::string& dir) {
    const std::string file = (fs::path(dir) / host::kSqliteFile).string();
    check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), db_, "open");
    const char* sql =
        "SELECT d.\"Dealname\", i.\"Investor Index\", i.\"Investor\" FROM \"DEALS.DB\" d "
        "JOIN \"DEA-INV.DB\" l ON l.\"Deal Index\" = d.\"Deal Index\" "
        "LEFT JOIN \"INVESTOR.DB\" i ON i.\"Investor Index\" = l.\"Investor Index\" "
        "WHERE d.\"Deal Index\" = ?1 ORDER BY l.\"Deal Index\", l.\"Investor Index\" LIMIT 7";
    check(sqlite3_prepare_v2(db_, sql, -1, &join_, nullptr), db_, sql);
    check(sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version_, nullptr), db_, "data_version");
    locks_ = ::open((fs::path(dir) / "tables.db.locks").c_str(), O_RDONLY | O_CLOEXEC);
    if (locks_ < 0) throw std::runtime_error("cannot open the lock file");
  }
  ~RawRead() {
    ::close(locks_);
    sqlite3_finalize(join_);
    sqlite3_finalize(version_);
    sqlite3_close(db_);
  }
  // deal: the deal and its first 7 links with their investors, every
  // column copied out as a program would keep it; returns the rows read.
  int deal(const std::string& key) {
    sqlite3_bind_text(join_, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
    int n = 0;
    while (sqlite3_step(join_) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) shown_[c] = text(join_, c);
      ++n;
    }
    sqlite3_reset(join_);
    return n;
  }
  // version: whether anyone committed, as SQLite tells it.
  int64_t version() {
    int64_t v = sqlite3_step(version_) == SQLITE_ROW ? sqlite3_column_int64(version_, 0) : -1;
    sqlite3_reset(version_);
    return v;
  }
  // anyLock: whether any user holds any record lock, in one call.
  bool anyLock() {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file
    return ::fcntl(locks_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  }

 private:
  static std::string text(sqlite3_stmt* s, int col) {
    const unsigned char* t = sqlite3_column_text(s, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, col)))
             : std::string();
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* join_ = nullptr;
  sqlite3_stmt* version_ = nullptr;
  int locks_ = -1;
  std::string shown_[3];
};

// The deal in the middle of the table: moves go between it and the next.
int middleDeal(int deals) { return deals / 2; }

// User: one user with the tab-stop form open on the middle deal, the
// cursor on its Dealname, and the bound fields of every live record (what
// a front end reads to draw the form).
struct User {
  explicit User(const std::string& dir, int deals) : session(host, desktop) {
    host.setAlias("WORK", dir);
    utils::Utils::registerWith(host);
    tabswitch::registerTabswitch(host);
    if (!form.open(session, tabswitch::AliasPath)) fail("the form did not open");
    host::TCursor tc;
    if (!tc.open(session, "DEALS.DB") || !tc.qlocate(host::Value(dealKey(middleDeal(deals)))) ||
        !form.object("DEALS").resync(tc))
      fail("cannot reach the middle deal");
    session.click(*form.object("Dealname").object());
    const host::Object* root = host::inspect::activeRoot(session);
    host::inspect::walk(*root, [this](const host::Object& o) {
      if (o.cls == host::ObjectClass::Field && !o.boundTable.empty()) fields.push_back(&o);
    });
  }
  ~User() { form.close(); }
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + session.pendingError().text);
  }
  // shown: reads every bound field's value; returns the bytes shown.
  size_t shown() {
    size_t bytes = 0;
    for (const host::Object* f : fields) bytes += host::inspect::fieldValue(session, *f).toString().size();
    return bytes;
  }
  // key: `key` as the program handles it: the per-key refresh, then the key.
  void key(const char* key) {
    session.refreshRecords();
    session.key(key);
  }

  host::Host host;
  host::RecordingDesktop desktop;
  host::Session session;
  host::Form form;
  std::vector<const host::Object*> fields;
};

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void report(benchmark::State& state, double ours, double raw) {
  double n = static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(state.iterations())));
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["raw_us"] = raw / n * 1e6;
  state.counters["ratio"] = raw > 0 ? ours / raw : 0;
}

void BM_MasterKey(benchmark::State& state) {
  const int deals = static_cast<int>(state.range(0));
  const std::string dir = benchDatabase(deals);
  const std::string keys[2] = {dealKey(middleDeal(deals) + 1), dealKey(middleDeal(deals))};
  User user(dir, deals);
  RawRead raw(dir);
  double ours = 0, rawTime = 0;
  int i = 0;
  for (auto _ : state) {
    // A user move to the next deal, then back: each one posts a reset.
    auto t0 = Clock::now();
    user.key(i % 2 ? host::vk::Up : host::vk::Down);
    benchmark::DoNotOptimize(user.shown());
    double t = since(t0);
    state.SetIterationTime(t);
    ours += t;
    auto t1 = Clock::now();
    int rows = raw.deal(keys[i % 2]);
    rawTime += since(t1);
    if (rows != 7) state.SkipWithError("the raw read did not find 7 links");
    ++i;
  }
  if (!user.desktop.boxes.empty()) state.SkipWithError(("a box was shown: " + user.desktop.boxes.front().text).c_str());
  report(state, ours, rawTime);
}

void BM_UnchangedKey(benchmark::State& state) {
  const int deals = static_cast<int>(state.range(0));
  const std::string dir = benchDatabase(deals);
  User user(dir, deals);
  RawRead raw(dir);
  const host::Object* before = user.session.focus();
  user.key(host::vk::Left);
  double ours = 0, rawTime = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    user.key(host::vk::Left);
    double t = since(t0);
    state.SetIterationTime(t);
    ours += t;
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(raw.version());
    rawTime += since(t1);
  }
  if (user.session.focus() != before) state.SkipWithError("the key moved the focus");
  report(state, ours, rawTime);
}

void BM_UnchangedKeyDrawn(benchmark::State& state) {
  const int deals = static_cast<int>(state.range(0));
  const std::string dir = benchDatabase(deals);
  User user(dir, deals);
  RawRead raw(dir);
  frontend::Screen screen(120, 40);
  frontend::HitMap hits;
  const host::Object* before = user.session.focus();
  auto draw = [&] { frontend::paintScreen(screen, user.session, "", nullptr, &hits); };
  user.key(host::vk::Left);
  draw();
  double ours = 0, rawTime = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    user.key(host::vk::Left);
    draw();
    double t = since(t0);
    state.SetIterationTime(t);
    ours += t;
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(raw.version());
    benchmark::DoNotOptimize(raw.anyLock());
    rawTime += since(t1);
  }
  if (user.session.focus() != before) state.SkipWithError("the key moved the focus");
  report(state, ours, rawTime);
}

BENCHMARK(BM_MasterKey)->Arg(100)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedKey)->Arg(100)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedKeyDrawn)->Arg(100)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
