// Test support for the real terminal program in tmux (see tmux.h).
#include "tests/app/tmux.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "app/frontend/screen.h"
#include "host/store/store.h"

namespace apptest {

// The const has external linkage only because tmux.h declares it extern; the path itself is fixed
// when the tests are built.
const std::string kDeals = std::string(TEST_BINARY_DIR) + "/app/deals";

std::string shell(const std::string& cmd, int* code) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // On this return `code` keeps the caller's value, so the callers here start it at -1, which
  // reads as failure.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command and gives a wait status, not the bare exit code, so compare it
  // with 0 only.
  int status = pclose(p);
  if (code) *code = status;
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so each one closes the word, adds \' and opens it
  // again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool haveTmux() {
  int code = -1;
  shell("tmux -V >/dev/null 2>&1", &code);
  return code == 0;
}

std::string normalised(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    // Empty lines between others stay, so a text on the wrong row still makes a difference.
    lines.push_back(l);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return rows(lines);
}

std::pair<int, int> cellOf(const std::string& screen, const std::string& text) {
  std::istringstream lines(screen);
  std::string line;
  std::pair<int, int> at{-1, -1};
  for (int y = 0; std::getline(lines, line); ++y) {
    size_t pos = line.find(text);
    if (pos == std::string::npos) continue;
    // find counts bytes but the screen counts cells: in "│[ OK ]" the text is at byte 3, column 1,
    // and its middle is 1 + 6 / 2 = 4.
    int col = static_cast<int>(frontend::utf8Chars(line.substr(0, pos)).size());
    at = {col + static_cast<int>(frontend::utf8Chars(text).size()) / 2, y};
  }
  return at;
}

std::string storedName(const std::string& db, const appforms::SampleDeal& deal) {
  host::Error e;
  auto store = host::openStore(db, e);
  // Failures come back as text in place of a name, so a test's comparison fails and shows the
  // reason.
  if (!store) return "cannot open: " + e.text;
  host::Row rec;
  bool found = false;
  if (!store->get(appforms::DealsTable, {host::Value(deal.key)}, rec, found).ok() || !found) return "no record";
  return rec.at(5).toString();
}

// --- Tmux --------------------------------------------------------------------

Tmux::~Tmux() { shell(tmux() + " kill-server >/dev/null 2>&1"); }

bool Tmux::start(const std::string& command, int cols, int rows) {
  int code = -1;
  shell(tmux() + " -f /dev/null new-session -d -s deals -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
            " " + quoted(command) + " 2>&1",
        &code);
  return code == 0;
}

bool Tmux::also(const std::string& name, const std::string& command) {
  int code = -1;
  // Needs start first: the server then runs already with its empty configuration, which is why no
  // -f stands here.
  shell(tmux() + " new-session -d -s " + name + " -x 120 -y 40 " + quoted(command) + " 2>&1", &code);
  return code == 0;
}

void Tmux::keys(const std::string& names, const std::string& to) {
  // The names stay unquoted so that the shell splits them into one argument for each key.
  shell(tmux() + " send-keys -t " + to + ": " + names);
}

void Tmux::literal(const std::string& text, const std::string& to) {
  shell(tmux() + " send-keys -t " + to + ": -l " + quoted(text));
}

void Tmux::click(int x, int y) {
  // A mouse report is ESC [ M, the button (space for left down, # for release), then column and
  // row counted from 1 plus 32. Cell (0, 0) thus sends 33, 33, and the last column that fits in a
  // byte is 222.
  bytes({0x1b, '[', 'M', ' ', 33 + x, 33 + y});
  bytes({0x1b, '[', 'M', '#', 33 + x, 33 + y});
}

void Tmux::doubleClick(int x, int y) {
  // One send-keys carries both clicks, so no new tmux process delays the second.
  bytes({0x1b, '[', 'M', ' ', 33 + x, 33 + y, 0x1b, '[', 'M', '#', 33 + x, 33 + y,
         0x1b, '[', 'M', ' ', 33 + x, 33 + y, 0x1b, '[', 'M', '#', 33 + x, 33 + y});
}

void Tmux::bytes(std::initializer_list<int> codes) {
  std::string hex;
  // Room for a space, two hex digits and the final null: codes must lie in 0 to 255.
  char b[4];
  for (int c : codes) {
    std::snprintf(b, sizeof b, " %02x", c);
    hex += b;
  }
  shell(tmux() + " send-keys -t deals: -H" + hex);
}

std::string Tmux::screen(const std::string& of) { return shell(tmux() + " capture-pane -p -t " + of + ":"); }

std::pair<int, int> Tmux::cursor() {
  // The quotes keep the shell from taking # as a comment; without output the pair stays at -1, -1.
  std::istringstream in(shell(tmux() + " display-message -p -t deals: '#{cursor_x} #{cursor_y}'"));
  std::pair<int, int> at{-1, -1};
  in >> at.first >> at.second;
  return at;
}

void Tmux::close() { shell(tmux() + " kill-server >/dev/null 2>&1"); }

bool Tmux::alive() {
  int code = -1;
  // The session ends with its program, so this also tells whether the program still runs, even
  // while another session keeps the server up.
  shell(tmux() + " has-session -t deals: >/dev/null 2>&1", &code);
  return code == 0;
}

bool Tmux::waitFor(const std::string& text, const std::string& of) {
  // 200 looks 50 ms apart make the 10 s, plus the time the tmux calls take.
  for (int i = 0; i < 200; ++i) {
    if (screen(of).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool Tmux::waitForGone(const std::string& text, const std::string& of) {
  for (int i = 0; i < 200; ++i) {
    // An empty capture, as from a session that has ended, counts as gone too.
    if (screen(of).find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool Tmux::waitForEnd() {
  for (int i = 0; i < 200; ++i) {
    if (!alive()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A UTF-8 terminal, also where the environment names none (CI).
std::string Tmux::tmux() const { return "LC_ALL=C.UTF-8 TERM=xterm-256color tmux -S " + quoted(socket_); }

void TerminalInTmux::SetUp() {
  // The skip returns from this function only, so a derived SetUp has to check IsSkipped() before
  // it goes on.
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  ASSERT_TRUE(std::filesystem::exists(kDeals)) << "build the deals program first: " << kDeals;
}

}  // namespace apptest
