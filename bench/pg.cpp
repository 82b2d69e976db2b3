// The next-ID counter on PostgreSQL, over the server's local socket, beside
// the most efficient raw way to do the same durable work: one
// `UPDATE ... RETURNING` of the counter row, committed (the server's
// synchronous commit, so both wait for the same WAL flush).
//
//   BM_OneClient   one getNextID (the library's draw: edit, the count up
//                  in one statement, end of edit, through the cursor and
//                  the engine), the raw update and `nextval` of a sequence
//                  in turn, each on its own connection: ours_us, raw_us,
//                  ratio (ours / raw), and nextval_us (a sequence commits
//                  nothing durable per call: the floor, not a match).
//   BM_Clients/N   N processes drawing back to back for a second, with
//                  getNextID, with the raw update and with nextval, in
//                  rounds: ours_per_s, raw_per_s, ratio (raw / ours),
//                  nextval_per_s, and for getNextID the duplicates, refused
//                  draws and "Warning" boxes (all three must be 0); slow and
//                  raw_slow: draws of 10 ms or more, ours and raw (a draw
//                  that slept out a pause or a bound shows there first).
//
// The database is the one DEALS_TEST_PG names (scripts/pg start prints
// one; DEALS_PG_PARENT=/dev/shm puts its server on a RAM disk); the label
// is the server's data directory. Each run works in a scratch schema of
// its own, dropped at the end. Without DEALS_TEST_PG there is nothing to
// measure and the program says so.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
#include "testkit/pg_scratch.h"
#include "utils/utils.h"

namespace {

using Clock = std::chrono::steady_clock;

// The scratch schema of this run, made by main(), and the server's data
// directory (the benchmarks' label).
pgtest::Scratch* scratch = nullptr;
std::string dataDirectory;

std::string location() { return "postgresql:" + scratch->conninfo(); }

// A user drawing numbers through the library, on the scratch schema.
// A user of the program drawing: its session listens for other users'
// posts, as the program's sessions do once a form is open, so every draw's
// change notice reaches it and every other drawing user.
struct Drawer : benchsupport::Drawer {
  Drawer() : benchsupport::Drawer(std::filesystem::temp_directory_path().string(), location()) {
    (void)session.changeStamp();  // starts listening
  }
};

// A raw connection that draws with one prepared statement.
struct RawDrawer {
  explicit RawDrawer(const char* sql) : conn(PQconnectdb(scratch->conninfo().c_str())) {
    if (PQstatus(conn) != CONNECTION_OK) std::abort();
    PGresult* r = PQprepare(conn, "draw", sql, 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) std::abort();
    PQclear(r);
  }
  ~RawDrawer() { PQfinish(conn); }
  double draw() {
    PGresult* r = PQexecPrepared(conn, "draw", 0, nullptr, nullptr, nullptr, 0);
    double v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atof(PQgetvalue(r, 0, 0)) : 0;
    PQclear(r);
    return v;
  }
  PGconn* conn;
};

const char* kRawUpdate = "UPDATE raw_counter SET next = next + 1 WHERE id = 'NEXT' RETURNING next";
const char* kNextval = "SELECT nextval('raw_seq')";

// fresh: every counter back to 0 (the library's through its own table).
void fresh() {
  scratch->exec("UPDATE \"NEXTID.DB\" SET \"Next ID\" = 0");
  scratch->exec("UPDATE raw_counter SET next = 0");
  scratch->exec("ALTER SEQUENCE raw_seq RESTART");
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_OneClient(benchmark::State& state) {
  fresh();
  Drawer drawer;
  RawDrawer update(kRawUpdate), sequence(kNextval);
  double drawUs = 0, updateUs = 0, nextvalUs = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(drawer.draw());
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(update.draw());
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(sequence.draw());
    auto t3 = Clock::now();
    drawUs += micros(t1 - t0);
    updateUs += micros(t2 - t1);
    nextvalUs += micros(t3 - t2);
    ++n;
  }
  double each = static_cast<double>(std::max<int64_t>(n, 1));
  state.SetLabel(dataDirectory);
  state.counters["ours_us"] = drawUs / each;
  state.counters["raw_us"] = updateUs / each;
  state.counters["ratio"] = updateUs > 0 ? drawUs / updateUs : 0;
  state.counters["nextval_us"] = nextvalUs / each;
  state.counters["warnings"] = drawer.warnings();
}
BENCHMARK(BM_OneClient)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// What a round of drawing processes gave.
using benchsupport::Round;

void BM_Clients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  auto library = [](int) {
    auto d = std::make_shared<Drawer>();
    return benchsupport::Drawing{[d] { return d->draw(); }, [d] { return d->warnings(); }};
  };
  auto raw = [](const char* sql) {
    return [sql](int) {
      auto d = std::make_shared<RawDrawer>(sql);
      return benchsupport::Drawing{[d] { return d->draw(); }, [] { return 0; }};
    };
  };
  const auto connectTime = std::chrono::milliseconds(300);
  auto drawTogether = [&](auto make) { return benchsupport::drawTogether(clients, connectTime, make); };
  // Rounds of the three in turn, so that a change in the machine's load
  // (the server's commits wait for the disk) falls on all three alike.
  constexpr int kRounds = 3;
  Round lib, update, sequence;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      fresh();
      lib.add(drawTogether(library), kRounds);
      update.add(drawTogether(raw(kRawUpdate)), kRounds);
      sequence.add(drawTogether(raw(kNextval)), kRounds);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.SetLabel(dataDirectory);
  state.counters["ours_per_s"] = lib.perSecond;
  state.counters["raw_per_s"] = update.perSecond;
  state.counters["ratio"] = lib.perSecond > 0 ? update.perSecond / lib.perSecond : 0;
  state.counters["nextval_per_s"] = sequence.perSecond;
  state.counters["duplicates"] = lib.duplicates + update.duplicates + sequence.duplicates;
  state.counters["refused"] = lib.refused;
  state.counters["warnings"] = lib.warnings;
  state.counters["slow"] = lib.slow;
  state.counters["raw_slow"] = update.slow;
}
BENCHMARK(BM_Clients)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// setUp: the counter tables in the scratch schema: the library's next-ID
// table through the engine, the raw counter and the sequence beside it.
bool setUp() {
  host::Error error;
  auto store = host::openStore(location(), error);
  if (!store) {
    std::fprintf(stderr, "bench_pg: %s\n", error.text.c_str());
    return false;
  }
  if (!benchsupport::createCounter(*store)) return false;
  for (const char* sql : {"CREATE TABLE raw_counter (id text PRIMARY KEY, next double precision NOT NULL)",
                          "INSERT INTO raw_counter VALUES ('NEXT', 0)", "CREATE SEQUENCE raw_seq"})
    if (!scratch->exec(sql).empty()) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!pgtest::testDatabase()) {
    std::printf("bench_pg: DEALS_TEST_PG is not set (scripts/pg start prints a connection string); nothing measured\n");
    return 0;
  }
  pgtest::Scratch s;
  if (!s.error().empty()) {
    std::fprintf(stderr, "bench_pg: cannot reach the database: %s\n", s.error().c_str());
    return 1;
  }
  scratch = &s;
  dataDirectory = s.exec("SHOW data_directory");
  if (!setUp()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
