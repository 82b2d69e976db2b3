// The signals that ask the program to leave: SIGTERM (a kill, a shutdown),
// SIGHUP (the terminal window was closed) and SIGINT. The program leaves on
// them as it does on F10: every open form leaves edit mode so that what can
// be posted is posted, the record locks go with the store, and the terminal
// is given back.
//
// A handler only records the signal; the program's input loops (the
// terminal's and the script's) look at `leaveSignal()` between inputs and
// end as a quit key ends them. The handlers are installed without
// SA_RESTART, so a wait for input is cut short. Installed once per process,
// before ncurses starts (which would otherwise install its own for SIGINT and
// SIGTERM, leaving without posting).
#pragma once

namespace frontend {

// catchLeaveSignals: installs the handlers; later calls do nothing.
void catchLeaveSignals();

// leaveSignal: the signal that asked the program to leave, or 0.
int leaveSignal();

}  // namespace frontend
