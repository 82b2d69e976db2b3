#include "app/frontend/signals.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace frontend {

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void onLeaveSignal(int signo) { caught = signo; }

}  // namespace

void catchLeaveSignals() {
  static const bool installed = [] {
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

}  // namespace frontend
