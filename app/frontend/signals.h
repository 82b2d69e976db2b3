// The signals that ask the program to leave: SIGTERM (a kill, a shutdown),
// SIGHUP (the terminal window was closed) and SIGINT. The program leaves on
// them as it does on F10: every open form leaves edit mode so that what can
// be posted is posted, the record locks go with the store, and the terminal
// is given back.
//
// A handler only records the signal (and wakes a wait for input); the
// program's input loops (the terminal's and the script's) look at
// `leaveSignal()` between inputs and end as a quit key ends them. The
// handlers are installed without SA_RESTART, so a wait for input is cut
// short; a script read from standard input waits through `SignalCutInput`,
// so a signal that comes just before the wait ends it too. Installed once
// per process, before ncurses starts (which would otherwise install its own
// for SIGINT and SIGTERM, leaving without posting).
//
// Threads: the handlers run on whatever thread the kernel picks; they only
// set a flag and write to a pipe.
#pragma once

#include <streambuf>

namespace frontend {

// catchLeaveSignals: installs the handlers; later calls do nothing.
void catchLeaveSignals();

// leaveSignal: the signal that asked the program to leave, or 0.
int leaveSignal();

// SignalCutInput: a stream buffer over the file descriptor `fd` (not owned)
// whose wait for more input ends when a leave signal comes, also one that
// came just before the wait began: the stream then finds the end of its
// input, and leaveSignal() says why. A read error or the end of `fd` is the
// stream's end as usual.
class SignalCutInput : public std::streambuf {
 public:
  explicit SignalCutInput(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override;

 private:
  int fd_;
  char buffer_[4096];
};

}  // namespace frontend
