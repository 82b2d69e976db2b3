// Test support for the front end: a host with ":WORK:" on a fresh
// temporary directory holding the sample database, the library and the
// tab-stop form registered, and one user whose desktop is the script mode's.
//
//   FrontFixture  `openTabswitch()`, `openForm(path)`, `screen()` (the
//                 whole 120 x 40 screen painted now), `run(script)` (the
//                 script's dumps as JSON, its errors in `errors()`), and
//                 `exitCode()` of the last run.
//   Small forms   ":WORK:people" (60 x 10 cells): the text "People", a box
//                 holding the unbound table frame PEOPLE (3 rows of the
//                 fields Name, translucent, and City), the radio field PICK
//                 ("One", "Two"), the buttons ASK (a question; the status
//                 line tells the answer) and DIALOG (opens ":WORK:ask" and
//                 waits; the status line tells what it returned).
//                 ":WORK:ask" (30 x 6 cells, title "Ask"): the field ANSWER
//                 and the button DONE, which returns ANSWER's value.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/frontend/paint.h"
#include "app/frontend/screen.h"
#include "app/frontend/script.h"
#include "host/ui/form.h"
#include "host/ui/session.h"
#include "tests/support/host_fixture.h"

namespace apptest {

class FrontFixture : public ::testing::Test {
 protected:
  FrontFixture();
  ~FrontFixture() override;

  // openForm: opens `aliasPath`; a failure fails the test.
  host::Form openForm(const std::string& aliasPath);
  host::Form openTabswitch();
  host::Form openPeople() { return openForm(":WORK:people"); }

  // screen: the session's screen as the terminal would show it now.
  frontend::Screen screen(int cols = 120, int rows = 40);
  // run: carries out `script` (one command per line) in this session;
  // returns every line the dumps printed, parsed.
  std::vector<nlohmann::json> run(const std::string& script);
  std::string errors() const { return err_.str(); }
  int exitCode() const { return code_; }

  // object: the object of the active form named `name`; null when none.
  host::Object* object(const std::string& name, int row = 0);

  hosttest::HostTempDir dir;
  host::Host host;
  std::stringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  frontend::ScriptDesktop desktop{in_, out_, err_, "test"};
  host::Session session{host, desktop};
  int code_ = 0;
};

// ScriptUser: another user of the same host (a session of its own) driven
// by scripts, as two terminals on one database are two users.
struct ScriptUser {
  explicit ScriptUser(host::Host& host);
  // openForm: opens `aliasPath`; a failure fails the test.
  void openForm(const std::string& aliasPath);
  std::vector<nlohmann::json> run(const std::string& script);

  std::stringstream in;
  std::ostringstream out;
  std::ostringstream err;
  frontend::ScriptDesktop desktop{in, out, err, "user2"};
  host::Session session;
  int code = 0;
};

// runLines: `script` through `desktop`, which reads `in` and writes `out`;
// the dumps it printed, parsed.
std::vector<nlohmann::json> runLines(frontend::ScriptDesktop& desktop, std::stringstream& in, std::ostringstream& out,
                                     const std::string& script, int& code);

// Golden texts are written one row per line; `rows` joins them.
std::string rows(const std::vector<std::string>& lines);

}  // namespace apptest
