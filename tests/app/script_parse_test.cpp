// Script lines: every command, what it carries, and the lines that are
// not commands.
#include <gtest/gtest.h>

#include "app/frontend/script.h"

namespace apptest {
namespace {

using frontend::Command;
using K = frontend::Command::Kind;

// Gives single script lines to parseCommand, with no form or program behind it, and compares the
// resulting Command or the error text. Each good line lists its kind, name, text, row and
// milliseconds, where 0 stands for a row or time that was not given; key presses are compared in a
// test of their own. Each bad line lists the exact message.
struct GoodCase {
  const char* line;
  K kind;
  std::string name;
  std::string text;
  int row = 0;
  int ms = 0;
};

TEST(ParseCommand, CommandsAndWhatTheyCarry) {
  // "type" drops one space after the command and keeps the rest, trailing spaces too, while "pick"
  // trims its value at both ends. Answers come out in one spelling whatever the case typed, and
  // F10 becomes Quit, not Key.
  const GoodCase cases[] = {
      {"", K::None, "", ""},
      {"   ", K::None, "", ""},
      {"# a comment", K::None, "", ""},
      {"  # indented comment", K::None, "", ""},
      {"dump", K::Dump, "", ""},
      {"DUMP\r", K::Dump, "", ""},
      {"type Acme Holdings ", K::Type, "", "Acme Holdings "},
      {"type  two spaces", K::Type, "", " two spaces"},
      {"pick RADBUT Name", K::Pick, "RADBUT", "Name"},
      {"pick RADBUT  Two Words ", K::Pick, "RADBUT", "Two Words"},
      {"click Investor", K::Click, "Investor", ""},
      {"click Investor 3", K::Click, "Investor", "", 3},
      {"click #PAGE2.#BOX14.DEALS.#RECORD5.Dealname", K::Click, "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname", ""},
      {"answer yes", K::Answer, "Yes", ""},
      {"answer NO", K::Answer, "No", ""},
      {"answer OK", K::Answer, "OK", ""},
      {"svg out/form.svg", K::Svg, "out/form.svg", ""},
      {"open :WORK:deals", K::Open, ":WORK:deals", ""},
      {"wait 250", K::Wait, "", "", 0, 250},
      {"wait 0", K::Wait, "", "", 0, 0},
      {"key F10", K::Quit, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Made anew for each line, so nothing can be left over from the line before.
    Command cmd;
    std::string error;
    ASSERT_TRUE(frontend::parseCommand(c.line, cmd, error)) << error;
    EXPECT_EQ(cmd.kind, c.kind);
    EXPECT_EQ(cmd.name, c.name);
    EXPECT_EQ(cmd.text, c.text);
    EXPECT_EQ(cmd.row, c.row);
    EXPECT_EQ(cmd.ms, c.ms);
  }
}

TEST(ParseCommand, KeysCarryTheHostKey) {
  // Used again for all three lines, so each parse must replace the whole key: the Ctrl of the
  // first may not survive into Shift+Tab. The two flags of KeyPress are Ctrl and Shift, in that
  // order.
  Command cmd;
  std::string error;
  ASSERT_TRUE(frontend::parseCommand("key Ctrl+Delete", cmd, error));
  EXPECT_EQ(cmd.kind, K::Key);
  EXPECT_EQ(cmd.key, (frontend::KeyPress{"VK_DELETE", true, false}));
  ASSERT_TRUE(frontend::parseCommand("key Shift+Tab", cmd, error));
  EXPECT_EQ(cmd.key, (frontend::KeyPress{"VK_TAB", false, true}));
  ASSERT_TRUE(frontend::parseCommand("key z", cmd, error));
  EXPECT_EQ(cmd.key, (frontend::KeyPress{"z", false, false}));
}

struct BadCase {
  const char* line;
  const char* error;
};

TEST(ParseCommand, LinesThatAreNotCommandsSayWhy) {
  // Rows start at 1, which leaves 0 free to mean that no row was given. "wait" accepts 0 but no
  // sign or unit, so "1s" is refused and not read as 1.
  const BadCase cases[] = {
      {"jump", "unknown command \"jump\""},
      {"key", "\"key\" needs a key name"},
      {"key Hyper", "unknown key \"Hyper\""},
      {"type", "\"type\" needs a text"},
      {"pick RADBUT", "\"pick\" needs a field and a value"},
      {"click", "\"click\" needs an object"},
      {"click Investor 0", "the row \"0\" is not a number from 1 on"},
      {"click Investor two", "the row \"two\" is not a number from 1 on"},
      {"answer Maybe", "the answer must be Yes, No or OK, not \"Maybe\""},
      {"dump now", "\"dump\" takes nothing after it"},
      {"svg", "\"svg\" needs a file name"},
      {"open", "\"open\" needs an alias path such as :WORK:deals"},
      {"wait", "\"wait\" needs a number of milliseconds"},
      {"wait -5", "\"wait\" needs a number of milliseconds"},
      {"wait 1s", "\"wait\" needs a number of milliseconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Command cmd;
    std::string error;
    EXPECT_FALSE(frontend::parseCommand(c.line, cmd, error));
    // Carries no file name or line number; a script run puts those in front, as in "stdin:2:
    // unknown key".
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace apptest
