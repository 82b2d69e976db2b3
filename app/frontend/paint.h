// Painting: the session's open forms, the status line, the help line and
// a modal box, drawn into the screen grid.
//
// Every form is drawn from its object tree alone, so that any form works in
// the front end: each object's class, rect (twips), properties and, for a
// table frame, its live records. The rules, object by object:
//
//   Scale       one cell is 122 twips wide and 240 twips high, so the tab-stop
//               page (14610 x 9030 twips) takes 120 x 38 cells and fits a
//               120 x 40 terminal with the status and help lines below it.
//               An edge at t twips lies on cell round(t / scale).
//   Page        filled with its colour.
//   Box         a rounded light box on its edges (or its frame style, if it
//               has one); filled only when a colour was set on it.
//   Table frame filled with its colour; its live records stand one under the
//               other from the first record's offset, each as high as the
//               design record (at least one row), so every row has the same
//               height on screen.
//   Record      filled with its own colour (White, Gray): the record colour.
//   Field       its value on its first row, from its left edge (a field of
//               three rows or more: its rows inside the box, wrapped). A
//               translucent field shows its container's colour (the
//               record's), an opaque one its own colour. The frame stands on
//               the columns just outside the field and on its last row (a
//               field of three rows or more gets the full box):
//                 Inside3DFrame  double lines  ║Acme Holdings║ ╚═════╝
//                 Outside3DFrame light lines   │Acme Holdings│ └─────┘
//                 NoFrame        nothing
//   Radio field one line per button at the button's row: "(•) Index" for
//               the button whose value the field holds, "( ) Name" for the
//               others.
//   Check box   "[x] text" / "[ ] text".
//   Button      "[ text ]" centred in its rect.
//   Text        its lines from its top-left corner. A text one row high runs
//               on to the right up to its container's edge; a taller text
//               wraps at its own width. Either continues downward while it
//               has lines, down to its container's bottom.
//   Focus       the focused field's text is bold and the cursor stands in it.
//   List border a table frame (a list) has a light line on the cells just
//               outside it, drawn before the other contents of its container
//               and only on cells that hold nothing, so that a heading
//               written over it and the lines of a box around it stay. On
//               the border: ◀ at the right of the current record's row
//               (every table frame shows its current record, a new one not
//               yet posted too), ■ (red) at the left of a record that
//               another user holds, ▲ / ▼ in the right corners when the
//               list's range holds records before its first row / after its
//               last row, and then which records it shows on its bottom
//               line (" 1–5 of 12 ").
//   Input       a field outside lists that the user types into (not
//               read-only, a tab stop, neither radio buttons nor a check
//               box) with no frame style of its own gets the same light
//               border, so that it shows as a place to type in.
//
// Forms are windows: the first open form fills the screen from the top-left
// corner; a later form smaller than the screen (a dialog) is drawn centred in
// a heavy box with its title, over the forms opened before it. The active
// form is drawn last.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frontend/screen.h"
#include "host/ui/desktop.h"
#include "host/ui/object.h"
#include "host/ui/session.h"

namespace frontend {

inline constexpr int TwipsPerColumn = 122;
inline constexpr int TwipsPerRow = 240;

// HitMap: where each object was drawn, for mouse clicks. Later entries lie
// on top of earlier ones.
class HitMap {
 public:
  void clear() {
    hits_.clear();
    answers_.clear();
  }
  void add(const CellRect& cells, const host::Object& obj);
  // at: the object drawn topmost at (x, y); null when none (or it is gone).
  std::shared_ptr<host::Object> at(int x, int y) const;
  // rectOf: where `obj` was drawn last; empty when it was not drawn.
  CellRect rectOf(const host::Object& obj) const;
  // The answers of a modal box ("OK", "Yes", "No") where they were drawn.
  void addAnswer(const CellRect& cells, std::string answer);
  // answerAt: the answer drawn at (x, y); "" when none.
  std::string answerAt(int x, int y) const;

 private:
  std::vector<std::pair<CellRect, std::string>> answers_;
  struct Hit {
    CellRect cells;
    std::weak_ptr<host::Object> object;
  };
  std::vector<Hit> hits_;
};

// paintForm: draws the shown page of the form whose form object is `root`
// with the page's top-left corner on cell (x, y), clipped to `clip`. Records
// every object drawn in `hits` when it is given. Returns the cells the page
// covers. Places the screen cursor in the focused field when the form holds
// the session's focus.
CellRect paintForm(Screen& screen, host::Session& session, const host::Object& root, int x, int y,
                   const CellRect& clip, HitMap* hits);

// viewOf: the part of the form (its cells from (0, 0)) that a screen area
// of `desk`'s size shows: all of it when it fits; otherwise a part that
// holds the focused object, starting at the form's top-left corner while
// the focus is within reach of it and moved on just far enough when it is
// not. paintScreen draws the first form so, and says on the status line how
// large the form is ("Form 118×38, part shown").
CellRect viewOf(host::Session& session, const host::Object& root, const CellRect& desk);

// formCells: the cells a form's shown page covers at the scale, from (0, 0).
CellRect formCells(host::Session& session, const host::Object& root);

// paintScreen: the whole screen: every open form of the session (see the
// note above), the status line (`status`; at its right the lock note, the
// record counter, the active form's title and mode) on the second row from
// the bottom, the help line on the bottom row, and `box` on top when one is
// shown.
void paintScreen(Screen& screen, host::Session& session, const std::string& status, const host::Box* box,
                 HitMap* hits);

// paintBox: a modal box centred on the screen above the status line: its
// title in the top edge, its text wrapped, and its answers ("[ OK ]", or
// "[ Yes ]  [ No ]" for a question), recorded in `hits` when it is given.
void paintBox(Screen& screen, const host::Box& box, HitMap* hits = nullptr);

// statusNote: what the status line tells at its right about the record the
// focus stands on, before the form's title and mode: "Locked by ann" (or
// "Locked by another user" where the engine cannot tell who) when another
// user holds it; "" otherwise.
std::string statusNote(host::Session& session);

// helpLine: the keys that mean something in what is in front (a dialog:
// Enter OK, Esc Cancel; F9 only where a field can be edited; the list keys
// only where there is a list), as the help line lists them in `width`
// characters: the least needed go first when it is short of room; F1 and
// the quit key always stay.
std::string helpLine(host::Session& session, int width);
// keysHelp: the same keys with a sentence each, one a line: what F1 shows.
std::string keysHelp(host::Session& session);
// recordCounter: "Record 3 of 12" for the table frame that holds the focus
// (its records counted by the store); "" when the focus is in none.
std::string recordCounter(host::Session& session);

// wrapText: `text` broken into lines at '\n' and, where a line is longer
// than `width` characters, between words (a word longer than the width is
// cut). Empty lines are kept.
std::vector<std::string> wrapText(const std::string& text, int width);

}  // namespace frontend
