// Typing into a field: the cost of each key stays the same however long the
// text, so typing is linear in its length. Each benchmark types N
// characters the program's way, then does the same edit the raw way (on a
// plain string), in one loop.
//
//   BM_TypeIntoAFullField  a text of N characters typed into a 40-character
//                          field that is full already: every key is refused
//                          with one line on the status line (N = 1 MB too).
//                          Raw: per key, the field's length in characters
//                          against its size, and the refusal written to a
//                          status string.
//   BM_TypeIntoAMemo       N characters typed into an empty memo field (no
//                          table: the text is edited where it is kept). Raw:
//                          per key, the character inserted into a string at
//                          the cursor, which moves on.
// Counters: ours_per_char_us and raw_per_char_us (one character), ratio =
// ours / raw; ours_us and raw_us (all N characters). The time per character
// is the same for every N when typing is linear.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/store/store.h"
#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/ui/session.h"

namespace {

using host::Object;
using host::ObjectClass;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// characters: the number of UTF-8 characters in `text`.
size_t characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// rawFullField: `text` typed into `field` of `size` characters the raw way;
// a key that does not fit is refused with a line in `status`.
void rawFullField(std::string& field, size_t size, const std::string& text, std::string& status) {
  for (char c : text) {
    if (characters(field) >= size) {
      status = "The field is full";
      continue;
    }
    field.push_back(c);
  }
}

// rawMemo: `text` typed into `memo` at `cursor` the raw way, one character
// at a time.
void rawMemo(std::string& memo, size_t& cursor, const std::string& text) {
  for (char c : text) memo.insert(cursor++, 1, c);
}

// report: the counters of a run that typed `chars` characters per iteration.
void report(benchmark::State& state, double ours, double raw, int64_t chars) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["raw_us"] = raw / n * 1e6;
  state.counters["ratio"] = raw > 0 ? ours / raw : 0;
  state.counters["ours_per_char_us"] = ours / n / static_cast<double>(chars) * 1e6;
  state.counters["raw_per_char_us"] = raw / n / static_cast<double>(chars) * 1e6;
}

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
  std::string field(40, 'x'), status;
  double ours = 0, raw = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    t.session.type(text);
    const double typed = since(t0);
    auto t1 = Clock::now();
    rawFullField(field, 40, text, status);
    benchmark::DoNotOptimize(status.data());
    raw += since(t1);
    ours += typed;
    state.SetIterationTime(typed);
  }
  if (t.form.object("NAME").get("value").toString() != std::string(40, 'x') || !t.desktop.boxes.empty())
    state.SkipWithError("the full field took a character or showed a box");
  if (field != std::string(40, 'x')) state.SkipWithError("the raw field took a character");
  report(state, ours, raw, state.range(0));
}

void BM_TypeIntoAMemo(benchmark::State& state) {
  Typist t;
  t.focus("MEMO");
  const std::string text(static_cast<size_t>(state.range(0)), 'm');
  host::UIObject memo = t.form.object("MEMO");
  std::string rawText;
  double ours = 0, raw = 0;
  for (auto _ : state) {
    memo.set("value", "");
    t.focus("NAME");
    t.focus("MEMO");
    auto t0 = Clock::now();
    t.session.type(text);
    const double typed = since(t0);
    rawText.clear();
    rawText.shrink_to_fit();
    size_t cursor = 0;
    auto t1 = Clock::now();
    rawMemo(rawText, cursor, text);
    benchmark::DoNotOptimize(rawText.data());
    raw += since(t1);
    ours += typed;
    state.SetIterationTime(typed);
  }
  if (memo.get("value").toString().size() != text.size()) state.SkipWithError("the memo lost characters");
  if (rawText.size() != text.size()) state.SkipWithError("the raw memo lost characters");
  report(state, ours, raw, state.range(0));
}

}  // namespace

BENCHMARK(BM_TypeIntoAFullField)->Arg(1000)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeIntoAMemo)->Arg(10000)->Arg(100000)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
