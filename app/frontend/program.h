// The `deals` program: its options, its set-up and its three ways to run.
//
// The program opens one form (the tab-stop form or the deals form) on a
// database and then runs it in the terminal, from a script (script.h), or
// only writes its SVG snapshot (svg.h). Each process is one session, that is
// one user: two terminals on the same database are two users, whose record
// locks and posted changes each sees in the other.
//
// Set-up, in this order: the database location (--db, or the per-user data
// directory; a directory given with --db must hold a database already unless
// --create asks for a new one, while the per-user directory gets one on the
// first run), the aliases ":WORK:" (the database directory) and ":ZEBFORMS:"
// (its "forms" directory), the library, the tab-stop form and the
// application's forms registered, the sample database made where tables are
// missing, the form opened. On the way out every open form leaves edit mode
// so that a record being changed is posted; SIGTERM, SIGHUP and SIGINT make
// the program leave the same way (signals.h), with the exit code 128 + the
// signal's number.
#pragma once

#include <iosfwd>
#include <string>

namespace host {
class Host;
class Session;
}

namespace frontend {

struct Options {
  std::string db;                  // "" for the per-user data directory
  std::string form = "tabswitch";  // "tabswitch", "deals" or "investors"
  std::string script;              // "" for none, "-" for standard input
  std::string svg;                 // "" for none
  bool help = false;
  bool create = false;             // --create: make a new database at --db when there is none
  bool repairCounter = false;      // --repair-counter: set the counter above every number in use, then stop
};

// parseOptions: the command line. False with `error` set for an unknown
// option, a missing value or an unknown form.
bool parseOptions(int argc, const char* const* argv, Options& out, std::string& error);

// usage: the --help text.
std::string usage();

// defaultDataDirectory: $XDG_DATA_HOME/deals when XDG_DATA_HOME is an
// absolute path, else $HOME/.local/share/deals, else "deals-data" in the
// working directory.
std::string defaultDataDirectory();

// userName: the name that other users are shown as the holder of this
// user's record locks: $USER, else $LOGNAME, else the account's name from
// the system, else "".
std::string userName();

// isConnectionString: `location` names a PostgreSQL database rather than a
// directory, by the store's own rule (host::isPostgresLocation).
bool isConnectionString(const std::string& location);

// Exit codes.
inline constexpr int ExitOk = 0;
inline constexpr int ExitCannotStart = 1;  // database, form or terminal
inline constexpr int ExitUsage = 2;        // a bad option or a script error
inline constexpr int ExitSignal = 128;     // + the signal that made it leave (signals.h)

// prepareHost: the set-up every front end shares, for the database at `db`
// ("" for the per-user data directory; a directory named must hold a
// database unless `create`): the aliases, the library and the forms
// registered, the sample database made where tables are missing. Returns
// ExitOk, or ExitCannotStart with the reason written to `err`.
int prepareHost(const std::string& db, bool create, host::Host& host, std::ostream& err);

// leaveEditMode: every open form of `session` leaves edit mode, posting what
// is being changed. False (the host's error pending) when a form cannot.
bool leaveEditMode(host::Session& session);

// formPath: the alias path of the form named `form` ("tabswitch", "deals"
// or "investors").
std::string formPath(const std::string& form);

// runProgram: sets up and runs as `options` say; `in`, `out` and `err` are
// the script's standard input, the dumps' output and the messages' stream.
// Returns the exit code.
int runProgram(const Options& options, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace frontend
