// The record walk: one touchTableFrameRecords over a table frame of 7 and of
// 30 rows, each over a table that just fills the frame and over one of
// 2000 records. Every record's arrive and depart handlers colour it, as the
// forms' records do. Reported: the time of one walk and, as `per_record`,
// the time per live record visited. The walk's cost should follow the
// number of live records, whatever the size of the table behind them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/library.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "host/store/store.h"
#include "utils/utils.h"

namespace {

using host::ObjectClass;
using host::Rect;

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

void BM_Walk(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int records = static_cast<int>(state.range(1));
  WalkBench bench(rows, records);
  for (auto _ : state) bench.walk();
  const int visited = rows < records ? rows : records;
  state.counters["live_records"] = visited;
  state.counters["per_record"] =
      benchmark::Counter(visited, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Walk)
    ->ArgNames({"rows", "table"})
    ->Args({7, 7})
    ->Args({7, 2000})
    ->Args({30, 30})
    ->Args({30, 2000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
