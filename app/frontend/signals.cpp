#include "app/frontend/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace frontend {

namespace {

volatile std::sig_atomic_t caught = 0;
// wake: a pipe the handler writes a byte to, so that a wait that polls its
// read end ends even when the signal came before the wait began.
int wake[2] = {-1, -1};

extern "C" void onLeaveSignal(int signo) {
  const int saved = errno;
  caught = signo;
  if (wake[1] >= 0) {
    const char byte = 1;
    (void)!write(wake[1], &byte, 1);  // a full pipe is already awake
  }
  errno = saved;
}

}  // namespace

void catchLeaveSignals() {
  static const bool installed = [] {
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;  // waits then end at EINTR only
    struct sigaction sa {};
    sa.sa_handler = onLeaveSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
    for (int signo : {SIGTERM, SIGHUP, SIGINT}) sigaction(signo, &sa, nullptr);
    return true;
  }();
  (void)installed;
}

int leaveSignal() { return caught; }

SignalCutInput::int_type SignalCutInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // The wake pipe holds a byte from every signal caught since the program
  // began, so the poll returns at once after one, whenever it came.
  for (;;) {
    if (wake[0] < 0 && caught) break;  // no pipe: the flag, as best it can
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR && !caught) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    ssize_t n = read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR && !caught) continue;
    if (n <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
  }
  return traits_type::eof();
}

}  // namespace frontend
