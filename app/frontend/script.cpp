/*
 * Carries out a script line by line: parseCommand turns a line into a Command, and
 * ScriptDesktop::input either does it at once or wraps it as a callable for the session. run()
 * pulls these callables from nextInput and calls them on the attached session, so attach() must
 * come first. A modal wait inside a command draws on the same nextInput, which is how later lines
 * reach an open dialog. The first error sets both failed_ and stopped_, after which nextInput
 * yields nothing more to either caller.
 */
#include "app/frontend/script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "app/frontend/formview.h"
#include "app/frontend/paint.h"
#include "app/frontend/screen.h"
#include "app/frontend/signals.h"
#include "host/core/utf8.h"
#include "app/frontend/svg.h"

namespace frontend {

namespace {

// The result is a view into the caller's text, valid only as long as that text is.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// splitWord: the first word of `s` and what follows the space after it.
std::pair<std::string_view, std::string_view> splitWord(std::string_view s) {
  // Just one separator is dropped, so further blanks stay at the front of the second part. `type`
  // depends on that; the other commands trim them away.
  size_t sp = s.find_first_of(" \t");
  if (sp == std::string_view::npos) return {s, {}};
  return {s.substr(0, sp), s.substr(sp + 1)};
}

// The whole text must be the number: "12x" fails because parsing stops before the 'x', "+5"
// because from_chars takes no plus sign, and a value too big for int through `ec`. `out` may have
// been written even when the result is false.
bool parseNumber(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

bool parseCommand(std::string_view line, Command& out, std::string& error) {
  out = Command{};
  // getline leaves the '\r' of a CRLF line ending in place; without this it would become part of a
  // typed text.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view body = line;
  while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
  // The emptiness test comes first because front() on an empty view is undefined. `out` has just
  // been reset, so the caller sees Kind::None.
  if (trim(body).empty() || body.front() == '#') return true;
  auto [verbText, rawRest] = splitWord(body);
  std::string verb = lowerText(verbText);
  std::string_view rest = trim(rawRest);
  using K = Command::Kind;

  if (verb == "key") {
    // A key may be the space character itself: "key  " is not a key, "key Space" is.
    std::optional<TermInput> k = keyByName(rest);
    if (rest.empty()) {
      error = "\"key\" needs a key name";
      return false;
    }
    if (!k) {
      error = "unknown key \"" + std::string(rest) + "\"";
      return false;
    }
    // A key whose intent is Quit gets its own kind, because nextInput acts on it and the session
    // never receives it.
    out.kind = k->intent == Intent::Quit ? K::Quit : K::Key;
    out.key = k->key;
    return true;
  }
  if (verb == "type") {
    // Uses the untrimmed rest, so blanks count: "type", two spaces and "ab" types " ab". "type"
    // with one space after it is an error, with two it types a single space.
    if (rawRest.empty()) {
      error = "\"type\" needs a text";
      return false;
    }
    out.kind = K::Type;
    out.text = std::string(rawRest);
    return true;
  }
  if (verb == "pick") {
    // The field ends at the first blank and the value is all the rest, so "pick Status On hold"
    // asks for the value "On hold".
    auto [field, value] = splitWord(rest);
    value = trim(value);
    if (field.empty() || value.empty()) {
      error = "\"pick\" needs a field and a value";
      return false;
    }
    out.kind = K::Pick;
    out.name = std::string(field);
    out.text = std::string(value);
    return true;
  }
  if (verb == "click" || verb == "doubleclick") {
    auto [object, rowText] = splitWord(rest);
    rowText = trim(rowText);
    if (object.empty()) {
      error = "\"" + verb + "\" needs an object";
      return false;
    }
    out.kind = K::Click;
    out.twice = verb == "doubleclick";
    out.name = std::string(object);
    // Without a row text out.row stays 0, which stands for no row; a given row must therefore be 1
    // or more.
    if (!rowText.empty() && (!parseNumber(rowText, out.row) || out.row < 1)) {
      error = "the row \"" + std::string(rowText) + "\" is not a number from 1 on";
      return false;
    }
    return true;
  }
  if (verb == "mouse" || verb == "size") {
    // For "mouse 10 5 twice", `first` is "10", `more` is "5 twice", `second` is "5" and `tail` is
    // "twice".
    auto [first, more] = splitWord(rest);
    auto [second, tail] = splitWord(trim(more));
    tail = trim(tail);
    bool twice = verb == "mouse" && lowerText(tail) == "twice";
    int a = 0, b = 0;
    // `twice` can be true only for `mouse`, so any third word after `size` is refused here. Both
    // verbs need numbers from 0 on, and `size` also at least 1 column and 3 rows.
    if (!parseNumber(first, a) || !parseNumber(second, b) || a < 0 || b < 0 || (!tail.empty() && !twice) ||
        (verb == "size" && (a < 1 || b < 3))) {
      error = verb == "mouse" ? "\"mouse\" needs a column and a row (from 0), and \"twice\" for a double click"
                              : "\"size\" needs a number of columns and of rows (3 or more)";
      return false;
    }
    out.kind = verb == "mouse" ? K::Mouse : K::Size;
    out.col = a;
    out.row = b;
    out.twice = twice;
    return true;
  }
  if (verb == "answer") {
    std::string a = lowerText(rest);
    if (a != "yes" && a != "no" && a != "ok") {
      error = "the answer must be Yes, No or OK, not \"" + std::string(rest) + "\"";
      return false;
    }
    out.kind = K::Answer;
    // Stored in one fixed spelling, since showBox compares the queued answer with "No" exactly.
    out.name = a == "yes" ? "Yes" : a == "no" ? "No" : "OK";
    return true;
  }
  if (verb == "dump" || verb == "screen") {
    if (!rest.empty()) {
      error = "\"" + verb + "\" takes nothing after it";
      return false;
    }
    out.kind = verb == "dump" ? K::Dump : K::Screen;
    return true;
  }
  if (verb == "svg" || verb == "open") {
    if (rest.empty()) {
      error = verb == "svg" ? "\"svg\" needs a file name" : "\"open\" needs an alias path such as :WORK:deals";
      return false;
    }
    out.kind = verb == "svg" ? K::Svg : K::Open;
    out.name = std::string(rest);
    return true;
  }
  if (verb == "wait") {
    if (!parseNumber(rest, out.ms) || out.ms < 0) {
      error = "\"wait\" needs a number of milliseconds";
      return false;
    }
    out.kind = K::Wait;
    return true;
  }
  error = "unknown command \"" + std::string(verbText) + "\"";
  return false;
}

ScriptDesktop::ScriptDesktop(std::istream& in, std::ostream& out, std::ostream& err, std::string source)
    : in_(in), out_(out), err_(err), source_(std::move(source)) {}

void ScriptDesktop::fail(const std::string& message) { failAt(line_, message); }

void ScriptDesktop::failAt(int line, const std::string& message) {
  // Only the first error is reported; later ones, such as those raised while an outer command
  // unwinds, are dropped.
  if (failed_) return;
  // The message quotes the script's own text: what could act on a terminal
  // is shown escaped.
  err_ << host::utf8Printable(source_) << ":" << line << ": " << host::utf8Printable(message) << std::endl;
  failed_ = true;
  stopped_ = true;
}

int ScriptDesktop::run() {
  // After a quit key a further run() goes on with the next line; after an error stopped_ stays set
  // and the result is 2 again.
  if (!failed_) stopped_ = false;
  host::Input in;
  while (nextInput(in)) in(*session_);
  out_.flush();
  return failed_ ? 2 : 0;
}

std::string ScriptDesktop::showBox(const host::Box& box) {
  std::string queued;
  // Any box uses up one queued answer, even one that can only return "OK". With "Yes" queued, a
  // message box followed by a question leaves the question with nothing, and it gets "No".
  if (!answers_.empty()) {
    queued = answers_.front();
    answers_.pop_front();
  }
  std::string answer = "OK";
  if (box.kind == host::BoxKind::Question) answer = queued.empty() || queued == "No" ? "No" : "Yes";
  shown_.push_back(ShownBox{box, answer});
  return answer;
}

// Loops over the lines that need no session input and returns at the first one that does. False
// means the script has stopped: by its end, an error, a quit key or a signal.
bool ScriptDesktop::nextInput(host::Input& input) {
  while (!stopped_) {
    if (leaveSignal()) {  // as a quit key; a read it cut short ends here too
      stopped_ = true;
      break;
    }
    std::string text;
    const bool read = static_cast<bool>(std::getline(in_, text));
    if (leaveSignal()) {  // as a quit key; a line the signal cut short is dropped
      stopped_ = true;
      break;
    }
    if (!read) {
      stopped_ = true;
      // Set only when the input has run out, so atEnd() can tell this from a quit key, a signal or
      // an error.
      ended_ = true;
      break;
    }
    // Counted before parsing, and for blank lines and comments too, so messages give the line's
    // real place in the script, from 1.
    ++line_;
    Command cmd;
    std::string error;
    if (!parseCommand(text, cmd, error)) {
      fail(error);
      break;
    }
    if (cmd.kind == Command::Kind::None) continue;
    if (cmd.kind == Command::Kind::Quit) {
      stopped_ = true;
      break;
    }
    // No value means the command is already done or has failed; the loop condition then sees
    // stopped_ in the second case.
    if (std::optional<host::Input> in = this->input(cmd)) {
      input = std::move(*in);
      return true;
    }
  }
  return false;
}

// The first switch deals with commands that finish here and now; the second wraps those that must
// run as session input.
std::optional<host::Input> ScriptDesktop::input(const Command& cmd) {
  using K = Command::Kind;
  switch (cmd.kind) {
    case K::Answer:
      // showBox doesn't wait for an answer, so this line must stand before the command that makes
      // the box appear.
      answers_.push_back(cmd.name);
      return std::nullopt;
    case K::Dump:
      out_ << dumpLine(dumpState(*session_, status_, shown_)) << std::endl;
      // Cleared so that the next dump lists only the boxes shown after this one.
      shown_.clear();
      return std::nullopt;
    case K::Screen: {
      Screen screen(cols_, rows_);
      paintScreen(screen, *session_, status_, nullptr, nullptr);
      nlohmann::json lines = nlohmann::json::array();
      // Each row is read on its own as a rectangle one cell high, so the array has one entry per
      // row, blank rows included as "".
      for (int y = 0; y < screen.rows(); ++y) lines.push_back(screen.text(CellRect{0, y, screen.cols(), 1}));
      out_ << nlohmann::json{{"screen", lines}}.dump() << std::endl;
      return std::nullopt;
    }
    case K::Size:
      cols_ = cmd.col;
      rows_ = cmd.row;
      return std::nullopt;
    case K::Svg: {
      const host::Object* root = activeRoot(*session_);
      std::string error;
      if (!root) fail("no form is open");
      else if (!writeSvg(*session_, *root, cmd.name, error)) fail(error);
      return std::nullopt;
    }
    default:
      break;
  }
  int line = line_;
  // Every session command runs guarded: an error that escapes the host's own
  // handling stops the script at its line instead of ending the program.
  auto guarded = [this, line](std::function<void(host::Session&)> body) -> host::Input {
    // The callable runs after input() has returned, so the body is moved into it, and the bodies
    // below capture their parts of `cmd` by value.
    return [this, line, body = std::move(body)](host::Session& s) {
      try {
        body(s);
      } catch (const host::HandlerEnd& e) {
        failAt(line, e.error.text);
      } catch (const host::Trapped& e) {
        failAt(line, e.error.text);
      } catch (const std::exception& e) {
        failAt(line, e.what());
      }
    };
  };
  switch (cmd.kind) {
    case K::Key:
      return guarded([key = cmd.key](host::Session& s) {
        // The records are read again before the key is delivered, so it acts on what the database
        // holds now. The type, pick, click and mouse commands keep the same order.
        refreshRecords(s);
        deliver(s, key);
      });
    case K::Type:
      return guarded([text = cmd.text](host::Session& s) {
        refreshRecords(s);
        s.type(text);
      });
    case K::Pick:
      return guarded([this, line, cmd](host::Session& s) {
        const host::Object* root = activeRoot(s);
        host::Object* field = root ? findObject(*root, cmd.name) : nullptr;
        if (!field) return failAt(line, "no object named \"" + cmd.name + "\" in the active form");
        if (!isRadio(*field)) return failAt(line, "\"" + cmd.name + "\" is not a radio button field");
        auto values = radioValues(*field);
        // The value must equal one of the field's values exactly, case included. A pick that fails
        // any of these checks ends before the refresh and leaves the field alone.
        if (std::find(values.begin(), values.end(), cmd.text) == values.end())
          return failAt(line, "\"" + cmd.name + "\" has no button with the value \"" + cmd.text + "\"");
        refreshRecords(s);
        s.pick(*field, cmd.text);
      });
    case K::Click:
      return guarded([this, line, cmd](host::Session& s) {
        const host::Object* root = activeRoot(s);
        host::Object* obj = root ? findObject(*root, cmd.name, cmd.row) : nullptr;
        if (!obj) {
          std::string where = cmd.row > 0 ? " in row " + std::to_string(cmd.row) : "";
          return failAt(line, "no object named \"" + cmd.name + "\"" + where + " in the active form");
        }
        refreshRecords(s);
        clickOn(s, *obj, cmd.twice);
      });
    case K::Mouse:
      return guarded([this, line, cmd](host::Session& s) {
        // The terminal's road: the screen as it is painted now, the object
        // drawn topmost under the cell, then the click.
        Screen screen(cols_, rows_);
        HitMap hits;
        paintScreen(screen, s, status_, nullptr, &hits);
        // The shared pointer keeps the object alive through refreshRecords below. Painting comes
        // before the refresh, so the click goes to what was drawn under the cell at that moment.
        std::shared_ptr<host::Object> obj = hits.at(cmd.col, cmd.row);
        if (!obj)
          return failAt(line, "nothing is drawn at column " + std::to_string(cmd.col) + ", row " + std::to_string(cmd.row));
        refreshRecords(s);
        clickOn(s, *obj, cmd.twice);
      });
    case K::Open:
      return guarded([this, line, path = cmd.name](host::Session& s) {
        host::Form f;
        if (!f.open(s, path)) failAt(line, "cannot open \"" + path + "\": " + s.pendingError().text);
      });
    case K::Wait:
      return guarded([ms = cmd.ms](host::Session& s) {
        s.sleep(ms);
        // Refreshed after the sleep, so that a dump on the next line shows what other users posted
        // during the wait.
        refreshRecords(s);
      });
    // None and Quit never get this far, as nextInput handles them before calling input().
    default:
      return std::nullopt;
  }
}

}  // namespace frontend
