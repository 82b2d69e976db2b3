// Test support for driving the real terminal program in tmux: a tmux
// server of the test's own, keys, text and mouse clicks sent as a user's
// terminal sends them, and what the screen shows.
//
//   Tmux            one server (its socket in a directory the test owns, no
//                   configuration), killed when the object goes.
//   TerminalInTmux  the fixture: skips the test where tmux is missing, and
//                   gives a database location in the fixture's directory.
// Everything runs on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "app/forms/sampledb.h"
#include "tests/app/fixture.h"

namespace apptest {

// kDeals: the program under test, as built.
extern const std::string kDeals;

// shell: runs `cmd` with /bin/sh; its standard output (`code`: its status).
std::string shell(const std::string& cmd, int* code = nullptr);
// quoted: `s` as one word for the shell.
std::string quoted(const std::string& s);
bool haveTmux();
// normalised: the lines without their trailing spaces, without the empty
// lines at the end.
std::string normalised(const std::string& text);
// cellOf: the middle of `text` on the screen `screen` (column, row); -1s
// when it is not there. The last place it stands wins: a dialog is drawn
// over the form.
std::pair<int, int> cellOf(const std::string& screen, const std::string& text);
// storedName: the name of `deal` as the database at `db` holds it now.
std::string storedName(const std::string& db, const appforms::SampleDeal& deal);

// A tmux server of our own (its socket in `dir`, no configuration) with one
// session "deals" (120 x 40 unless told); the server is killed when the
// object goes, and the socket goes with the directory.
class Tmux {
 public:
  explicit Tmux(const std::string& dir) : socket_(dir + "/tmux.sock") {}
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // start: the session "deals" running `command`; false when tmux fails.
  bool start(const std::string& command, int cols = 120, int rows = 40);
  // also: another session of the same server running `command` by itself
  // (another user, in a terminal of its own).
  bool also(const std::string& name, const std::string& command);
  // keys, literal, screen, waitFor and waitForGone go to the session
  // "deals" unless `to` names another (one made by `also`). A target is
  // given as a session ("deals:"): a bare name could be taken for a window
  // of the newest session, which is named after the program.
  // keys: tmux key names ("F9", "C-q", "Escape"), separated by spaces.
  void keys(const std::string& names, const std::string& to = "deals");
  // literal: `text` typed as it is.
  void literal(const std::string& text, const std::string& to = "deals");
  // click: a left click on cell (x, y), as an xterm-style terminal reports
  // it: a press, then a release. doubleClick: two clicks at once.
  void click(int x, int y);
  void doubleClick(int x, int y);
  // bytes: raw bytes to the program, sent as hexadecimal, since some of
  // them (';' for row 26) mean something to tmux's own command line.
  void bytes(std::initializer_list<int> codes);
  std::string screen(const std::string& of = "deals");
  // cursor: the terminal's cursor (column, row), where the program left it.
  std::pair<int, int> cursor();
  // close: the terminal goes away (its server ends), as a window closed.
  void close();
  bool alive();
  // waitFor: true once the screen shows `text` (within 10 s).
  bool waitFor(const std::string& text, const std::string& of = "deals");
  // waitForGone: true once the screen no longer shows `text` (within 10 s).
  bool waitForGone(const std::string& text, const std::string& of = "deals");
  // waitForEnd: true once the program ended (within 10 s).
  bool waitForEnd();

 private:
  std::string tmux() const;
  std::string socket_;
};

class TerminalInTmux : public FrontFixture {
 protected:
  void SetUp() override;
  std::string db() const { return dir.path() + "/terminal"; }
  // clickOn: a click in the middle of `text` on the screen (the last place
  // it stands); the test fails when the screen does not show it.
  void clickOn(Tmux& t, const std::string& text) {
    auto [x, y] = cellOf(t.screen(), text);
    ASSERT_GE(y, 0) << text << "\n" << t.screen();
    t.click(x, y);
  }
};

}  // namespace apptest
