// The leave signals and a wait for input: a signal ends the wait, also one
// that came before the wait began (a plain blocking read would wait for
// ever then). Each case runs in a child process of its own, since a caught
// signal stays caught for the rest of the process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <istream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/frontend/signals.h"

namespace apptest {
namespace {

// inChild: runs `body` in a child process and gives its exit status, or -1
// when it has not ended within five seconds (it is killed then).
template <typename Body>
int inChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(LeaveSignals, ASignalBeforeTheWaitForInputEndsIt) {
  int status = inChild([] {
    int fds[2];
    if (pipe(fds) != 0) return 3;  // the write end stays open: no input, no end
    frontend::catchLeaveSignals();
    raise(SIGTERM);
    frontend::SignalCutInput buffer(fds[0]);
    std::istream in(&buffer);
    std::string line;
    bool read = static_cast<bool>(std::getline(in, line));
    return !read && frontend::leaveSignal() == SIGTERM ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

TEST(LeaveSignals, ASignalDuringTheWaitEndsItAndLinesBeforeItAreRead) {
  int status = inChild([] {
    int fds[2];
    if (pipe(fds) != 0) return 3;
    frontend::catchLeaveSignals();
    if (write(fds[1], "key F9\n", 7) != 7) return 3;
    frontend::SignalCutInput buffer(fds[0]);
    std::istream in(&buffer);
    std::string line;
    if (!std::getline(in, line) || line != "key F9") return 4;
    std::thread later([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(getpid(), SIGHUP);
    });
    bool read = static_cast<bool>(std::getline(in, line));
    later.join();
    return !read && frontend::leaveSignal() == SIGHUP ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

TEST(LeaveSignals, TheEndOfTheInputIsTheStreamsEnd) {
  int status = inChild([] {
    int fds[2];
    if (pipe(fds) != 0) return 3;
    if (write(fds[1], "dump", 4) != 4) return 3;
    close(fds[1]);
    frontend::SignalCutInput buffer(fds[0]);
    std::istream in(&buffer);
    std::string line;
    if (!std::getline(in, line) || line != "dump") return 4;
    return !std::getline(in, line) && frontend::leaveSignal() == 0 ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace apptest
