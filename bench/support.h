// Shared pieces of the next-ID benchmarks: a user drawing numbers through
// the library, the counter table it draws from, and the plumbing between a
// parent and its drawing processes (a pipe of numbers, one per line).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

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

}  // namespace benchsupport
