/*
 * Turns the command lines of `serve` and `users` into a running server or one change to the users'
 * table, and reports the outcome as an exit code. Both commands check their options before they
 * open a database. `runServe` blocks the stop signals, prepares the host, hands the users' store
 * to the server and then sleeps until a signal comes. `runUsers` opens the same kind of store,
 * asks for a password where the verb needs one and makes a single call on `Users`. Messages and
 * prompts go to `err`, results and requested help to `out`.
 */
#include "app/web/commands.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <iostream>

#include "app/frontend/program.h"
#include "app/web/auth.h"

namespace web {

namespace {

const char* const kServeUsage =
    "Usage: deals serve [--db LOCATION [--create]] [--listen ADDRESS:PORT] [--tls CERT KEY] [--insecure-http]\n"
    "                   [--max-sessions N] [--idle SECONDS]\n"
    "\n"
    "Serves the forms to browsers (default 127.0.0.1:8080). Users sign in with the names\n"
    "and passwords kept by 'deals users'. An address other than loopback needs --tls\n"
    "(a PEM certificate and key) or --insecure-http.\n";

const char* const kUsersUsage =
    "Usage: deals users add|remove|passwd NAME [--db LOCATION [--create]]\n"
    "\n"
    "Keeps the users who may sign in to 'deals serve'. The password is read from the\n"
    "terminal (asked twice, not shown), or as one line from standard input.\n";

// The whole text must be a decimal number that fits an int: "80x", " 80" and an empty string fail.
// A minus sign is accepted, so callers check the range themselves.
bool number(const std::string& s, int& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// splitListen: "ADDRESS:PORT", "[IPv6]:PORT".
bool splitListen(const std::string& listen, std::string& address, int& port) {
  // The last colon divides the two, since an IPv6 address has colons of its own: "[::1]:8080"
  // gives "[::1]" and "8080", and then loses its brackets. ":8080" is refused for want of an
  // address.
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  address = listen.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  // Port 0 is allowed and lets the system choose a free port.
  return number(listen.substr(colon + 1), port) && port >= 0 && port <= 65535;
}

// readPassword: from the terminal without echo, asked twice; else one line
// of `in`.
bool readPassword(std::istream& in, std::ostream& err, std::string& password, std::string& error) {
  if (!isatty(STDIN_FILENO)) {
    if (!std::getline(in, password)) {
      error = "no password on standard input";
      return false;
    }
    // A line piped in with CR LF endings keeps its CR after getline, and it would otherwise become
    // part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
  }
  termios old{};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  // Only the echo is switched off. The terminal still collects whole lines, so Backspace works and
  // Enter ends the input.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  std::string again;
  err << "Password: " << std::flush;
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  bool got = static_cast<bool>(std::getline(in, password));
  err << "\nThe same password again: " << std::flush;
  // After end of input on the first line the second is not read. `again` then stays empty, and
  // `got` reports the failure before the two are compared.
  got = got && std::getline(in, again);
  // The old settings come back before any result is looked at, so the error returns below also
  // leave the terminal echoing.
  tcsetattr(STDIN_FILENO, TCSANOW, &old);
  err << "\n";
  if (!got) {
    error = "no password was typed";
    return false;
  }
  if (password != again) {
    error = "the two passwords differ";
    return false;
  }
  return true;
}

// openUsers: the store of the users' table, on a database prepared as every
// front end prepares it (so that a first run makes the sample database, and
// a directory named must hold one unless `create`).
std::unique_ptr<host::Store> openUsers(const std::string& db, bool create, std::ostream& err) {
  // The Host ends with this function; only the store goes to the caller, who owns it. Null means
  // the command cannot go on.
  host::Host host;
  if (frontend::prepareHost(db, create, host, err) != frontend::ExitOk) return nullptr;
  host::Error e;
  std::unique_ptr<host::Store> store = host::openStore(db.empty() ? frontend::defaultDataDirectory() : db, e);
  if (!store) err << "deals: the database could not be opened: " << e.text << "\n";
  return store;
}

}  // namespace

bool isLoopback(const std::string& address) {
  // The address is compared as text, without a lookup. IPv6 loopback is recognised only as "::1"
  // without brackets, which is the form splitListen leaves.
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

bool parseServe(int argc, const char* const* argv, ServeOptions& out, std::string& error) {
  // Starts from the defaults, so nothing the caller had in `out` survives.
  out = ServeOptions{};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // `i` is captured by reference: taking a value moves the loop past it. An empty value counts
    // as missing; an empty certificate name would otherwise look like no --tls at all, since
    // `certFile.empty()` is how that is told.
    auto value = [&](std::string& slot) {
      if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
        error = "the option " + arg + " needs a value";
        return false;
      }
      slot = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--db") {
      if (!value(out.db)) return false;
    } else if (arg == "--listen") {
      if (!value(v)) return false;
      if (!splitListen(v, out.address, out.port)) {
        error = "--listen takes ADDRESS:PORT, not \"" + v + "\"";
        return false;
      }
    } else if (arg == "--tls") {
      if (!value(out.certFile) || !value(out.keyFile)) {
        // Replaces the message left by `value`, so that the user learns that two files are needed.
        error = "--tls needs a certificate file and a key file";
        return false;
      }
    } else if (arg == "--create") {
      out.create = true;
    } else if (arg == "--insecure-http") {
      out.insecureHttp = true;
    } else if (arg == "--max-sessions" || arg == "--idle") {
      if (!value(v)) return false;
      int n = 0;
      // The upper bound also keeps the later sums small: the server sizes its thread pool as twice
      // the sessions plus 8.
      if (!number(v, n) || n < 1 || n > 100000) {
        error = arg + " takes a number from 1 on, not \"" + v + "\"";
        return false;
      }
      (arg == "--idle" ? out.idleSeconds : out.maxSessions) = n;
    } else {
      error = "unknown option \"" + arg + "\"";
      return false;
    }
  }
  // Judged after the last option, so --listen and --tls may come in either order. --tls sets both
  // files or fails, so the certificate alone tells whether TLS was asked for.
  if (!isLoopback(out.address) && out.certFile.empty() && !out.insecureHttp) {
    error = "listening on " + out.address +
            " (not this machine alone) needs --tls CERT KEY, or --insecure-http to send passwords unencrypted";
    return false;
  }
  return true;
}

int runServe(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  ServeOptions o;
  std::string error;
  // Help is looked for before parsing, so it is shown even beside an option that would be refused.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help") {
      out << kServeUsage;
      return frontend::ExitOk;
    }
  if (!parseServe(argc, argv, o, error)) {
    err << "deals serve: " << error << "\n\n" << kServeUsage;
    return frontend::ExitUsage;
  }
  // Signals are taken by one thread (sigwait below), never in the middle
  // of host code; a peer that goes away mid-write is only a failed write.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  // Must come before any thread starts, because new threads inherit this mask. A thread without it
  // could receive SIGTERM and end the process at once, with sessions still open. sigwait also
  // needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  signal(SIGPIPE, SIG_IGN);

  host::Host host;
  if (int code = frontend::prepareHost(o.db, o.create, host, err); code != frontend::ExitOk) return code;
  host::Error e;
  std::unique_ptr<host::Store> users = host::openStore(o.db.empty() ? frontend::defaultDataDirectory() : o.db, e);
  if (!users) err << "deals serve: the database could not be opened: " << e.text << "\n";
  if (!users) return frontend::ExitCannotStart;
  {
    // The block ends `u`, which refers to the store, before the store moves into the server. An
    // empty table is only a message: each sign-in reads the table anew, so a user added later can
    // come in without a restart.
    Users u(*users);
    if (!u.any())
      err << "deals serve: no user may sign in yet; add one with: deals users add NAME\n";
  }
  if (!isLoopback(o.address) && o.certFile.empty())
    err << "deals serve: WARNING: serving plain HTTP on " << o.address
        << ": passwords and data cross the network unencrypted (--insecure-http)\n";
  Server server(host, std::move(users), o);
  if (!server.start(error)) {
    err << "deals serve: " << error << "\n";
    return frontend::ExitCannotStart;
  }
  // An IPv6 address needs its brackets back in a URL: "::1" is shown as "[::1]".
  std::string shown = o.address.find(':') != std::string::npos ? "[" + o.address + "]" : o.address;
  // The port comes from the server, not the options, so with port 0 the line shows the one chosen.
  // std::endl flushes it at once for a program reading the output.
  out << "deals: serving on " << (o.certFile.empty() ? "http" : "https") << "://" << shown << ":" << server.port()
      << "/" << std::endl;
  int sig = 0;
  // A signal that came during start-up is still pending, so this returns immediately for it.
  sigwait(&stopping, &sig);
  err << "deals serve: stopping; every session posts and ends\n";
  // Stops while `host` still exists, since the tabs work on it.
  server.stop();
  return frontend::ExitOk;
}

int runUsers(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string verb, name, db;
  bool create = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      out << kUsersUsage;
      return frontend::ExitOk;
    }
    if (arg == "--db") {
      if (i + 1 >= argc) {
        err << "deals users: the option --db needs a value\n";
        return frontend::ExitUsage;
      }
      db = argv[++i];
    } else if (arg == "--create") {
      create = true;
    } else if (verb.empty()) {
      verb = arg;
    } else if (name.empty()) {
      name = arg;
    } else {
      err << "deals users: unexpected \"" << arg << "\"\n\n" << kUsersUsage;
      return frontend::ExitUsage;
    }
  }
  if ((verb != "add" && verb != "remove" && verb != "passwd") || name.empty()) {
    err << "deals users: say add, remove or passwd, and the user's name\n\n" << kUsersUsage;
    return frontend::ExitUsage;
  }
  std::string error;
  // Checked before the database is opened, so a mistyped name does not create one under --create.
  if (!validUserName(name, error)) {
    err << "deals users: " << error << "\n";
    return frontend::ExitUsage;
  }
  std::unique_ptr<host::Store> store = openUsers(db, create, err);
  if (!store) return frontend::ExitCannotStart;
  Users users(*store);
  host::Status s;
  if (verb == "remove") {
    s = users.remove(name);
  } else {
    std::string password;
    // Asked only once the store is open, so nobody types a password twice for a database that
    // cannot be reached.
    if (!readPassword(in, err, password, error)) {
      err << "deals users: " << error << "\n";
      return frontend::ExitCannotStart;
    }
    s = verb == "add" ? users.add(name, password) : users.setPassword(name, password);
  }
  if (!s.ok()) {
    err << "deals users: " << s.error.text << "\n";
    return frontend::ExitCannotStart;
  }
  out << (verb == "add" ? "Added the user " : verb == "remove" ? "Removed the user " : "Changed the password of ") << name
      << "\n";
  return frontend::ExitOk;
}

}  // namespace web
