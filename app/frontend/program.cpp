#include "app/frontend/program.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/forms/designs.h"
#include "app/forms/forms.h"
#include "app/forms/sampledb.h"
#include "app/frontend/formview.h"
#include "app/frontend/script.h"
#include "app/frontend/signals.h"
#include "host/core/utf8.h"
#include "host/store/store.h"
#include "host/store/store_sqlite.h"
#include "app/frontend/svg.h"
#include "app/frontend/terminal.h"
#include "host/ui/session.h"
#include "tabswitch/layout.h"
#include "utils/utils.h"

namespace frontend {

namespace {

const char* const kUsage =
    "Usage: deals [--db LOCATION [--create]] [--form tabswitch|deals|investors]\n"
    "             [--script FILE|-] [--svg FILE]\n"
    "       deals [--db LOCATION] --repair-counter\n"
    "\n"
    "Opens the tab-stop form (or the deals or investors form) on a database in this\n"
    "terminal. The forms fit a terminal of 120 x 40; a smaller one shows the part\n"
    "that holds the focus.\n"
    "\n"
    "  --db LOCATION   the directory of an SQLite database (default: $XDG_DATA_HOME/deals\n"
    "                  or ~/.local/share/deals, made with sample data on the first run);\n"
    "                  or a PostgreSQL connection string (postgresql://...)\n"
    "  --create        makes a new sample database in the --db directory when it holds\n"
    "                  none (without it, a directory with no database is an error)\n"
    "  --repair-counter  sets the counter of NEXTID.DB (made again when missing) above\n"
    "                  the highest number in use by a key, never lower, and stops\n"
    "  --form NAME     tabswitch (the default), deals or investors\n"
    "  --script FILE   runs the commands in FILE ('-': standard input) instead of the\n"
    "                  terminal; 'dump' lines print the form's state as JSON\n"
    "  --svg FILE      writes the form as it looks after opening as an SVG picture\n"
    "  --help          this text\n"
    "\n"
    "Keys: Tab/Shift+Tab field, arrows PgUp PgDn Home End record, Space/Enter pick,\n"
    "F9 edit mode, Insert/Ctrl+Delete table frame, F10 or Ctrl+Q quit.\n"
    "Exit status: 0 done, 1 could not start, 2 a bad option or a script error.\n";

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// describe: the database as messages name it; a connection string may hold a
// password, so it is never printed.
std::string describe(const std::string& location) {
  return isConnectionString(location) ? "the PostgreSQL database" : "\"" + location + "\"";
}

// unusableDirectory: why `dir` can never be a directory ("" when it is one
// or may be made): a symbolic link to nothing, or something else than a
// directory. `what` ("database directory") names it.
std::string unusableDirectory(const std::string& dir, const std::string& what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status target = fs::status(dir, ec);
  if (fs::is_symlink(fs::symlink_status(dir, ec)) && !fs::exists(target))
    return "the " + what + " \"" + dir + "\" is a symbolic link to \"" + fs::read_symlink(dir, ec).string() +
           "\", which does not exist";
  if (fs::exists(target) && !fs::is_directory(target)) return "the " + what + " \"" + dir + "\" is not a directory";
  return "";
}

// prepareDirectory: makes the directory `dir` where it is missing. Returns
// what is wrong ("" when it is there), as unusableDirectory does.
std::string prepareDirectory(const std::string& dir, const std::string& what) {
  std::string why = unusableDirectory(dir, what);
  if (!why.empty()) return why;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot make the " + what + " \"" + dir + "\": " + ec.message();
  return "";
}

// leave: every open form leaves edit mode (leaveEditMode). A record that
// cannot be posted asks: Yes drops the changes that cannot be posted and
// leaves, No goes back to the record. True when the program may end; false
// with the host's error pending when the user goes back, and at once when
// the program leaves on a signal.
bool leave(host::Session& session) {
  if (leaveEditMode(session)) return true;
  if (leaveSignal()) return false;  // leaving on a signal: nobody to ask
  std::string answer = session.msgQuestion(
      "Leave", "The record being changed cannot be posted: " + session.pendingError().text +
                   ". Discard its changes and leave? (No goes back to the record.)");
  if (answer != "Yes") return false;
  std::vector<host::Form> forms;
  for (const host::Object* root : openForms(session)) forms.push_back(formHandle(session, *root));
  for (host::Form& handle : forms)
    if (handle.isAssigned()) handle.cancelChanges();
  if (leaveEditMode(session)) return true;
  session.errorShow();
  return false;
}

bool openForm(host::Session& session, const std::string& aliasPath, std::ostream& err) {
  host::Form form;
  if (form.open(session, aliasPath)) return true;
  err << "deals: cannot open the form " << aliasPath << ": " << session.pendingError().text << "\n";
  return false;
}

bool snapshot(host::Session& session, const std::string& path, std::ostream& err) {
  const host::Object* root = activeRoot(session);
  std::string error;
  if (!root) error = "no form is open";
  else if (writeSvg(session, *root, path, error)) return true;
  err << "deals: " << error << "\n";
  return false;
}

int runScript(host::Host& host, const Options& o, const std::string& formPath, std::istream& in, std::ostream& out,
              std::ostream& err) {
  std::ifstream file;
  std::istringstream none;
  std::istream* source = &none;
  std::string name = "script";
  if (o.script == "-") {
    source = &in;
    name = "stdin";
  } else if (!o.script.empty()) {
    file.open(o.script);
    if (!file) {
      err << "deals: cannot read the script \"" << host::utf8Printable(o.script) << "\"\n";
      return ExitUsage;
    }
    source = &file;
    name = o.script;
  }
  ScriptDesktop desktop(*source, out, err, name);
  host::Session session(host, desktop);
  session.setUserName(userName());
  desktop.attach(session);
  if (!openForm(session, formPath, err)) return ExitCannotStart;
  if (!o.svg.empty() && !snapshot(session, o.svg, err)) return ExitCannotStart;
  int code = o.script.empty() ? ExitOk : desktop.run();
  while (!leave(session)) {
    // Back to the record: the script goes on after its quit key; at its end
    // or on a signal there is nothing to go back to.
    if (leaveSignal() || o.script.empty() || desktop.atEnd() || desktop.failed()) {
      err << "deals: " << name << ": the record being changed could not be posted: " << session.pendingError().text
          << "\n";
      return leaveSignal() ? ExitSignal + leaveSignal() : ExitUsage;
    }
    code = desktop.run();
  }
  return leaveSignal() ? ExitSignal + leaveSignal() : code;
}

int runTerminal(host::Host& host, const std::string& formPath, std::ostream& err) {
  TerminalDesktop desktop;
  std::string error;
  if (!desktop.start(error)) {
    err << "deals: " << error << "\n";
    return ExitCannotStart;
  }
  host::Session session(host, desktop);
  session.setUserName(userName());
  desktop.attach(session);
  if (!openForm(session, formPath, err)) {
    desktop.stop();
    return ExitCannotStart;
  }
  while (true) {
    desktop.run();
    // A record that cannot be posted (another user holds it, a key is
    // missing or taken) asks: discard it and leave, or go back to it.
    if (leave(session)) break;
    if (leaveSignal()) {
      // Leaving on a signal there may be no terminal to stay in: say on the
      // error stream what could not be posted.
      std::string why = session.pendingError().text;
      desktop.stop();
      err << "deals: the record being changed could not be posted: " << why << "\n";
      return ExitSignal + leaveSignal();
    }
    desktop.resume();
  }
  desktop.stop();
  return leaveSignal() ? ExitSignal + leaveSignal() : ExitOk;
}

}  // namespace

bool leaveEditMode(host::Session& session) {
  // Handles first: a handler run by one form's end of edit mode may close
  // another form, which its handle then sees.
  std::vector<host::Form> forms;
  for (const host::Object* root : openForms(session)) forms.push_back(formHandle(session, *root));
  for (host::Form& handle : forms) {
    if (!handle.isAssigned() || !handle.isEdit()) continue;
    if (!handle.endEdit()) return false;
  }
  return true;
}

bool parseOptions(int argc, const char* const* argv, Options& out, std::string& error) {
  out = Options{};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    if (arg == "--repair-counter") {
      out.repairCounter = true;
      continue;
    }
    if (arg == "--create") {
      out.create = true;
      continue;
    }
    std::string value;
    std::string key = arg;
    size_t eq = arg.find('=');
    if (startsWith(arg, "--") && eq != std::string::npos) {
      key = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    std::string* slot = key == "--db" ? &out.db : key == "--form" ? &out.form : key == "--script" ? &out.script
                                                                 : key == "--svg"  ? &out.svg
                                                                                   : nullptr;
    if (!slot) {
      error = "unknown option \"" + arg + "\"";
      return false;
    }
    if (eq == std::string::npos) {
      if (i + 1 >= argc) {
        error = "the option " + key + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      error = "the option " + key + " needs a value";
      return false;
    }
    *slot = value;
  }
  if (out.form != "tabswitch" && out.form != "deals" && out.form != "investors") {
    error = "unknown form \"" + out.form + "\" (tabswitch, deals or investors)";
    return false;
  }
  return true;
}

std::string usage() { return kUsage; }

std::string defaultDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/deals";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share/deals";
  return "deals-data";
}

std::string userName() {
  for (const char* var : {"USER", "LOGNAME"})
    if (const char* v = std::getenv(var); v && v[0]) return v;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return {};
}

bool isConnectionString(const std::string& location) { return host::isPostgresLocation(location); }

namespace {

// repairCounter: --repair-counter on the database at `location`.
int repairCounter(const std::string& location, std::ostream& out, std::ostream& err) {
  if (!isConnectionString(location) && !std::filesystem::exists(std::filesystem::path(location) / host::kSqliteFile)) {
    err << "deals: there is no database in " << describe(location) << "\n";
    return ExitCannotStart;
  }
  host::Error error;
  std::unique_ptr<host::Store> store = host::openStore(location, error);
  double value = 0;
  if (!store || !appforms::repairCounter(*store, value, error)) {
    err << "deals: the counter of the database " << describe(location) << " could not be repaired: " << error.text
        << "\n";
    return ExitCannotStart;
  }
  out << "deals: the counter of " << appforms::NextIdTable << " stands at " << host::Value(value).toString()
      << "; the next number drawn is above every number in use\n";
  return ExitOk;
}

}  // namespace

int prepareHost(const std::string& db, bool create, host::Host& host, std::ostream& err) {
  std::string location = db.empty() ? defaultDataDirectory() : db;
  bool remote = isConnectionString(location);
  if (!remote) {
    std::string problem = unusableDirectory(location, "database directory");
    if (!problem.empty()) {
      err << "deals: " << host::utf8Printable(problem) << "\n";
      return ExitCannotStart;
    }
  }
  // A directory named on the command line must hold a database: a typo
  // would otherwise give the user a new, empty company.
  if (!remote && !db.empty() && !create && !std::filesystem::exists(std::filesystem::path(location) / host::kSqliteFile)) {
    err << "deals: there is no database in " << describe(location)
        << " (--create makes a new sample database there)\n";
    return ExitCannotStart;
  }
  std::string dataDir = remote ? defaultDataDirectory() : location;
  std::string formsDir = (std::filesystem::path(dataDir) / "forms").string();
  std::string problem = prepareDirectory(dataDir, remote ? "data directory" : "database directory");
  if (problem.empty()) problem = prepareDirectory(formsDir, "forms directory");
  if (!problem.empty()) {
    err << "deals: " << host::utf8Printable(problem) << "\n";
    return ExitCannotStart;
  }

  host.setAlias("WORK", dataDir);
  host.setAlias("ZEBFORMS", formsDir);
  host.setDatabase(location);
  utils::Utils::registerWith(host);
  tabswitch::registerTabswitch(host);
  appforms::registerAppForms(host);

  // Opening and preparing fail with messages of their own: the store's
  // names the database and says why; the sample data's says what could not
  // be made.
  host::Error error;
  std::unique_ptr<host::Store> store = host::openStore(location, error);
  if (!store) {
    err << "deals: " << host::utf8Printable(error.text) << "\n";
    return ExitCannotStart;
  }
  if (!appforms::ensureSampleDatabase(*store, error)) {
    err << "deals: " << host::utf8Printable((remote ? "the PostgreSQL database" : "the database " + describe(location)) +
                                            " could not be prepared: " + error.text)
        << "\n";
    return ExitCannotStart;
  }
  store.reset();
  return ExitOk;
}

std::string formPath(const std::string& form) {
  return form == "deals"       ? appforms::DealsFormPath
         : form == "investors" ? appforms::InvestorsFormPath
                               : tabswitch::AliasPath;
}

int runProgram(const Options& o, std::istream& in, std::ostream& out, std::ostream& err) {
  catchLeaveSignals();
  if (o.repairCounter) return repairCounter(o.db.empty() ? defaultDataDirectory() : o.db, out, err);
  host::Host host;
  if (int code = prepareHost(o.db, o.create, host, err); code != ExitOk) return code;
  std::string path = formPath(o.form);
  if (!o.script.empty() || !o.svg.empty()) return runScript(host, o, path, in, out, err);
  return runTerminal(host, path, err);
}

}  // namespace frontend
