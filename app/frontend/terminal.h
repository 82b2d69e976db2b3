// The terminal: the desktop of a session run by a person at a terminal.
//
// `TerminalDesktop` draws everything into a screen grid (paint.h) and has
// ncurses copy the grid to the terminal; ncurses does nothing else. Keys and
// mouse clicks become session input (keys.h); a modal box is drawn into the
// grid and answered by keys (Enter, y, n, Escape) or a click on an answer
// before showBox returns; a modal wait takes its inputs from the same key
// loop.
//
// Design note: the input loop (nextInput).
//   IDLE --key--> the key is delivered (Session::key) after the shown records
//         are read again; returns the input. The screen is drawn once per
//         key: by the repaint that ends its handling, or, where nothing
//         repainted since (a modal wait's input, a box answered, a new
//         status text), when the loop next waits
//   IDLE --press, release--> a click (MouseClicks: both on one object) is
//         Session::click on the object drawn under the cell; a second click
//         on it soon after is a double click
//   IDLE --no input for a tick (200 ms)--> idle(): when another user
//         committed (the store's change stamp, which reads no table) or took
//         or let go a lock (its lock stamp), or a second has passed (the
//         marks of holders that died, which move no stamp), the shown
//         records are refreshed and redrawn; otherwise nothing is drawn
//   IDLE --quit key (F10, Ctrl+Q, Ctrl+C)--> QUITTING: nextInput returns
//         false now and ever after, so every modal wait and the main loop end
// The program (program.h) asks before quitting to end edit mode; a record
// that cannot be posted keeps the program running with the error shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "app/frontend/keys.h"
#include "app/frontend/paint.h"
#include "app/frontend/screen.h"
#include "host/ui/desktop.h"
#include "host/ui/session.h"

namespace frontend {

class TerminalDesktop : public host::Desktop {
 public:
  TerminalDesktop() = default;
  ~TerminalDesktop() override;
  TerminalDesktop(const TerminalDesktop&) = delete;
  TerminalDesktop& operator=(const TerminalDesktop&) = delete;

  // start: takes over the terminal (ncurses, colours, mouse). False with
  // `error` set when standard input or output is not a terminal.
  bool start(std::string& error);
  // stop: gives the terminal back; done by the destructor too.
  void stop();
  void attach(host::Session& session) { session_ = &session; }

  // run: the main loop until a quit key. Returns 0.
  int run();
  // quitting: a quit key was pressed.
  bool quitting() const { return quit_; }
  // resume: clears a quit (the program refused to quit).
  void resume() { quit_ = false; }

  // host::Desktop
  std::string showBox(const host::Box& box) override;
  void status(const std::string& text) override {
    status_ = text;
    stale_ = true;
  }
  void mouseShape(host::MouseShape shape) override;
  void repaint(host::Session& session) override;
  bool nextInput(host::Input& input) override;

 private:
  void draw(const host::Box* box);
  // idle: a tick without input (see the design note). True when the shown
  // records were read again, so that the screen is to be drawn.
  bool idle();
  void copyToTerminal();
  short pairOf(Colour fg, Colour bg);
  int colourNumber(Colour c) const;

  host::Session* session_ = nullptr;
  bool started_ = false;
  bool utf8_ = true;  // the terminal takes UTF-8
  bool quit_ = false;
  // stale_: something may have changed since the screen was last drawn (an
  // input was handed out, a box was answered, the status line changed).
  // The input loop draws before it waits only then: a key's handling ends
  // with a repaint, which must not be drawn a second time.
  bool stale_ = true;
  std::string status_;
  Screen screen_{0, 0};
  HitMap hits_;
  MouseClicks clicks_;
  uint64_t seenStamp_ = 0;                             // the change stamp at the last refresh
  uint64_t seenLocks_ = 0;                             // the lock stamp at the last refresh
  std::chrono::steady_clock::time_point refreshedAt_;  // the last refresh
  std::map<std::pair<Colour, Colour>, short> pairs_;
};

}  // namespace frontend
