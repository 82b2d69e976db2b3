// The cost of drawing a number from the shared counter on SQLite, beside the
// most efficient raw way to do the same durable work: one
// `UPDATE ... RETURNING` of the counter record in its own committed
// transaction, on a database with the engine's durability (WAL journal,
// synchronous=FULL, so both wait for the same fsync).
//
//   BM_Draw/<Place>        one getNextID and one raw increment in turn, on
//                          databases in the same directory: ours_us, raw_us,
//                          ratio (ours / raw), and the fcntl calls (record
//                          locks and SQLite's own locks) each side makes per
//                          draw: ours_fcntl, raw_fcntl.
//   BM_Processes/<Place>/processes:N
//                          N processes drawing back to back for a second,
//                          with getNextID and then with the raw increment
//                          (busy timeout 10 s, as the engine's), in rounds:
//                          ours_per_s, raw_per_s, ratio (raw / ours); for
//                          getNextID the duplicates, refused draws and
//                          "Warning" boxes (all three must be 0); slow and
//                          raw_slow: draws of 10 ms or more, ours and raw.
//
// Places: `Disk` is DEALS_BENCH_DISK (default /var/tmp), `RamDisk` is
// DEALS_BENCH_RAM (default /dev/shm, a RAM disk, where an fsync costs
// nearly nothing and so the work around it shows); the label is the
// directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support.h"
#include "host/store/store.h"

// Every fcntl call of the process: those of the record locks (linked with
// --wrap=fcntl, see bench/CMakeLists.txt) and SQLite's own (through its
// VFS's system call table, set in main).
namespace {
std::atomic<int64_t> fcntlCalls{0};
sqlite3_syscall_ptr sqliteFcntl = nullptr;

void* fcntlArg(va_list& ap) { return va_arg(ap, void*); }

int countedSqliteFcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = fcntlArg(ap);
  va_end(ap);
  ++fcntlCalls;
  return reinterpret_cast<int (*)(int, int, ...)>(sqliteFcntl)(fd, cmd, arg);
}
}  // namespace

extern "C" int __real_fcntl(int fd, int cmd, ...);
extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = fcntlArg(ap);
  va_end(ap);
  ++fcntlCalls;
  return __real_fcntl(fd, cmd, arg);
}

namespace {

using Clock = std::chrono::steady_clock;

// The directory of a place (0: disk, 1: RAM disk).
std::string placeDir(int64_t place) {
  const char* env = std::getenv(place == 0 ? "DEALS_BENCH_DISK" : "DEALS_BENCH_RAM");
  return env && *env ? env : (place == 0 ? "/var/tmp" : "/dev/shm");
}

struct TempDir {
  explicit TempDir(const std::string& parent) {
    std::string pattern = (std::filesystem::path(parent) / "bench-nextid-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// makeCounter: the next-ID table with its one record, through the store.
void makeCounter(const std::string& dir) {
  host::Error error;
  std::unique_ptr<host::Store> store = host::openStore(dir, error);
  if (!store) std::abort();
  if (!benchsupport::createCounter(*store)) std::abort();
}

using benchsupport::Drawer;

// The same increment with raw SQLite calls, on a database file of its own
// with the engine's durability. `create` makes the table; the processes
// open it made.
struct RawCounter {
  RawCounter(const std::string& file, bool create) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db, 10000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    if (create) {
      exec("CREATE TABLE counter(id TEXT PRIMARY KEY, next REAL) WITHOUT ROWID");
      exec("INSERT INTO counter VALUES('NEXT', 0)");
    }
    if (sqlite3_prepare_v2(db, "UPDATE counter SET next = next + 1 WHERE id = 'NEXT' RETURNING next", -1, &update,
                           nullptr) != SQLITE_OK)
      std::abort();
  }
  ~RawCounter() {
    sqlite3_finalize(update);
    sqlite3_close(db);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  // draw: the new value, or 0 when the update failed.
  double draw() {
    double v = 0;
    if (sqlite3_step(update) == SQLITE_ROW) v = sqlite3_column_double(update, 0);
    while (sqlite3_step(update) == SQLITE_ROW) {
    }
    sqlite3_reset(update);
    return v;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* update = nullptr;
};

void BM_Draw(benchmark::State& state, int place) {
  TempDir dir(placeDir(place));
  makeCounter(dir.path);
  Drawer drawer(dir.path);
  drawer.session.setUserName("drawer");  // as the program names its user (the holder others are shown)
  RawCounter raw(dir.path + "/raw.db", true);
  for (int i = 0; i < 20; ++i) {  // warm both: statements prepared, files grown
    drawer.draw();
    raw.draw();
  }

  double oursNs = 0, rawNs = 0;
  int64_t oursCalls = 0, rawCalls = 0;
  int64_t n = 0;
  for (auto _ : state) {
    int64_t c0 = fcntlCalls;
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(drawer.draw());
    auto t1 = Clock::now();
    int64_t c1 = fcntlCalls;
    benchmark::DoNotOptimize(raw.draw());
    auto t2 = Clock::now();
    int64_t c2 = fcntlCalls;
    oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    rawNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    oursCalls += c1 - c0;
    rawCalls += c2 - c1;
    ++n;
  }
  const double each = static_cast<double>(std::max<int64_t>(n, 1));
  state.SetLabel(placeDir(place));
  state.counters["ours_us"] = oursNs / each / 1000.0;
  state.counters["raw_us"] = rawNs / each / 1000.0;
  state.counters["ratio"] = rawNs > 0 ? oursNs / rawNs : 0;
  state.counters["ours_fcntl"] = static_cast<double>(oursCalls) / each;
  state.counters["raw_fcntl"] = static_cast<double>(rawCalls) / each;
  state.counters["warnings"] = drawer.warnings();
}
BENCHMARK_CAPTURE(BM_Draw, Disk, 0)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Draw, RamDisk, 1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// What a round of drawing processes gave.
using benchsupport::Round;

// drawTogether: `processes` processes drawing back to back with the
// library (`library`) or the raw increment until a common deadline.
Round drawTogether(const std::string& dir, int processes, bool library) {
  return benchsupport::drawTogether(processes, std::chrono::milliseconds(200), [&](int i) {  // time to open
    if (library) {
      auto drawer = std::make_shared<Drawer>(dir);
      drawer->session.setUserName("drawer " + std::to_string(i));
      return benchsupport::Drawing{[drawer] { return drawer->draw(); }, [drawer] { return drawer->warnings(); }};
    }
    auto raw = std::make_shared<RawCounter>(dir + "/raw.db", false);
    return benchsupport::Drawing{[raw] { return static_cast<double>(raw->draw()); }, [] { return 0; }};
  });
}

void BM_Processes(benchmark::State& state, int place) {
  const int processes = static_cast<int>(state.range(0));
  // Rounds of the two in turn, so that a change in the machine's load
  // falls on both alike.
  constexpr int kRounds = 3;
  Round ours, raw;
  for (auto _ : state) {
    auto t0 = Clock::now();
    TempDir dir(placeDir(place));
    makeCounter(dir.path);  // the store is closed again: no connection is open across fork
    { RawCounter made(dir.path + "/raw.db", true); }
    for (int round = 0; round < kRounds; ++round) {
      ours.add(drawTogether(dir.path, processes, true), kRounds);
      raw.add(drawTogether(dir.path, processes, false), kRounds);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.SetLabel(placeDir(place));
  state.counters["ours_per_s"] = ours.perSecond;
  state.counters["raw_per_s"] = raw.perSecond;
  state.counters["ratio"] = ours.perSecond > 0 ? raw.perSecond / ours.perSecond : 0;
  state.counters["duplicates"] = ours.duplicates + raw.duplicates;
  state.counters["refused"] = ours.refused;
  state.counters["warnings"] = ours.warnings;
  state.counters["slow"] = ours.slow;
  state.counters["raw_slow"] = raw.slow;
}
BENCHMARK_CAPTURE(BM_Processes, Disk, 0)
    ->ArgName("processes")->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Processes, RamDisk, 1)
    ->ArgName("processes")->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  sqliteFcntl = vfs->xGetSystemCall(vfs, "fcntl");
  vfs->xSetSystemCall(vfs, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(countedSqliteFcntl));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
