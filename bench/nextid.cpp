// The cost of drawing a number from the shared counter.
//
//   BM_NextIdBesideRaw  one getNextID beside the same counter increment done
//                       with raw SQLite calls (one UPDATE of the counter
//                       record in its own committed transaction, WAL,
//                       synchronous=FULL): both times and their ratio.
//   BM_DrawingProcesses 1, 4 and 8 processes drawing together for a fixed
//                       time on one database file: draws per second in all,
//                       duplicates, refused draws and "Warning" boxes. The
//                       second argument is each process's pause between two
//                       draws in milliseconds: 0 draws back to back (the
//                       worst case: a process re-locks the counter the
//                       moment it let it go, while the others retry every
//                       10 ms; the record locks then give way to whoever
//                       has waited, so no draw should be refused); 20 is a
//                       user who does anything at all between two draws
//                       (fills and posts the record).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/ui/desktop.h"
#include "host/ui/library.h"
#include "host/ui/session.h"
#include "host/store/store.h"
#include "host/data/table.h"
#include "bench/support.h"
#include "utils/utils.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-nextid-XXXXXX").string();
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

// The same increment with raw SQLite calls, on a database of its own with
// the engine's durability: WAL journal, synchronous=FULL.
struct RawCounter {
  explicit RawCounter(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE counter(id TEXT PRIMARY KEY, next REAL)");
    exec("INSERT INTO counter VALUES('NEXT', 0)");
    sqlite3_prepare_v2(db, "UPDATE counter SET next = next + 1 WHERE id = 'NEXT' RETURNING next", -1, &update,
                       nullptr);
  }
  ~RawCounter() {
    sqlite3_finalize(update);
    sqlite3_close(db);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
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

void BM_NextIdBesideRaw(benchmark::State& state) {
  TempDir dir;
  makeCounter(dir.path);
  Drawer drawer(dir.path);
  RawCounter raw(dir.path + "/raw.db");

  double libraryNs = 0, rawNs = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(drawer.draw());
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(raw.draw());
    auto t2 = Clock::now();
    libraryNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    rawNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++n;
  }
  state.counters["getNextID_us"] = libraryNs / static_cast<double>(n) / 1000.0;
  state.counters["raw_us"] = rawNs / static_cast<double>(n) / 1000.0;
  state.counters["ratio"] = rawNs > 0 ? libraryNs / rawNs : 0;
  state.counters["warnings"] = drawer.warnings();
}
BENCHMARK(BM_NextIdBesideRaw)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// One drawing process: draws until `deadline`, writes each number as a line.
[[noreturn]] void drawUntil(const std::string& dir, Clock::time_point deadline, int pauseMs, int fd) {
  int warnings = 0;
  {
    Drawer drawer(dir);
    std::string out;
    while (Clock::now() < deadline) {
      out += std::to_string(static_cast<long long>(drawer.draw())) + "\n";
      if (pauseMs > 0) usleep(static_cast<useconds_t>(pauseMs) * 1000);
    }
    warnings = drawer.warnings();
    benchsupport::writeAll(fd, out);
  }
  close(fd);
  _exit(std::min(warnings, 250));
}

void BM_DrawingProcesses(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  const int pauseMs = static_cast<int>(state.range(1));
  const auto duration = std::chrono::milliseconds(1500);
  double draws = 0, duplicates = 0, refused = 0, warnings = 0, seconds = 0;

  for (auto _ : state) {
    TempDir dir;
    makeCounter(dir.path);  // the store is closed again: no connection is open across fork
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + duration;
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < processes; ++i) {
      int fds[2];
      if (pipe(fds) != 0) std::abort();
      pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        drawUntil(dir.path, deadline, pauseMs, fds[1]);
      }
      close(fds[1]);
      children.emplace_back(pid, fds[0]);
    }
    std::multiset<long long> all;
    for (auto [pid, fd] : children) {
      std::string text = benchsupport::readAll(fd);
      close(fd);
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status)) warnings += WEXITSTATUS(status);
      std::istringstream in(text);
      for (long long v; in >> v;) {
        if (v == 0) ++refused;
        else all.insert(v);
      }
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    draws += static_cast<double>(all.size());
    duplicates += benchsupport::duplicates(all);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["draws_per_s"] = seconds > 0 ? draws / seconds : 0;
  state.counters["duplicates"] = duplicates;
  state.counters["refused"] = refused;
  state.counters["warnings"] = warnings;
}
BENCHMARK(BM_DrawingProcesses)
    ->ArgNames({"processes", "pause_ms"})
    ->ArgsProduct({{1, 4, 8}, {0, 20}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
