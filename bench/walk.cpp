// The record walk: one touchTableFrameRecords over a table frame of 7 and of
// 30 rows, each over a table that just fills the frame and over one of 2000
// records, beside the raw way to do the same work. Every record's arrive and
// depart handlers colour it, as the forms' records do. The walk's cost
// should follow the number of live records, whatever the size of the table
// behind them.
//
// The raw side reads the rows the frame shows with one prepared SQLite
// statement on the same database file (the first `rows` records in key
// order, both columns copied out) and colours each row as it is reached and
// uncolours it as it is left, in a plain array. Each iteration does one
// walk, then the raw side.
//
// Counters: ours_us and raw_us (one walk), ratio = ours / raw,
// live_records, and per_record_us (ours_us per live record visited).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/library.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "host/store/store.h"
#include "host/store/store_sqlite.h"
#include "utils/utils.h"

namespace {

using host::ObjectClass;
using host::Rect;
using Clock = std::chrono::steady_clock;

constexpr const char* kTable = "ITEMS.DB";
constexpr int kRecordHeight = 400;

// A user on a fresh database in a temporary directory with a form holding
// one table frame of `rows` rows over a table of `records` records.
class WalkBench {
 public:
  WalkBench(int rows, int records) {
    std::string pattern = (std::filesystem::temp_directory_path() / "walkbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    host_.setAlias("WORK", dir_);
    utils::Utils::registerWith(host_);
    host::Store& store = session_->store();
    store.create({kTable, {{"Id", host::FieldType::Alpha, 10}, {"Name", host::FieldType::Alpha, 20}}, 1, {}});
    for (int i = 0; i < records; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "R%06d", i);
      store.insert(kTable, {host::Value(id), host::Value("record " + std::to_string(i))});
    }
    lib_.open(*session_, ":WORK:utils");
    host::Library* lib = &lib_;
    host_.registerForm(":WORK:WALKBENCH", [rows, lib](host::Session&) {
      host::FormSpec spec;
      spec.title = "Walk";
      spec.root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 9000, 14000});
      host::Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 9000, 14000});
      host::Object& frame =
          page.add(ObjectClass::TableFrame, "ITEMS", Rect{100, 100, 6000, 75 + rows * kRecordHeight});
      frame.bind(kTable);
      host::Object& record = frame.add(ObjectClass::Record, "#RECORD5", Rect{0, 75, 5800, kRecordHeight});
      record.on(host::EventKind::Arrive, [lib](host::UIObject& self, host::Event&) { lib->get<utils::Utils>()->recordColorSet(self); });
      record.on(host::EventKind::Depart, [lib](host::UIObject& self, host::Event&) {
        lib->get<utils::Utils>()->recordColorClear(self);
      });
      record.add(ObjectClass::Field, "Id", Rect{100, 0, 1500, 350}).bind(kTable, "Id");
      record.add(ObjectClass::Field, "Name", Rect{1700, 0, 3000, 350}).bind(kTable, "Name");
      spec.dataModel.tables = {kTable};
      return spec;
    });
    if (!form_.open(*session_, ":WORK:WALKBENCH")) std::abort();
    frame_ = form_.object("ITEMS");
  }

  ~WalkBench() {
    form_.close();
    lib_.close();
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }

  void walk() {
    session_->outer([&] { lib_.get<utils::Utils>()->touchTableFrameRecords(frame_); });
  }

 private:
  std::string dir_;
  host::Host host_;
  host::RecordingDesktop desktop_;
  std::unique_ptr<host::Session> session_ = std::make_unique<host::Session>(host_, desktop_);
  host::Library lib_;
  host::Form form_;
  host::UIObject frame_;
};

// The raw side: the frame's rows read with one statement and coloured in an
// array. Aborts when the database cannot be read.
class RawWalk {
 public:
  RawWalk(const std::string& dir, int rows) {
    std::string file = (std::filesystem::path(dir) / host::kSqliteFile).string();
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT \"Id\", \"Name\" FROM \"ITEMS.DB\" ORDER BY \"Id\" LIMIT ?1", -1, &select_,
                           nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_bind_int(select_, 1, rows);
  }
  ~RawWalk() {
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }

  // walk: reads the rows, colours each on arrival and clears it on leaving;
  // returns the number of rows visited.
  int walk() {
    rows_.clear();
    while (sqlite3_step(select_) == SQLITE_ROW) rows_.push_back({column(0), column(1), host::White});
    sqlite3_reset(select_);
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (i > 0) rows_[i - 1].color = host::White;
      rows_[i].color = host::Gray;
    }
    benchmark::DoNotOptimize(rows_.data());
    return static_cast<int>(rows_.size());
  }

 private:
  struct Row {
    std::string id, name;
    std::string color;
  };
  std::string column(int i) {
    return {reinterpret_cast<const char*>(sqlite3_column_text(select_, i)),
            static_cast<size_t>(sqlite3_column_bytes(select_, i))};
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::vector<Row> rows_;
};

void BM_Walk(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int records = static_cast<int>(state.range(1));
  WalkBench bench(rows, records);
  RawWalk raw(bench.dir(), rows);
  const int visited = rows < records ? rows : records;
  double ours = 0, rawSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bench.walk();
    auto t1 = Clock::now();
    if (raw.walk() != visited) {
      state.SkipWithError("the raw side read another number of rows");
      break;
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["raw_us"] = rawSeconds / n * 1e6;
  state.counters["ratio"] = rawSeconds > 0 ? ours / rawSeconds : 0;
  state.counters["live_records"] = visited;
  state.counters["per_record_us"] = ours / n * 1e6 / visited;
}

BENCHMARK(BM_Walk)
    ->ArgNames({"rows", "table"})
    ->Args({7, 7})
    ->Args({7, 2000})
    ->Args({30, 30})
    ->Args({30, 2000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
