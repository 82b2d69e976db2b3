// The browser front end's speed, as a user pays it: from a key pressed to
// the updated form back on the page, over loopback HTTP, beside the same
// move in script mode (the key, then the form's state); and fifty browser
// sessions moving at once on one server: the 95th percentile of a move and
// the memory each session takes.
//
// A move is Down or Up in the tab-stop form's master table frame
// (alternately, so the form never runs out of records). The browser's move
// is the page's request (POST /api/input) and its answer: the state with
// every open form's SVG picture. Script mode's is the key delivered to a
// session and the dump of the form after it, in the same process.
//
// Counters: ours_us (the browser's move), raw_us (script mode's), ratio
// (ours/raw), p95_ms (the browser's 95th percentile) and each side's 95th
// percentile in µs.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "app/frontend/dump.h"
#include "app/frontend/formview.h"
#include "app/frontend/keys.h"
#include "app/frontend/program.h"
#include "app/web/auth.h"
#include "app/web/server.h"
#include "host/ui/desktop.h"
#include "host/ui/event.h"
#include "host/ui/form.h"
#include "host/ui/session.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

std::string tempDir() {
  std::string t = "/tmp/deals-bench-web-XXXXXX";
  if (!mkdtemp(t.data())) std::abort();
  return t;
}

// residentBytes: this process's resident memory now.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[at];
}

// A server on a sample database in a fresh directory with one user.
struct Served {
  Served(int maxSessions) : dir(tempDir()) {
    std::ostringstream err;
    if (frontend::prepareHost(dir, true, host, err) != frontend::ExitOk) std::abort();
    host::Error e;
    auto store = host::openStore(dir, e);
    if (!store || !web::Users(*store).add("bench", "bench-password").ok()) std::abort();
    web::ServeOptions o;
    o.db = dir;
    o.port = 0;
    o.maxSessions = maxSessions;
    o.closedSeconds = 3600;  // the benchmark's clients open no event stream
    o.idleSeconds = 3600;
    server = std::make_unique<web::Server>(host, std::move(store), o);
    std::string error;
    if (!server->start(error)) std::abort();
  }
  ~Served() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  host::Host host;
  std::unique_ptr<web::Server> server;
};

// A browser: its sign-in and one tab.
struct Browser {
  Browser(int port) : client("127.0.0.1", port) {
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    auto page = client.Get("/signin");
    std::string pre, token;
    for (auto [it, end] = page->headers.equal_range("Set-Cookie"); it != end; ++it)
      if (it->second.rfind("deals_signin=", 0) == 0) pre = it->second.substr(0, it->second.find(';'));
    size_t at = page->body.find("name=\"token\" value=\"") + 20;
    token = page->body.substr(at, 64);
    auto r = client.Post("/signin", {{"Cookie", pre}},
                         httplib::Params{{"name", "bench"}, {"password", "bench-password"}, {"token", token}});
    for (auto [it, end] = r->headers.equal_range("Set-Cookie"); it != end; ++it)
      if (it->second.rfind("deals_session=", 0) == 0) cookie = it->second.substr(0, it->second.find(';'));
    auto app = client.Get("/", {{"Cookie", cookie}});
    at = app->body.find("name=\"deals-token\" content=\"") + 28;
    csrf = app->body.substr(at, 64);
    auto t = client.Post("/api/tab", {{"Cookie", cookie}, {"X-Deals-Token", csrf}}, R"({"form":"tabswitch"})",
                         "application/json");
    if (!t || t->status != 200) std::abort();
    tab = json::parse(t->body)["tab"];
    press("Tab");  // into the master table frame
  }
  // press: one key and the state after it; false when the server refused.
  bool press(const std::string& key) {
    json body = {{"tab", tab}, {"kind", "key"}, {"key", key}};
    auto r = client.Post("/api/input", {{"Cookie", cookie}, {"X-Deals-Token", csrf}}, body.dump(), "application/json");
    if (r && r->status == 200 && !r->body.empty()) return true;
    std::cerr << "move refused: " << (r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error()))
              << "\n";
    return false;
  }
  httplib::Client client;
  std::string cookie, csrf, tab;
};

// A session in script mode on a sample database of its own, in the tab-stop
// form's master table frame.
struct ScriptSession {
  ScriptSession() {
    std::ostringstream err;
    if (frontend::prepareHost(dir.path, true, host, err) != frontend::ExitOk) std::abort();
    session = std::make_unique<host::Session>(host, desktop);
    if (!form.open(*session, frontend::formPath("tabswitch"))) std::abort();
    frontend::deliver(*session, {host::vk::Tab});
  }
  // move: the key as script mode takes it, then the form's state.
  void move(bool down) {
    frontend::refreshRecords(*session);
    frontend::deliver(*session, {down ? host::vk::Down : host::vk::Up});
    std::string d = frontend::dumpState(*session, "", {}).dump();
    benchmark::DoNotOptimize(d);
  }
  struct Dir {
    std::string path = tempDir();
    ~Dir() { std::filesystem::remove_all(path); }
  } dir;  // removed after everything below is closed
  host::Host host;
  host::RecordingDesktop desktop;
  std::unique_ptr<host::Session> session;
  host::Form form;
};

// The browser's move (ours) beside script mode's (raw), interleaved: each
// iteration makes one of each.
void BM_KeyToUpdatedForm(benchmark::State& state) {
  ScriptSession script;
  Served served(4);
  Browser b(served.server->port());
  std::vector<double> ours, raw;
  bool down = true;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!b.press(down ? "Down" : "Up")) state.SkipWithError("the server refused a move");
    auto t1 = Clock::now();
    script.move(down);
    auto t2 = Clock::now();
    ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    raw.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    down = !down;
  }
  double oursMean = 0, rawMean = 0;
  for (double v : ours) oursMean += v;
  for (double v : raw) rawMean += v;
  oursMean /= static_cast<double>(std::max<size_t>(ours.size(), 1));
  rawMean /= static_cast<double>(std::max<size_t>(raw.size(), 1));
  state.counters["ours_us"] = oursMean;
  state.counters["raw_us"] = rawMean;
  state.counters["ratio"] = rawMean > 0 ? oursMean / rawMean : 0;
  state.counters["ours_p95_us"] = percentile(ours, 0.95);
  state.counters["p95_ms"] = percentile(ours, 0.95) / 1000.0;
  state.counters["raw_p95_us"] = percentile(raw, 0.95);
}

// Fifty browser sessions on one server, each moving 20 times as fast as its
// answers come: the 95th percentile of a move, and the memory each session
// takes (the process's resident memory before and after the fifty opened).
void BM_FiftySessionsAtOnce(benchmark::State& state) {
  const int sessions = 50;
  Served served(sessions + 4);
  double before = residentBytes();
  std::vector<std::unique_ptr<Browser>> browsers;
  for (int i = 0; i < sessions; ++i) browsers.push_back(std::make_unique<Browser>(served.server->port()));
  double perSession = (residentBytes() - before) / sessions;
  std::vector<double> all;
  for (auto _ : state) {
    const int moves = 20;
    std::vector<std::vector<double>> times(sessions);
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (int i = 0; i < sessions; ++i) {
      threads.emplace_back([&, i] {
        bool down = true;
        for (int m = 0; m < moves; ++m) {
          auto t0 = Clock::now();
          if (!browsers[i]->press(down ? "Down" : "Up")) failed = true;
          times[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          down = !down;
        }
      });
    }
    for (auto& t : threads) t.join();
    if (failed) state.SkipWithError("the server refused a move");
    for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
  }
  state.counters["p50_ms"] = percentile(all, 0.5);
  state.counters["p95_ms"] = percentile(all, 0.95);
  state.counters["MB_per_session"] = perSession / (1024.0 * 1024.0);
}

BENCHMARK(BM_KeyToUpdatedForm)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FiftySessionsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
