// Script mode: the program driven by a file of commands instead of a
// terminal, for tests and for anyone automating the forms.
//
// One command per line (docs/frontend.md has the full format):
//   key NAME          a key (keys.h: Tab, Shift+Tab, Down, ..., or a character)
//   type TEXT         the text typed into the focused field, as it stands
//   pick FIELD VALUE  a radio button field takes VALUE, as a user's pick
//   click OBJECT [ROW]  a click on an object (in that visible row of its
//                     table frame, counted from 1)
//   doubleclick OBJECT [ROW]  a double click there
//   mouse X Y [twice] a click (a double click) on the cell at column X, row
//                     Y of the screen (from 0), found as the terminal finds
//                     it: on the screen as painted now (screen.h, paint.h)
//   size COLS ROWS    the screen that `mouse` and `screen` paint (120 x 40
//                     at first)
//   screen            the screen as the terminal would show it now, as one
//                     JSON line: {"screen": [its rows as text]}
//   answer Yes|No|OK  the answer to the next box that is shown
//   dump              one JSON line on standard output (dump.h)
//   svg FILE          an SVG snapshot of the active form (svg.h)
//   open ALIASPATH    opens another form (":WORK:deals")
//   wait MS           handles what is queued, waits MS milliseconds and
//                     reads the shown records again
//   # ...             a comment; blank lines are skipped
//
// `ScriptDesktop` is the desktop of a session in script mode: the session's
// modal waits take their inputs from the script as the main loop does, so a
// dialog opened by a command is answered by the lines after it. Boxes are
// answered from the `answer` queue: a question takes "Yes" or "No" ("OK"
// counts as "Yes"; with nothing queued, "No"), any other box "OK".
//
// Errors: a line that cannot be parsed or carried out stops the script with
// a message naming the line on the error stream ("FILE:LINE: what", with
// control characters shown escaped: "\x1b"); run() then returns 2. What the
// commands before it did stays done.
#pragma once

#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/frontend/dump.h"
#include "app/frontend/keys.h"
#include "host/ui/desktop.h"
#include "host/ui/session.h"

namespace frontend {

struct Command {
  enum class Kind { None, Key, Quit, Type, Pick, Click, Mouse, Size, Screen, Answer, Dump, Svg, Open, Wait };
  Kind kind = Kind::None;
  KeyPress key;      // Key
  std::string name;  // Pick, Click: the object; Svg: the file; Open: the alias path; Answer: the answer
  std::string text;  // Type: the text; Pick: the value
  int row = 0;       // Click: the row, 0 for none; Mouse, Size: the row / rows
  int col = 0;       // Mouse: the column; Size: the columns
  bool twice = false;  // Click, Mouse: a double click
  int ms = 0;        // Wait
};

// parseCommand: one line of a script. Kind::None for a blank line or a
// comment. False with `error` set (a sentence naming what is wrong) when the
// line is not a command.
bool parseCommand(std::string_view line, Command& out, std::string& error);

class ScriptDesktop : public host::Desktop {
 public:
  // `in` is read line by line as the session asks for input; dumps go to
  // `out`, errors to `err` (naming `source`, the script's name).
  ScriptDesktop(std::istream& in, std::ostream& out, std::ostream& err, std::string source);

  // attach: the session the script drives. REQUIRES: before run().
  void attach(host::Session& session) { session_ = &session; }

  // run: carries out the script from the line it stands on to its end (or
  // its first error, or a quit key). Returns 0, or 2 once an error stopped
  // it (a later run carries out nothing more).
  int run();
  // fail: stops the script with `message` about the current line.
  void fail(const std::string& message);
  bool failed() const { return failed_; }
  // atEnd: the script has no more lines (a quit key stops it before that).
  bool atEnd() const { return ended_; }
  int line() const { return line_; }

  // host::Desktop
  std::string showBox(const host::Box& box) override;
  void status(const std::string& text) override { status_ = text; }
  void mouseShape(host::MouseShape) override {}
  void repaint(host::Session&) override {}
  bool nextInput(host::Input& input) override;

  const std::string& statusLine() const { return status_; }
  const std::vector<ShownBox>& boxesSinceDump() const { return shown_; }

 private:
  void failAt(int line, const std::string& message);
  // input: the session input that carries out `cmd`, or nullopt when the
  // command was carried out at once (answer, dump, svg).
  std::optional<host::Input> input(const Command& cmd);

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  std::string source_;
  host::Session* session_ = nullptr;
  int line_ = 0;
  bool stopped_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::deque<std::string> answers_;
  std::vector<ShownBox> shown_;
  std::string status_;
  int cols_ = 120, rows_ = 40;  // the screen `mouse` paints
};

}  // namespace frontend
