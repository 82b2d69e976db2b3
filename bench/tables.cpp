// The cost of the table layer beside raw SQLite calls on the same file.
//
//   BM_Qlocate      `qlocate(deal, investor)` on a cursor on DEA-INV.DB, and
//                   the same primary-key read done with a prepared statement.
//   BM_DetailWindow the 7 rows of a detail table frame with their lookups,
//                   read through the data model as a frame reads them
//                   (`windowWith` of DEA-INV.DB and INVESTOR.DB) when it
//                   refills after a refresh (so not the rows a master move
//                   read ahead with the detail's first record), and the
//                   same rows and columns read raw in one statement (a
//                   JOIN of the links with their investors, LIMIT 7).
//   BM_DataModelMemory  the peak resident memory of a fresh process that
//                   opens the data model on the database and fills the
//                   detail window of 2,000 deals.
//
// The argument is the number of link records: 1,000,000 (with 100,000 deals)
// and 1,000 (100 deals), to show that the cost does not grow with the table.
// Each database is generated once into the temporary directory
// (deals-bench-tables/links-N, about 50 MB for the large one) and reused:
// one transaction of prepared inserts, in a child process so that this
// process's memory stays its own.
//
// Counters: ours_us and raw_us (per read, averaged), ratio = ours/raw (the
// goal: under 2, and the same at both sizes); peak_rss_MB (goal: under 50);
// for the detail window, ours_allocs: the C++ allocations of one read
// through the data model (operator new is counted in this program; the
// raw side makes none once its strings have grown).
// Each iteration does both reads, one after the other, on a random deal, so
// that both see the same caches.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "host/data/datamodel.h"
#include "host/ui/desktop.h"
#include "host/ui/session.h"
#include "host/store/store.h"
#include "host/store/store_sqlite.h"
#include "host/data/table.h"

// Every C++ allocation of this program, counted.
std::atomic<long> allocations{0};

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// (GCC takes the free of a pointer from this operator new for a mismatch.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using namespace host;
using Clock = std::chrono::steady_clock;

constexpr int kLinksPerDeal = 10;
int dealCount(int links) { return links / kLinksPerDeal; }
int investorCount(int links) { return std::max(100, links / 100); }

std::string dealKey(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "D%07d", n);
  return b;
}
std::string investorKey(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "I%06d", n);
  return b;
}
// The j-th investor of deal d (distinct for j < 10).
int investorOf(int d, int j, int investors) { return (d * 7 + j * 13) % investors; }

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

DataModelSpec spec() {
  return {{"DEALS.DB", "DEA-INV.DB", "INVESTOR.DB"},
          {{"DEALS.DB", {"Deal Index"}, "DEA-INV.DB", {"Deal Index"}, true},
           {"DEA-INV.DB", {"Investor Index"}, "INVESTOR.DB", {"Investor Index"}, false}}};
}

// generate: the tables made by the engine (so that its catalog knows them),
// the rows written raw in one transaction.
void generate(const std::string& dir, int links) {
  Error e;
  {
    auto store = openStore(dir, e);
    if (!store) throw std::runtime_error(e.text);
    Status st = store->create({"DEALS.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}});
    if (st.ok()) st = store->create({"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {"Investor Index"}});
    if (st.ok()) st = store->create({"INVESTOR.DB", {{"Investor Index", FieldType::Alpha, 15}, {"Investor", FieldType::Alpha, 40}}, 1, {}});
    if (!st.ok()) throw std::runtime_error(st.error.text);
  }
  sqlite3* db = nullptr;
  check(sqlite3_open((fs::path(dir) / kSqliteFile).c_str(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db, "begin");
  auto fill = [&](const char* sql, int n, auto row) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
    for (int i = 0; i < n; ++i) {
      auto [a, b] = row(i);
      sqlite3_bind_text(s, 1, a.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, b.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(s), db, sql);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  };
  int deals = dealCount(links), investors = investorCount(links);
  fill("INSERT INTO \"DEALS.DB\" VALUES(?1, ?2)", deals,
       [](int i) { return std::pair{dealKey(i), "Deal number " + std::to_string(i)}; });
  fill("INSERT INTO \"INVESTOR.DB\" VALUES(?1, ?2)", investors,
       [](int i) { return std::pair{investorKey(i), "Investor number " + std::to_string(i)}; });
  fill("INSERT INTO \"DEA-INV.DB\" VALUES(?1, ?2)", links, [&](int i) {
    return std::pair{dealKey(i / kLinksPerDeal), investorKey(investorOf(i / kLinksPerDeal, i % kLinksPerDeal, investors))};
  });
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// database: the directory of the database with `links` link records,
// generated (in a child process) when it is not there yet.
std::string database(int links) {
  fs::path dir = fs::temp_directory_path() / "deals-bench-tables" / ("links-" + std::to_string(links));
  if (fs::exists(dir / "complete")) return dir.string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  pid_t pid = fork();
  if (pid == 0) {
    try {
      generate(dir.string(), links);
      std::ofstream(dir / "complete") << "generated\n";
      _exit(0);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "generation failed: %s\n", ex.what());
      _exit(1);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cannot generate " + dir.string());
  return dir.string();
}

// One user with the data model open, and a raw connection beside it.
struct Bench {
  explicit Bench(int links) : links(links), dir(database(links)) {
    host.setDatabase(dir);
    Error e;
    dm = DataModel::open(session, spec(), e);
    if (!dm) throw std::runtime_error(e.text);
    if (!cursor.open(session, "DEA-INV.DB")) throw std::runtime_error(session.pendingError().text);
    check(sqlite3_open_v2((fs::path(dir) / kSqliteFile).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), raw, "open");
    check(sqlite3_prepare_v2(raw, "SELECT \"Deal Index\", \"Investor Index\" FROM \"DEA-INV.DB\" WHERE \"Deal Index\" = ?1 AND \"Investor Index\" = ?2", -1, &rawGet, nullptr), raw, "prepare");
    check(sqlite3_prepare_v2(raw,
                             "SELECT l.\"Deal Index\", l.\"Investor Index\", i.\"Investor Index\", i.\"Investor\" "
                             "FROM \"DEA-INV.DB\" l LEFT JOIN \"INVESTOR.DB\" i ON i.\"Investor Index\" = l.\"Investor Index\" "
                             "WHERE l.\"Deal Index\" = ?1 ORDER BY l.\"Deal Index\", l.\"Investor Index\" LIMIT 7",
                             -1, &rawWindow, nullptr),
          raw, "prepare");
  }
  ~Bench() {
    sqlite3_finalize(rawGet);
    sqlite3_finalize(rawWindow);
    sqlite3_close(raw);
  }

  static std::string text(sqlite3_stmt* s, int col) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, col)), static_cast<size_t>(sqlite3_column_bytes(s, col)));
  }
  // rawQlocate: the record of (deal, investor), read raw.
  bool rawQlocate(const std::string& deal, const std::string& inv) {
    sqlite3_bind_text(rawGet, 1, deal.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(rawGet, 2, inv.c_str(), -1, SQLITE_STATIC);
    bool found = sqlite3_step(rawGet) == SQLITE_ROW;
    if (found) {
      rowA = text(rawGet, 0);
      rowB = text(rawGet, 1);
    }
    sqlite3_reset(rawGet);
    return found;
  }
  // rawFill: the first 7 links of `deal` with their investors, every
  // column copied out, read raw in one statement.
  int rawFill(const std::string& deal) {
    int n = 0;
    sqlite3_bind_text(rawWindow, 1, deal.c_str(), -1, SQLITE_STATIC);
    while (n < 7 && sqlite3_step(rawWindow) == SQLITE_ROW) {
      for (int c = 0; c < 4; ++c) rawRow[c] = text(rawWindow, c);
      ++n;
    }
    sqlite3_reset(rawWindow);
    return n;
  }
  // fill: the same through the data model, for its current deal.
  int fill() {
    std::vector<std::vector<RecordData>> looked;
    auto rows = dm->windowWith("DEA-INV.DB", {}, Direction::Forward, 7, {"INVESTOR.DB"}, looked);
    benchmark::DoNotOptimize(looked);
    return static_cast<int>(rows.size());
  }

  int links;
  std::string dir;
  Host host;
  RecordingDesktop desktop;
  Session session{host, desktop};
  std::unique_ptr<DataModel> dm;
  TCursor cursor;  // on DEA-INV.DB
  sqlite3* raw = nullptr;
  sqlite3_stmt *rawGet = nullptr, *rawWindow = nullptr;
  std::string rowA, rowB, rawRow[4];
};

Bench& bench(int links) {
  static std::map<int, std::unique_ptr<Bench>> all;
  auto& b = all[links];
  if (!b) b = std::make_unique<Bench>(links);
  return *b;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void report(benchmark::State& state, double ours, double raw) {
  double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["raw_us"] = raw / n * 1e6;
  state.counters["ratio"] = raw > 0 ? ours / raw : 0;
}

void BM_Qlocate(benchmark::State& state) {
  Bench& b = bench(static_cast<int>(state.range(0)));
  std::mt19937 rng(42);
  int deals = dealCount(b.links), investors = investorCount(b.links);
  double ours = 0, raw = 0;
  for (auto _ : state) {
    int d = static_cast<int>(rng() % static_cast<unsigned>(deals));
    std::string deal = dealKey(d), inv = investorKey(investorOf(d, static_cast<int>(rng() % kLinksPerDeal), investors));
    auto t0 = Clock::now();
    bool ok = b.cursor.qlocate(deal, inv);
    double t = since(t0);
    state.SetIterationTime(t);
    ours += t;
    auto t1 = Clock::now();
    bool rok = b.rawQlocate(deal, inv);
    raw += since(t1);
    if (!ok || !rok) state.SkipWithError("a record was not found");
  }
  report(state, ours, raw);
}

void BM_DetailWindow(benchmark::State& state) {
  Bench& b = bench(static_cast<int>(state.range(0)));
  std::mt19937 rng(7);
  int deals = dealCount(b.links);
  double ours = 0, raw = 0;
  long allocs = 0;
  for (auto _ : state) {
    std::string deal = dealKey(static_cast<int>(rng() % static_cast<unsigned>(deals)));
    if (!b.dm->setCurrent("DEALS.DB", {deal})) state.SkipWithError("cannot move to the deal");  // not timed
    // The move read the deal's first rows with its first record; a refill
    // after a refresh reads them afresh, as timed here.
    b.dm->forget();
    long a0 = allocations.load(std::memory_order_relaxed);
    auto t0 = Clock::now();
    int n = b.fill();
    double t = since(t0);
    allocs += allocations.load(std::memory_order_relaxed) - a0;
    state.SetIterationTime(t);
    ours += t;
    auto t1 = Clock::now();
    int rn = b.rawFill(deal);
    raw += since(t1);
    if (n != 7 || rn != 7) state.SkipWithError("the window is not 7 rows");
  }
  report(state, ours, raw);
  state.counters["ours_allocs"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

// A child process opens the data model and fills 2,000 detail windows; its
// peak resident memory is the counter.
void BM_DataModelMemory(benchmark::State& state) {
  int links = static_cast<int>(state.range(0));
  std::string dir = database(links);
  long peakKb = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      Host host;
      host.setDatabase(dir);
      RecordingDesktop desktop;
      Session session(host, desktop);
      Error e;
      auto dm = DataModel::open(session, spec(), e);
      std::mt19937 rng(3);
      for (int i = 0; dm && i < 2000; ++i) {
        dm->setCurrent("DEALS.DB", {dealKey(static_cast<int>(rng() % static_cast<unsigned>(dealCount(links))))});
        std::vector<std::vector<RecordData>> looked;
        dm->windowWith("DEA-INV.DB", {}, Direction::Forward, 7, {"INVESTOR.DB"}, looked);
      }
      struct rusage ru;
      getrusage(RUSAGE_SELF, &ru);
      long kb = dm ? ru.ru_maxrss : -1;
      if (write(fds[1], &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb)) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &peakKb, sizeof peakKb) != static_cast<ssize_t>(sizeof peakKb)) peakKb = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (peakKb < 0) state.SkipWithError("the child could not open the data model");
  }
  state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
}

BENCHMARK(BM_Qlocate)->Arg(1000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailWindow)->Arg(1000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataModelMemory)->Arg(1000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
