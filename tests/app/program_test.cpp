// The deals program: its options, and the real executable run as a
// process (script mode, snapshots, exit codes, two processes as two users).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "host/store/store.h"
#include "tests/support/engines.h"
#include "tests/support/host_fixture.h"

namespace apptest {
namespace {

using nlohmann::json;

// Runs the real deals executable as a child process and checks its output, exit codes and the
// database it leaves behind; a few tests call the option and path functions directly instead.
// Process forks, wires the three standard streams to pipes and starts kDeals, and runDeals wraps
// one complete run into a Result. A script goes in on standard input or from a file, and each dump
// comes back as one line of JSON that dumpsOf parses. DealsProgram gives each test a sample
// database in a directory of its own. Tests with two users, or with a signal, use Process directly
// and read one line first, which proves that the child has reached the wanted state.
const std::string kDeals = std::string(TEST_BINARY_DIR) + "/app/deals";

// A child process running the deals program with its standard streams on
// pipes (standard input from `input`).
class Process {
 public:
  // keepInputOpen: standard input stays open after `input` (closeInput ends
  // it), so the program waits for more, as a person at a pipe would.
  Process(const std::vector<std::string>& args, const std::string& input, const std::vector<std::string>& env = {},
          bool keepInputOpen = false) {
    // In each pair, index 0 is the read end and index 1 the write end. The child takes in[0],
    // out[1] and err[1]; the parent keeps the other three.
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The copies on 0, 1 and 2 stay open after this. The originals must go: a child still
      // holding in[1] would be a writer of its own standard input and would never see its end.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      // putenv stores the pointer itself, not a copy. That works here because env lives in the
      // child's memory until execv, which hands the changed environment on to the program. The
      // test process keeps its own environment unchanged.
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(kDeals.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the argument list by this null pointer.
      argv.push_back(nullptr);
      execv(kDeals.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers inherited
      // from the test process, which would otherwise run or be written twice; finish then returns
      // 127.
      _exit(127);
    }
    // The parent gives up the child's ends. If it kept out[1] or err[1], the reads in drain would
    // never come to an end, since a pipe ends only when its last writer closes.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // The script is small: it fits the pipe, so writing never blocks.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) throw std::runtime_error("write");
    // Closing in_ is what tells the child that its script is over. With keepInputOpen the child
    // blocks on its next read instead, until closeInput, a signal or the destructor.
    in_ = in[1];
    if (!keepInputOpen) closeInput();
  }
  void closeInput() {
    if (in_ >= 0) close(in_);
    // The -1 makes a second call do nothing. The destructor calls this again after the constructor
    // usually has, and the descriptor number could by then belong to something else.
    in_ = -1;
  }
  void signal(int signo) { kill(pid_, signo); }
  ~Process() {
    // A test that stops early on a failed ASSERT leaves its child running. Killing and reaping it
    // here keeps it from holding the database or staying behind as a zombie.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    closeInput();
    close(out_);
    close(err_);
  }

  // line: the next line of standard output; "" at its end or after 30 s.
  std::string line() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      // The buffer is searched before anything is read, because one read may bring several lines.
      // If "a\nb\n" arrives at once, this call returns "a" and leaves "b\n" for the next one.
      size_t nl = outBuf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = outBuf_.substr(0, nl);
        outBuf_.erase(0, nl + 1);
        return l;
      }
      if (std::chrono::steady_clock::now() > deadline) return "";
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      // At the end of the output, an unfinished last line stays in outBuf_, where rest() still
      // shows it.
      if (n <= 0) return "";
      outBuf_.append(buf, static_cast<size_t>(n));
    }
  }

  // finish: waits for the end (killing the process after 30 s); returns
  // its exit code and keeps the rest of its output.
  int finish() {
    // Each drain runs until the child has closed that stream, so the output is complete before the
    // exit status is asked for. Standard output is appended to whatever line() has left over.
    drain(out_, outBuf_);
    drain(err_, errText);
    int status = 0;
    // 3000 rounds of 10 ms make the 30 s. With WNOHANG, waitpid returns 0 while the child is still
    // running, so the loop goes on.
    for (int i = 0; i < 3000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the process number may be given to another process; this flag keeps the
        // destructor from killing that one.
        reaped_ = true;
        // A death by signal is reported the way a shell does it: SIGTERM is 15, so it gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    reaped_ = true;
    // Exit codes run from 0 to 255, so -1 can only mean that the time ran out.
    return -1;
  }
  // Holds what line() has not handed out, which is the whole output if line() was never called. It
  // is complete only after finish().
  std::string rest() const { return outBuf_; }
  std::string errText;

 private:
  static void drain(int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
  }
  pid_t pid_ = -1;
  bool reaped_ = false;
  // -1 marks a descriptor that is not open; closeInput relies on it for in_.
  int in_ = -1, out_ = -1, err_ = -1;
  // Bytes read from standard output but not yet returned by line().
  std::string outBuf_;
};

struct Result {
  int code;
  std::string out;
  std::string err;
};

// Standard input is closed right after the input is written, so a script read from "-" ends there.
// The code is taken first because finish() is what fills the two output strings.
Result runDeals(const std::vector<std::string>& args, const std::string& input = "",
                const std::vector<std::string>& env = {}) {
  Process p(args, input, env);
  int code = p.finish();
  return {code, p.rest(), p.errText};
}

// Every line must be a JSON document of its own. Any other text, even an empty line, makes
// json::parse throw and fails the test, so the size of the result is also the number of lines
// printed.
std::vector<json> dumpsOf(const std::string& out) {
  std::vector<json> d;
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) d.push_back(json::parse(l));
  return d;
}

// --- Options ------------------------------------------------------------

struct OptionCase {
  // The program name comes first, as in main. The expected options count only when ok is true, the
  // error in both cases.
  std::vector<const char*> argv;
  bool ok;
  frontend::Options expected;
  std::string error;
};

// The values in O{...} follow the order of the fields: db, form, script, svg, help, create,
// repairCounter. A value may follow its option as the next argument or after "=", and without
// --form the form is "tabswitch".
TEST(ParseOptions, TheCommandLine) {
  using O = frontend::Options;
  const OptionCase cases[] = {
      {{"deals"}, true, O{}, ""},
      {{"deals", "--db", "/tmp/x", "--form", "deals"}, true, O{"/tmp/x", "deals", "", "", false}, ""},
      {{"deals", "--script=-", "--svg", "a.svg"}, true, O{"", "tabswitch", "-", "a.svg", false}, ""},
      {{"deals", "--db=postgresql://u@h/db"}, true, O{"postgresql://u@h/db", "tabswitch", "", "", false}, ""},
      {{"deals", "-h"}, true, O{"", "tabswitch", "", "", true}, ""},
      {{"deals", "--form", "investors", "--create"}, true, O{"", "investors", "", "", false, true}, ""},
      {{"deals", "--repair-counter", "--db", "d"}, true, O{"d", "tabswitch", "", "", false, false, true}, ""},
      {{"deals", "--form", "ledger"}, false, O{}, "unknown form \"ledger\" (tabswitch, deals or investors)"},
      {{"deals", "--db"}, false, O{}, "the option --db needs a value"},
      {{"deals", "--svg="}, false, O{}, "the option --svg needs a value"},
      {{"deals", "--verbose"}, false, O{}, "unknown option \"--verbose\""},
      {{"deals", "extra"}, false, O{}, "unknown option \"extra\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "none");
    frontend::Options o;
    std::string error;
    // The vector has no null pointer at its end, unlike the argv of main, so the parser must stop
    // at the count it is given.
    EXPECT_EQ(frontend::parseOptions(static_cast<int>(c.argv.size()), c.argv.data(), o, error), c.ok);
    EXPECT_EQ(error, c.error);
    // After a refusal only the message matters; what the parser had already put into o is left
    // unchecked.
    if (!c.ok) continue;
    EXPECT_EQ(o.db, c.expected.db);
    EXPECT_EQ(o.form, c.expected.form);
    EXPECT_EQ(o.script, c.expected.script);
    EXPECT_EQ(o.svg, c.expected.svg);
    EXPECT_EQ(o.help, c.expected.help);
    EXPECT_EQ(o.create, c.expected.create);
    EXPECT_EQ(o.repairCounter, c.expected.repairCounter);
  }
}

// Two shapes count as a database: a PostgreSQL URL, or a text that from start to end consists of
// keyword=value pairs known to libpq. "deals user=ann" fails on its first word, which has no "=",
// and "hostess=1 dbname=deals" on its first keyword. Everything else is taken as a directory,
// including the empty string.
TEST(ConnectionStrings, TellADatabaseServerFromADirectory) {
  EXPECT_TRUE(frontend::isConnectionString("postgresql://deals@db.example/deals"));
  EXPECT_TRUE(frontend::isConnectionString("postgres://localhost/deals"));
  EXPECT_TRUE(frontend::isConnectionString("postgresql:dbname=deals"));
  EXPECT_TRUE(frontend::isConnectionString("host=localhost dbname=deals"));
  EXPECT_FALSE(frontend::isConnectionString("/home/ann/.local/share/deals"));
  EXPECT_FALSE(frontend::isConnectionString("data/deals"));
  EXPECT_FALSE(frontend::isConnectionString("/tmp/a=b"));
  // A libpq string whose socket directory holds a slash is still a database,
  // never a directory to create (its password would become a file name).
  EXPECT_TRUE(frontend::isConnectionString("host=/run/postgresql dbname=deals password=secret"));
  EXPECT_FALSE(frontend::isConnectionString("/srv/hostess=1"));
  // Only the whole libpq form is a database: a directory whose name holds
  // a keyword is still a directory.
  EXPECT_TRUE(frontend::isConnectionString("  host = db.example   user='ann o\\'neil' "));
  EXPECT_TRUE(frontend::isConnectionString("dbname=deals"));
  EXPECT_FALSE(frontend::isConnectionString("/srv/my db user=ann"));
  EXPECT_FALSE(frontend::isConnectionString("/srv/user=ann"));
  EXPECT_FALSE(frontend::isConnectionString("./dbname=deals"));
  EXPECT_FALSE(frontend::isConnectionString("deals user=ann"));
  EXPECT_FALSE(frontend::isConnectionString("hostess=1 dbname=deals"));  // no such keyword
  EXPECT_FALSE(frontend::isConnectionString("user='ann"));               // a quote never closed
  EXPECT_FALSE(frontend::isConnectionString("user"));
  EXPECT_FALSE(frontend::isConnectionString(""));
}

TEST(DefaultDataDirectory, FollowsXdgDataHomeThenHome) {
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const char* oldHome = std::getenv("HOME");
  // The values are copied because the pointers from getenv may not survive the setenv calls below.
  std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
  setenv("XDG_DATA_HOME", "/data/ann", 1);
  EXPECT_EQ(frontend::defaultDataDirectory(), "/data/ann/deals");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(frontend::defaultDataDirectory(), "/home/ann/.local/share/deals");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With neither variable set, the result is a path relative to the current directory.
  EXPECT_EQ(frontend::defaultDataDirectory(), "deals-data");
  // Both variables are unset at this point, so one that did not exist before needs nothing done.
  // The checks above are EXPECT, not ASSERT, so that a failure still gets as far as this
  // restoring.
  if (oldXdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

// --- The program as a process -------------------------------------------

class DealsProgram : public ::testing::Test {
 protected:
  // The database db() holds the sample data.
  void SetUp() override {
    // An ASSERT that fails in SetUp also keeps the test body from running, so a missing executable
    // shows up as this message and not as a row of exit codes of 127.
    ASSERT_TRUE(std::filesystem::exists(kDeals)) << "build the deals program first: " << kDeals;
    host::Error e;
    ASSERT_TRUE(appforms::ensureSampleDatabase(db(), e)) << e.text;
  }
  // Runs after each test of the fixture, failed ones too, so refused users, signals and leftover
  // locks must all leave the file intact. Only db() is checked, not the other databases a test
  // makes.
  void TearDown() override { EXPECT_EQ(testsupport::integrityCheck(db()), "ok"); }
  std::string db() const { return dir.path() + "/db"; }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is returned to be handed to a child.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // gtest builds a new fixture object for each test, so tests do not see each other's files.
  hosttest::HostTempDir dir;
};

TEST_F(DealsProgram, HelpAndBadOptions) {
  Result help = runDeals({"--help"});
  EXPECT_EQ(help.code, 0);
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix.
  // The same form is used further down.
  EXPECT_EQ(help.out.rfind("Usage: deals", 0), 0u);
  Result bad = runDeals({"--colour"});
  EXPECT_EQ(bad.code, 2);
  // More text may follow the first line, so only the beginning is compared.
  EXPECT_EQ(bad.err.rfind("deals: unknown option \"--colour\"\n", 0), 0u) << bad.err;
}

TEST_F(DealsProgram, ADirectoryWithoutADatabaseIsAnErrorUnlessANewOneIsAskedFor) {
  // A mistyped directory, and one that exists but holds no database.
  std::filesystem::create_directories(dir.path() + "/empty");
  // The refusal must change nothing: no tables.db appears in either place, and the mistyped
  // directory itself is not made.
  for (const std::string& where : {dir.path() + "/dbb", dir.path() + "/empty"}) {
    SCOPED_TRACE(where);
    Result r = runDeals({"--db", where, "--script", "-"}, "dump\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deals: there is no database in \"" + where + "\" (--create makes a new sample database there)\n");
    EXPECT_FALSE(std::filesystem::exists(where + "/tables.db"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/dbb"));
}

TEST_F(DealsProgram, AMissingCounterIsAnErrorUntilItIsRepaired) {
  {
    // The table and its catalog row go together, so the catalog does not list a table that is
    // gone. The inner block closes this connection before the program opens the same file.
    sqlite3* db3 = nullptr;
    ASSERT_EQ(sqlite3_open((db() + "/tables.db").c_str(), &db3), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db3, "DROP TABLE \"NEXTID.DB\"; DELETE FROM __catalog WHERE uname = 'NEXTID.DB';", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db3);
  }
  Result refused = runDeals({"--db", db(), "--script", "-"}, "dump\n");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("has no table \"NEXTID.DB\""), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--repair-counter"), std::string::npos) << refused.err;

  Result repaired = runDeals({"--db", db(), "--repair-counter"});
  EXPECT_EQ(repaired.code, 0) << repaired.err;
  EXPECT_EQ(repaired.out,
            "deals: the counter of NEXTID.DB stands at 53; the next number drawn is above every number in use\n");
  // A third process opens the database without the option, which shows that the repair was stored
  // and was not just a state of the run that made it.
  Result opened = runDeals({"--db", db(), "--script", "-"}, "dump\n");
  EXPECT_EQ(opened.code, 0) << opened.err;
}

TEST_F(DealsProgram, TheInvestorsForm) {
  Result r = runDeals({"--db", db(), "--form", "investors", "--script", "-"}, "dump\n");
  EXPECT_EQ(r.code, 0) << r.err;
  auto d = dumpsOf(r.out);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["form"], "Investors");
}

TEST_F(DealsProgram, AScriptFromAFileOnANewDatabase) {
  std::string script = write("s.txt", "# first deal, second row\nkey Tab\nkey Down\ndump\n");
  std::string fresh = dir.path() + "/fresh";
  Result r = runDeals({"--db", fresh, "--create", "--script", script});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto d = dumpsOf(r.out);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["form"], "Tab Switch");
  EXPECT_EQ(d[0]["focus"]["row"], 2);
  // focus.row counts from 1 and the JSON array from 0, so row 2 after Tab and Down is records[1],
  // which must be the second sample deal.
  EXPECT_EQ(d[0]["tableFrames"][0]["records"][1]["fields"]["Dealname"], appforms::sampleDeals().at(1).name);
  EXPECT_TRUE(std::filesystem::exists(fresh + "/tables.db"));
}

TEST_F(DealsProgram, AScriptFromStandardInputAndItsErrors) {
  Result r = runDeals({"--db", db(), "--script", "-"}, "dump\nkey Hyper\ndump\n");
  // The bad second line ends the run: the dump before it is already out, the one after it never
  // comes, and the message names the source and the line.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(dumpsOf(r.out).size(), 1u);
  EXPECT_EQ(r.err, "stdin:2: unknown key \"Hyper\"\n");
  Result missing = runDeals({"--db", db(), "--script", dir.path() + "/none.txt"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "deals: cannot read the script \"" + dir.path() + "/none.txt\"\n");
}

TEST_F(DealsProgram, TheDealsForm) {
  Result r = runDeals({"--db", db(), "--form", "deals", "--script", "-"}, "dump\n");
  EXPECT_EQ(r.code, 0) << r.err;
  auto d = dumpsOf(r.out);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["form"], "Deals");
}

TEST_F(DealsProgram, TheDealsFormEndToEnd) {
  // A new deal through the add dialog, two investors linked through the
  // lookup, one unlinked again, a memo written in the notepad, and the notes
  // copied to the clipboard and pasted back; then the database file itself.
  // The lookup lists the investors in key order.
  std::vector<std::string> investorKeys;
  for (const auto& [key, name] : appforms::sampleInvestors()) investorKeys.push_back(key);
  // The rows clicked in the lookup follow key order, so the keys are sorted to let row n stand for
  // investorKeys[n - 1].
  std::sort(investorKeys.begin(), investorKeys.end());
  // Rows 2 and 4 of the lookup link investorKeys[1] and investorKeys[3]. The answer comes before
  // the click on UNLINK because that click raises the question, and the reply has to be ready by
  // then.
  std::string script = write("deals.txt",
                             "click EDIT_BUTTON\n"
                             "click NEW_DEAL\n"
                             "click TITLE_FIELD\n"
                             "type Harbor View Marina\n"
                             "click OK_BUTTON\n"
                             "click LINK_INVESTOR\n"
                             "click Investor_Index 2\n"
                             "click OK_BUTTON\n"
                             "click LINK_INVESTOR\n"
                             "click Investor_Index 4\n"
                             "click OK_BUTTON\n"
                             "dump\n"
                             "answer Yes\n"
                             "click UNLINK\n"
                             "click MEMO\n"
                             "click fdMemo\n"
                             "type Closing in May.\n"
                             "click OK_BUTTON\n"
                             "click COPY_NOTES\n"
                             "click PASTE_NOTES\n"
                             "dump\n");
  Result r = runDeals({"--db", db(), "--form", "deals", "--script", script});
  ASSERT_EQ(r.code, 0) << r.err;
  auto d = dumpsOf(r.out);
  ASSERT_EQ(d.size(), 2u);
  // The unlink question is the only box, so no step before the second dump raised an error.
  EXPECT_EQ(d[1]["boxes"].size(), 1u);
  EXPECT_EQ(d[1]["boxes"][0]["kind"], "Question");
  EXPECT_EQ(d[1]["boxes"][0]["answer"], "Yes");

  host::Error e;
  auto store = host::openStore(db(), e);
  ASSERT_TRUE(store) << e.text;
  std::vector<host::Row> deals;
  ASSERT_TRUE(store->scan(appforms::DealsTable, {}, {}, false, host::Direction::Forward, 1000, deals).ok());
  // Points into the vector deals, which must stay unchanged while the pointer is in use.
  const host::Row* deal = nullptr;
  for (const auto& row : deals)
    if (row.at(5).toString() == "Harbor View Marina") deal = &row;
  ASSERT_NE(deal, nullptr);
  std::string key = deal->at(0).toString();
  // The key begins with the first nine letters of the title in capitals without the space: "Harbor
  // View" gives HARBORVIE. What follows them is left open.
  EXPECT_EQ(key.rfind("HARBORVIE", 0), 0u) << key;
  // The memo was copied and pasted after itself, so the text stands there twice with a line break
  // between.
  EXPECT_EQ(deal->at(6).toString(), "Closing in May.\nClosing in May.");

  std::vector<host::Row> links;
  host::Match ofDeal{{"Deal Index"}, {host::Value(key)}};
  ASSERT_TRUE(store->scan(appforms::LinksTable, ofDeal, {}, false, host::Direction::Forward, 100, links).ok());
  ASSERT_EQ(links.size(), 1u);
  // Of the two linked investors, the second was unlinked; the one from lookup row 2 is left.
  EXPECT_EQ(links[0].at(1).toString(), investorKeys.at(1));
}

TEST_F(DealsProgram, ASnapshotAfterOpening) {
  std::string svg = dir.path() + "/form.svg";
  // No script is given and the streams are pipes, yet the run succeeds: with --svg the program
  // writes the picture and leaves without needing a terminal.
  Result r = runDeals({"--db", db(), "--svg", svg});
  EXPECT_EQ(r.code, 0) << r.err;
  std::ifstream f(svg);
  std::stringstream content;
  content << f.rdbuf();
  EXPECT_EQ(content.str().rfind("<?xml", 0), 0u);
  EXPECT_NE(content.str().find("viewBox=\"0 0 14610 9030\""), std::string::npos);
}

TEST_F(DealsProgram, TheDefaultDatabaseIsInTheUsersDataDirectory) {
  // Neither --db nor --create is given, so the default location is set up without being asked for,
  // unlike a directory named with --db. XDG_DATA_HOME keeps the run out of the real user's data.
  Result r = runDeals({"--script", "-"}, "dump\n", {"XDG_DATA_HOME=" + dir.path() + "/xdg"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/xdg/deals/tables.db"));
}

TEST_F(DealsProgram, ALocationThatCannotHoldADatabaseSaysWhatIsWrong) {
  std::filesystem::create_symlink(dir.path() + "/nowhere", dir.path() + "/dangling");
  write("afile", "not a database");
  struct Case {
    std::string db;
    std::string error;
  } cases[] = {
      {dir.path() + "/dangling", "deals: the database directory \"" + dir.path() + "/dangling\" is a symbolic link to \"" +
                                     dir.path() + "/nowhere\", which does not exist\n"},
      {dir.path() + "/afile", "deals: the database directory \"" + dir.path() + "/afile\" is not a directory\n"},
      {dir.path() + "/afile/db", "deals: cannot make the database directory \"" + dir.path() +
                                     "/afile/db\": Not a directory\n"},
      // The store's message names the database once and says why.
      {"postgresql://127.0.0.1:1/deals", "deals: Cannot open the PostgreSQL database (host=127.0.0.1 port=1 "
                                         "dbname=deals): connection to server at \"127.0.0.1\", port 1 failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    // --create is passed so that the refusal of a directory without a database cannot be the error
    // seen here.
    Result r = runDeals({"--db", c.db, "--create", "--script", "-"}, "dump\n", {"XDG_DATA_HOME=" + dir.path() + "/xdg"});
    EXPECT_EQ(r.code, 1);
    // Only the beginning is compared, because the reason the system gives after "failed: " can
    // differ from machine to machine.
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error);
    EXPECT_EQ(r.out, "");
  }
  // The target of the link must not be made on the way, and the plain file must still begin with
  // the "n" of "not a database".
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/nowhere"));
  EXPECT_EQ(std::ifstream(dir.path() + "/afile").get(), 'n');
}

TEST_F(DealsProgram, APostgreSqlDatabaseThatCannotBePreparedSaysWhyOnce) {
  // With only one engine to test against there is no PostgreSQL server, so the test is skipped,
  // not failed.
  if (testsupport::engineNames().size() < 2) GTEST_SKIP() << "DEALS_TEST_PG is not set";
  testsupport::ScratchDatabase pg("postgres");
  host::Error e;
  ASSERT_TRUE(appforms::ensureSampleDatabase(pg.location(), e)) << e.text;
  ASSERT_EQ(pg.exec("DROP TABLE \"NEXTID.DB\"; DELETE FROM \"__catalog\" WHERE \"uname\" = 'NEXTID.DB'"), "");
  Result r = runDeals({"--db", pg.location(), "--script", "-"}, "dump\n", {"XDG_DATA_HOME=" + dir.path() + "/xdg"});
  EXPECT_EQ(r.code, 1);
  // The whole text is compared, so a reason given twice or a second line would fail here.
  EXPECT_EQ(r.err,
            "deals: the PostgreSQL database could not be prepared: The database has no table \"NEXTID.DB\"; it holds "
            "other tables, so no sample data was added (--repair-counter makes the counter again, above the highest "
            "number in use)\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(DealsProgram, ADirectoryWhoseNameHoldsAKeywordIsADirectory) {
  // The same shape as "/srv/my db user=ann" in the ConnectionStrings test, here followed through
  // the whole program until the file exists under that name.
  std::string odd = dir.path() + "/my deals user=ann";
  Result r = runDeals({"--db", odd, "--create", "--script", "-"}, "dump\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(dumpsOf(r.out).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(odd + "/tables.db"));
}

TEST_F(DealsProgram, TheTerminalNeedsATerminal) {
  // With neither --script nor --svg the program wants to run on the screen, and the pipes of
  // Process are no terminal.
  Result r = runDeals({"--db", db()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("must be a terminal"), std::string::npos) << r.err;
}

TEST_F(DealsProgram, TwoProcessesAreTwoUsers) {
  // The first user changes the first deal's name and, while the record is
  // still being changed (locked), waits; the second user tries the same
  // record, is refused with the lock's message, and then sees the first
  // user's change once it is posted.
  const auto& deal = appforms::sampleDeals().at(0);
  // After "type" one space separates and the next belongs to the text, so the name gains " (A)"
  // with its space. The wait holds the lock for 1.5 s, in which the second user must make the
  // attempt; key Down then leaves the record and posts it.
  Process first({"--db", db(), "--script", "-"}, "click Dealname 1\nkey F9\ntype  (A)\ndump\nwait 1500\nkey Down\ndump\n");
  // The dump comes after the typing in the script, so once its line arrives the record is locked.
  // Starting the second user earlier would leave it to chance who gets the lock.
  ASSERT_NE(first.line(), "");  // the first user now holds the record
  Result second = runDeals({"--db", db(), "--script", "-"}, "click Dealname 1\nkey F9\ntype  (B)\ndump\n");
  EXPECT_EQ(second.code, 0) << second.err;
  auto d = dumpsOf(second.out);
  ASSERT_EQ(d.size(), 1u);
  ASSERT_FALSE(d[0]["boxes"].empty());
  EXPECT_EQ(d[0]["boxes"].back()["kind"], "Error");
  EXPECT_NE(d[0]["boxes"].back()["text"].get<std::string>().find("locked by another user"), std::string::npos);
  EXPECT_EQ(first.finish(), 0) << first.errText;

  // A fresh process reads what was stored, so the (A) must have been posted and the refused (B)
  // must have left no trace.
  Result later = runDeals({"--db", db(), "--script", "-"}, "dump\n");
  auto after = dumpsOf(later.out);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["tableFrames"][0]["records"][0]["fields"]["Dealname"], deal.name + " (A)");
}

TEST_F(DealsProgram, ASecondProcessSeesWhoHoldsARecordBeforeItTypes) {
  // ann changes the first deal and waits, holding it; bob, in a process of
  // his own, sees the record marked with ann's name in the dump and on the
  // status line once the cursor stands on it, without typing anything.
  Process first({"--db", db(), "--script", "-"}, "click Dealname 1\nkey F9\ntype  (A)\ndump\nwait 3000\n",
                {"USER=ann"});
  ASSERT_NE(first.line(), "");  // ann now holds the record
  Result second =
      runDeals({"--db", db(), "--script", "-"}, "dump\nclick Dealname 1\nscreen\n", {"USER=bob"});
  EXPECT_EQ(second.code, 0) << second.err;
  auto d = dumpsOf(second.out);
  // "screen" prints one line of JSON just as "dump" does, so d[0] is the dump and d[1] the screen.
  ASSERT_EQ(d.size(), 2u);
  const json& records = d[0]["tableFrames"][0]["records"];
  EXPECT_EQ(records[0]["locked"], true);
  EXPECT_EQ(records[0]["lockedBy"], "ann");
  EXPECT_EQ(records[1]["locked"], false);
  // Seeing the mark raises no box; in the test above the error came only once the second user
  // tried to change the record.
  EXPECT_EQ(d[0]["boxes"], json::array());
  const json& screen = d[1]["screen"];
  EXPECT_NE(screen[38].get<std::string>().find("Locked by ann  Record 1 of 12  Tab Switch  View"), std::string::npos) << screen[38];
  EXPECT_EQ(first.finish(), 0) << first.errText;
}

TEST_F(DealsProgram, ASignalToLeavePostsTheRecordBeingChanged) {
  // The script has changed a deal and waits for its next line when the
  // signal comes: the program leaves as a quit key makes it leave.
  const auto& deal = appforms::sampleDeals().at(1);
  // The three signals run one after another on the same database and the same deal, so each pass
  // has to put the name back for the next.
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    std::string suffix = " (" + std::to_string(signo) + ")";
    // The input stays open, so the end of the script cannot be what makes the program post and
    // leave; only the signal can.
    Process p({"--db", db(), "--script", "-"}, "click Dealname 2\nkey F9\ntype " + suffix + "\ndump\n", {}, true);
    ASSERT_NE(p.line(), "");  // the record is being changed, and locked
    p.signal(signo);
    // For SIGTERM this is 128 + 15 = 143.
    EXPECT_EQ(p.finish(), 128 + signo) << p.errText;
    EXPECT_EQ(p.errText, "");

    host::Error e;
    auto store = host::openStore(db(), e);
    ASSERT_TRUE(store) << e.text;
    host::Row row;
    bool found = false;
    ASSERT_TRUE(store->get(appforms::DealsTable, {host::Value(deal.key)}, row, found).ok());
    ASSERT_TRUE(found);
    EXPECT_EQ(row.at(5).toString(), deal.name + suffix);
    // Starts as true, so a call that succeeds without setting it would fail the check below.
    bool locked = true;
    ASSERT_TRUE(store->lockedByOther(appforms::DealsTable, {host::Value(deal.key)}, locked).ok());
    EXPECT_FALSE(locked);
    // Restores the name through a copy of the row. Without this, a pass with SIGHUP after SIGTERM
    // would find the name ending in " (15) (1)" and fail.
    ASSERT_TRUE(store->update(appforms::DealsTable, {host::Value(deal.key)}, [&] {
                  host::Row r = row;
                  r.at(5) = host::Value(deal.name);
                  return r;
                }()).ok());
  }
}

TEST_F(DealsProgram, ARecordBeingChangedIsPostedWhenTheScriptEnds) {
  // No key leaves the record and no signal comes: the end of the input alone has to post the
  // change.
  Result r = runDeals({"--db", db(), "--script", "-"}, "click Dealname 2\nkey F9\ntype  (kept)\n");
  EXPECT_EQ(r.code, 0) << r.err;
  host::Error e;
  auto store = host::openStore(db(), e);
  ASSERT_TRUE(store) << e.text;
  host::Row row;
  bool found = false;
  const auto& deal = appforms::sampleDeals().at(1);
  ASSERT_TRUE(store->get(appforms::DealsTable, {host::Value(deal.key)}, row, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row.at(5).toString(), deal.name + " (kept)");
}

}  // namespace
}  // namespace apptest
