#include "app/frontend/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include "app/frontend/formview.h"
#include "app/frontend/keys.h"
#include "app/frontend/signals.h"

namespace frontend {

namespace {

// How long the input loop waits for input before it looks for other
// users' commits (idle).
constexpr int kTickMs = 200;

// Escape sequences that some terminal descriptions lack (tmux's "screen",
// for one), defined so that the keys arrive whole.
void defineKeys() {
  define_key("\033[3;5~", kCodeCtrlDelete);
  define_key("\033[Z", kCodeShiftTab);
}

bool utf8Locale() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// Where the terminal cannot take UTF-8, lines become the terminal's own line
// drawing (the double lines of Inside3DFrame become '=' and '|' so that
// they still differ from the light ones) and other characters plain ones.
const cchar_t* lineGlyph(char32_t ch) {
  switch (ch) {
    case U'─': case U'━': return WACS_HLINE;
    case U'│': case U'┃': return WACS_VLINE;
    case U'┌': case U'╭': case U'┏': return WACS_ULCORNER;
    case U'┐': case U'╮': case U'┓': return WACS_URCORNER;
    case U'└': case U'╰': case U'┗': return WACS_LLCORNER;
    case U'┘': case U'╯': case U'┛': return WACS_LRCORNER;
    default: return nullptr;
  }
}

wchar_t plainGlyph(char32_t ch) {
  switch (ch) {
    case U'═': return L'=';
    case U'║': return L'|';
    case U'╔': case U'╗': case U'╚': case U'╝': return L'+';
    case U'•': return L'*';
    case U'↑': return L'^';
    case U'↓': return L'v';
    case U'▲': return L'^';
    case U'▼': return L'v';
    case U'◀': return L'<';
    case U'■': return L'#';
    case U'\u00d7': return L'x';
    case U'\u2013': return L'-';
    default: return ch < 0x80 ? static_cast<wchar_t>(ch) : L'?';
  }
}

}  // namespace

TerminalDesktop::~TerminalDesktop() { stop(); }

bool TerminalDesktop::start(std::string& error) {
  if (started_) return true;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    error = "standard input and output must be a terminal (use --script for anything else)";
    return false;
  }
  // The user's locale; where it is not UTF-8 (often only unset), the UTF-8
  // one that every system has, and plain characters where even that fails.
  std::setlocale(LC_ALL, "");
  if (!utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
  utf8_ = utf8Locale();
  set_escdelay(25);
  if (!initscr()) {
    error = "the terminal could not be set up";
    return false;
  }
  started_ = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  defineKeys();
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  // Presses and releases by themselves: MouseClicks makes the clicks, so
  // that a click held longer than ncurses' click interval still counts.
  mouseinterval(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED, nullptr);
  timeout(kTickMs);
  return true;
}

void TerminalDesktop::stop() {
  if (!started_) return;
  endwin();
  started_ = false;
}

int TerminalDesktop::run() {
  host::Input in;
  while (nextInput(in)) in(*session_);
  return 0;
}

int TerminalDesktop::colourNumber(Colour c) const {
  if (COLORS >= 256) {
    switch (c) {
      case Colour::Black: return 16;
      case Colour::White: return 231;
      case Colour::LightGray: return 250;
      case Colour::Gray: return 244;
      case Colour::DarkGray: return 240;
      case Colour::Red: return 160;
      case Colour::Green: return 28;
      case Colour::Blue: return 25;
      case Colour::Yellow: return 178;
      case Colour::Cyan: return 37;
      case Colour::Magenta: return 127;
    }
  }
  bool bright = COLORS >= 16;
  switch (c) {
    case Colour::Black: return COLOR_BLACK;
    case Colour::White: return bright ? 15 : COLOR_WHITE;
    case Colour::LightGray: return COLOR_WHITE;
    case Colour::Gray: return bright ? 8 : COLOR_CYAN;
    case Colour::DarkGray: return bright ? 8 : COLOR_BLACK;
    case Colour::Red: return COLOR_RED;
    case Colour::Green: return COLOR_GREEN;
    case Colour::Blue: return COLOR_BLUE;
    case Colour::Yellow: return COLOR_YELLOW;
    case Colour::Cyan: return COLOR_CYAN;
    case Colour::Magenta: return COLOR_MAGENTA;
  }
  return COLOR_BLACK;
}

short TerminalDesktop::pairOf(Colour fg, Colour bg) {
  if (!has_colors()) return 0;
  auto key = std::make_pair(fg, bg);
  auto it = pairs_.find(key);
  if (it != pairs_.end()) return it->second;
  int n = static_cast<int>(pairs_.size()) + 1;
  if (n >= COLOR_PAIRS || n > 32767) return 0;
  init_pair(static_cast<short>(n), static_cast<short>(colourNumber(fg)), static_cast<short>(colourNumber(bg)));
  pairs_[key] = static_cast<short>(n);
  return static_cast<short>(n);
}

void TerminalDesktop::copyToTerminal() {
  for (int y = 0; y < screen_.rows(); ++y) {
    for (int x = 0; x < screen_.cols(); ++x) {
      const Cell& c = screen_.at(x, y);
      const cchar_t* line = utf8_ ? nullptr : lineGlyph(c.ch);
      wchar_t text[2] = {utf8_ ? static_cast<wchar_t>(c.ch) : plainGlyph(c.ch), L'\0'};
      attr_t attrs = A_NORMAL;
      if (c.style.bold) attrs |= A_BOLD;
      if (c.style.reverse) attrs |= A_REVERSE;
      if (!has_colors() && c.style.bg == Colour::Gray) attrs |= A_REVERSE;
      cchar_t cc;
      if (line) {
        wchar_t glyph[CCHARW_MAX + 1];
        attr_t lineAttrs;
        short unused;
        getcchar(line, glyph, &lineAttrs, &unused, nullptr);
        setcchar(&cc, glyph, attrs | lineAttrs, pairOf(c.style.fg, c.style.bg), nullptr);
      } else {
        setcchar(&cc, text, attrs, pairOf(c.style.fg, c.style.bg), nullptr);
      }
      mvadd_wch(y, x, &cc);  // the bottom-right cell may report ERR: it is drawn all the same
    }
  }
  if (screen_.cursorX >= 0) {
    curs_set(1);
    move(screen_.cursorY, screen_.cursorX);
  } else {
    curs_set(0);
  }
  refresh();
}

void TerminalDesktop::draw(const host::Box* box) {
  if (!started_ || !session_) return;
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  if (rows != screen_.rows() || cols != screen_.cols()) screen_ = Screen(cols, rows);
  paintScreen(screen_, *session_, status_, box, &hits_);
  copyToTerminal();
  stale_ = box != nullptr;  // the screen under an answered box is to be drawn again
}

void TerminalDesktop::repaint(host::Session&) { draw(nullptr); }

void TerminalDesktop::mouseShape(host::MouseShape) {
  // A terminal has no pointer to change; the wait shows as the time a key
  // takes to be handled.
}

std::string TerminalDesktop::showBox(const host::Box& box) {
  bool question = box.kind == host::BoxKind::Question;
  // Leaving on a signal, no one may be there to answer: a question gets
  // "No", the answer that changes nothing.
  if (!started_ || leaveSignal()) return question ? "No" : "OK";
  std::string pressedAnswer;
  bool redraw = true;
  while (!leaveSignal()) {
    if (redraw) draw(&box);
    redraw = true;
    wint_t wc = 0;
    int r = get_wch(&wc);
    if (r == ERR) {  // nothing changes under a box until it is answered
      redraw = false;
      continue;
    }
    TermInput t = fromTerminal(r == KEY_CODE_YES, static_cast<int>(wc), "");
    if (t.intent == Intent::Mouse) {  // a press and a release on one answer give it
      MEVENT ev;
      if (getmouse(&ev) != OK) continue;
      std::string at = hits_.answerAt(ev.x, ev.y);
      if (ev.bstate & BUTTON1_PRESSED) pressedAnswer = at;
      bool released = (ev.bstate & BUTTON1_RELEASED) && at == pressedAnswer;
      if (!at.empty() && (released || (ev.bstate & BUTTON1_CLICKED))) return at;
      continue;
    }
    if (t.intent != Intent::Key) continue;
    const std::string& k = t.key.vchar;
    if (question) {
      if (k == "y" || k == "Y" || k == host::vk::Return) return "Yes";
      if (k == "n" || k == "N" || k == host::vk::Escape) return "No";
    } else if (k == host::vk::Return || k == host::vk::Escape || k == host::vk::Space || k == "o" || k == "O") {
      return "OK";
    }
  }
  return question ? "No" : "OK";
}

bool TerminalDesktop::idle() {
  if (!session_) return false;
  bool tables = false;
  for (const host::Object* root : openForms(*session_)) tables = tables || showsTables(*root);
  if (!tables) return false;
  auto now = std::chrono::steady_clock::now();
  // A commit or a lock taken or let go shows at the next tick; once a
  // second anyway, for the marks of holders that died (which move no stamp).
  uint64_t stamp = session_->changeStamp(), locks = session_->lockStamp();
  if (stamp == seenStamp_ && locks == seenLocks_ && now - refreshedAt_ < std::chrono::seconds(1)) return false;
  seenStamp_ = stamp;
  seenLocks_ = locks;
  refreshedAt_ = now;
  refreshRecords(*session_);
  return true;
}

bool TerminalDesktop::nextInput(host::Input& input) {
  bool redraw = stale_;
  while (!quit_) {
    if (leaveSignal()) {  // as a quit key
      quit_ = true;
      return false;
    }
    if (redraw) draw(nullptr);
    redraw = true;
    wint_t wc = 0;
    int r = get_wch(&wc);
    if (r == ERR) {  // a tick without input: show what other users did
      redraw = idle();
      continue;
    }
    bool functionKey = r == KEY_CODE_YES;
    int code = static_cast<int>(wc);
    const char* name = functionKey ? keyname(code) : nullptr;
    TermInput t = fromTerminal(functionKey, code, name ? name : "");
    switch (t.intent) {
      case Intent::Quit:
        quit_ = true;
        return false;
      case Intent::Key:
        input = [key = t.key](host::Session& s) {
          refreshRecords(s);
          deliver(s, key);
        };
        stale_ = true;
        return true;
      case Intent::Mouse: {
        MEVENT ev;
        if (getmouse(&ev) != OK) continue;
        std::shared_ptr<host::Object> obj = hits_.at(ev.x, ev.y);
        auto now = MouseClicks::Clock::now();
        MouseClicks::Result click = MouseClicks::Result::None;
        if (ev.bstate & BUTTON1_PRESSED) clicks_.press(obj, now);
        if (ev.bstate & BUTTON1_RELEASED) click = clicks_.release(obj, now);
        if (ev.bstate & (BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) {  // where the terminal folds them itself
          clicks_.press(obj, now);
          click = clicks_.release(obj, now);
          if (ev.bstate & BUTTON1_DOUBLE_CLICKED) click = MouseClicks::Result::DoubleClick;
        }
        if (click == MouseClicks::Result::None || !obj) continue;
        bool twice = click == MouseClicks::Result::DoubleClick;
        input = [target = std::weak_ptr<host::Object>(obj), twice](host::Session& s) {
          auto o = target.lock();
          if (!o) return;
          refreshRecords(s);
          clickOn(s, *o, twice);
        };
        stale_ = true;
        return true;
      }
      case Intent::Resize:
      case Intent::None:
        continue;
    }
  }
  return false;
}

}  // namespace frontend
