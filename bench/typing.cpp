// Typing into a field: the cost of each key stays the same however long the
// text, so typing is linear in its length.
//
//   BM_TypeIntoAFullField  a text of N characters typed into a 40-character
//                          field that is full already: every key is refused
//                          with one line on the status line (N = 1 MB too).
//   BM_TypeIntoAMemo       N characters typed into an empty memo field (no
//                          table: the text is edited where it is kept).
// Counter: time_per_char, the time of one character; the same for every N
// when typing is linear.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/store/store.h"
#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/ui/session.h"

namespace {

using host::Object;
using host::ObjectClass;

// A user with one form: the field NAME bound to "Name" (40 characters) of
// T.DB, and the unbound memo MEMO, in a database under /tmp.
struct Typist {
  Typist() : dir("/tmp/typing-bench-" + std::to_string(getpid())), session(host, desktop) {
    std::filesystem::create_directories(dir);
    host::Error error;
    {
      auto store = host::openStore(dir, error);
      if (!store) std::abort();
      host::TableDef def{"T.DB", {{"Id", host::FieldType::Alpha, 10}, {"Name", host::FieldType::Alpha, 40}}, 1, {}};
      if (!store->create(def).ok() ||
          !store->insert("T.DB", {host::Value("1"), host::Value(std::string(40, 'x'))}).ok())
        std::abort();
    }
    host.setAlias("WORK", dir);
    host.registerForm(":WORK:typing", [](host::Session&) {
      host::FormSpec spec;
      spec.title = "Typing";
      spec.root = std::make_shared<Object>(ObjectClass::Form, "#FORM1", host::Rect{0, 0, 9000, 3000});
      Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", host::Rect{0, 0, 9000, 3000});
      page.add(ObjectClass::Field, "NAME", host::Rect{100, 100, 5000, 300}).bind("T.DB", "Name").set("tabStop", true);
      page.add(ObjectClass::Field, "MEMO", host::Rect{100, 600, 8000, 2000})
          .set("fieldType", "MEMO")
          .set("tabStop", true)
          .set("value", "");
      spec.dataModel.tables = {"T.DB"};
      return spec;
    });
    if (!form.open(session, ":WORK:typing") || !form.edit()) std::abort();
  }
  ~Typist() {
    form.close();
    std::filesystem::remove_all(dir);
  }
  void focus(const char* name) {
    host::UIObject o = form.object(name);
    if (!o.moveTo()) std::abort();
  }

  std::string dir;
  host::Host host;
  host::RecordingDesktop desktop;
  host::Session session;
  host::Form form;
};

void BM_TypeIntoAFullField(benchmark::State& state) {
  Typist t;
  t.focus("NAME");
  const std::string text(static_cast<size_t>(state.range(0)), 'y');
  for (auto _ : state) t.session.type(text);
  if (t.form.object("NAME").get("value").toString() != std::string(40, 'x') || !t.desktop.boxes.empty())
    state.SkipWithError("the full field took a character or showed a box");
  state.counters["time_per_char"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_TypeIntoAMemo(benchmark::State& state) {
  Typist t;
  t.focus("MEMO");
  const std::string text(static_cast<size_t>(state.range(0)), 'm');
  host::UIObject memo = t.form.object("MEMO");
  for (auto _ : state) {
    state.PauseTiming();
    memo.set("value", "");
    t.focus("NAME");
    t.focus("MEMO");
    state.ResumeTiming();
    t.session.type(text);
  }
  if (memo.get("value").toString().size() != text.size()) state.SkipWithError("the memo lost characters");
  state.counters["time_per_char"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

}  // namespace

BENCHMARK(BM_TypeIntoAFullField)->Arg(1000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeIntoAMemo)->Arg(10000)->Arg(100000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
