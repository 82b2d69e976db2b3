// Shared pieces of the next-ID benchmarks: a user drawing numbers through
// the library, the counter table it draws from, and the plumbing between a
// parent and its drawing processes (a pipe of numbers, one per line).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/ui/desktop.h"
#include "host/ui/library.h"
#include "host/ui/session.h"
#include "host/store/store.h"
#include "host/data/table.h"
#include "utils/utils.h"

namespace benchsupport {

// A user drawing numbers: its own host, session, library and cursor on the
// counter record. ":WORK:" is `work`; the tables are on `database` when
// given (a location as openStore takes it), else in `work`. Aborts when
// the library or the counter cannot be opened.
struct Drawer {
  explicit Drawer(const std::string& work, const std::string& database = "") : session(host, desktop) {
    host.setAlias("WORK", work);
    if (!database.empty()) host.setDatabase(database);
    utils::Utils::registerWith(host);
    if (!lib.open(session, ":WORK:utils") || !counter.open(session, "NEXTID.DB")) std::abort();
  }
  double draw() { return lib.get<utils::Utils>()->getNextID(self, counter); }
  // warnings: the "Warning" boxes shown so far.
  int warnings() const {
    return static_cast<int>(std::count_if(desktop.boxes.begin(), desktop.boxes.end(),
                                          [](const host::Box& b) { return b.title == "Warning"; }));
  }

  host::Host host;
  host::RecordingDesktop desktop;
  host::Session session;
  host::Library lib;
  host::TCursor counter;
  host::UIObject self;
};

// createCounter: the next-ID table ("Counter" A10 key, "Next ID" N) with
// its one record "NEXT" at 0. False when the store refuses either step.
inline bool createCounter(host::Store& store) {
  host::TableDef def{"NEXTID.DB", {{"Counter", host::FieldType::Alpha, 10}, {"Next ID", host::FieldType::Number, 0}},
                     1, {}};
  return store.create(def).ok() && store.insert("NEXTID.DB", {host::Value("NEXT"), host::Value(0.0)}).ok();
}

// writeAll: all of `text` to `fd`, stopping at the first failed write.
inline void writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

// readAll: everything `fd` gives until its end; leaves `fd` open.
inline std::string readAll(int fd) {
  std::string text;
  char buf[65536];
  for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(r));
  return text;
}

// duplicates: how many of the numbers drawn were drawn before.
inline double duplicates(const std::multiset<long long>& all) {
  double n = 0;
  for (auto it = all.begin(); it != all.end(); it = all.upper_bound(*it)) n += static_cast<double>(all.count(*it) - 1);
  return n;
}

// Round: what a round of drawing processes gave: numbers drawn per second,
// numbers drawn twice, draws refused (0 written), "Warning" boxes, and
// draws that took kSlowDraw or longer (a draw that slept out a pause or a
// bound; a stall of the disk makes every draw in flight slow too).
constexpr std::chrono::milliseconds kSlowDraw{10};
struct Round {
  double perSecond = 0, duplicates = 0, refused = 0, warnings = 0, slow = 0;
  // add: `r` as one of `rounds` rounds whose draws per second are averaged
  // and whose counts are summed.
  void add(const Round& r, int rounds) {
    perSecond += r.perSecond / rounds;
    duplicates += r.duplicates;
    refused += r.refused;
    warnings += r.warnings;
    slow += r.slow;
  }
};

// gather: the Round of `children` (pid, read end of its pipe) that drew
// for `duration`: each writes one number a line, 0 for a refused draw, and
// last "s<count>" for its slow draws and "w<count>" for its "Warning"
// boxes. Closes the pipes and waits for the children.
inline Round gather(const std::vector<std::pair<pid_t, int>>& children, std::chrono::milliseconds duration) {
  Round round;
  std::multiset<long long> all;
  for (auto [pid, fd] : children) {
    std::string text = readAll(fd);
    close(fd);
    waitpid(pid, nullptr, 0);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      if (line[0] == 'w') round.warnings += std::atof(line.c_str() + 1);
      else if (line[0] == 's') round.slow += std::atof(line.c_str() + 1);
      else if (long long v = std::atoll(line.c_str()); v == 0) ++round.refused;
      else all.insert(v);
    }
  }
  round.perSecond = static_cast<double>(all.size()) / std::chrono::duration<double>(duration).count();
  round.duplicates = duplicates(all);
  return round;
}

// Drawing: how one process draws: `draw` gives the next number (0 when
// refused), `warnings` the "Warning" boxes shown so far.
struct Drawing {
  std::function<double()> draw;
  std::function<int()> warnings;
};

// drawTogether: `processes` child processes, each drawing with make(i)
// (made in the child, after the fork, so no connection crosses it) back
// to back from `openTime` after the call for one second; the Round they
// gave (gather).
inline Round drawTogether(int processes, std::chrono::milliseconds openTime,
                          const std::function<Drawing(int)>& make) {
  const auto duration = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now() + openTime;
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < processes; ++i) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string out;
      {
        Drawing d = make(i);
        while (std::chrono::steady_clock::now() < start) usleep(1000);
        long long slow = 0;
        for (auto before = std::chrono::steady_clock::now(); before < start + duration;) {
          out.append(std::to_string(static_cast<long long>(d.draw()))).append("\n");
          const auto after = std::chrono::steady_clock::now();
          if (after - before >= kSlowDraw) ++slow;
          before = after;
        }
        out.append("s").append(std::to_string(slow)).append("\n");
        out.append("w").append(std::to_string(d.warnings())).append("\n");
      }
      writeAll(fds[1], out);
      _exit(0);  // leaves the parent's connections alone
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  return gather(children, duration);
}

}  // namespace benchsupport
