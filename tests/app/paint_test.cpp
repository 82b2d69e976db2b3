// Painting: forms drawn from their object trees into the screen grid,
// compared with golden texts and background maps.
#include <gtest/gtest.h>

#include "app/forms/designs.h"
#include "app/forms/forms.h"
#include "app/frontend/formview.h"
#include "app/frontend/paint.h"
#include "tests/app/fixture.h"

namespace apptest {
namespace {

using frontend::CellRect;

// Drives the small form of three unbound records. Cell positions in these tests follow from its
// layout: the first record is on row 2, each record takes two rows, Name starts at column 3 and
// City at column 20.
class PaintPeople : public FrontFixture {
 protected:
  // The returned handle is dropped, yet the form stays open as the session's active form, which is
  // where object() and shot() find it.
  void SetUp() override { openPeople(); }
  // `row` counts records from 1. EXPECT_NE is used since an ASSERT macro cannot return from a
  // function with a result; on a missing object the failure is recorded and an empty handle goes
  // back.
  host::UIObject handle(const std::string& name, int row = 0) {
    host::Object* o = object(name, row);
    EXPECT_NE(o, nullptr) << name;
    return o ? host::UIObject(session, o->shared_from_this()) : host::UIObject();
  }
  // Two columns and two rows more than the 60 x 10 page: the columns show what lies beyond the
  // page, the rows hold the status and help lines.
  frontend::Screen shot() { return screen(62, 12); }
};

// Rows are compared without their trailing blanks, so a blank row is "". Button captions are
// centred in their width: ASK is 10 cells wide from column 36 and "[ Ask ]" takes 7, so it starts
// one cell in, at column 37.
TEST_F(PaintPeople, GoldenScreenAtOpening) {
  const std::string kScreen = rows({
      "  People",
      " ╭──────────────────────────────╮   (•) One",
      " │ Ann              Oslo        ◀   ( ) Two",
      " │                              │",
      " │ Ann              Oslo        │",
      " │                              │    [ Ask ]",
      " │ Ann              Oslo        │",
      " │                              │    [ Dialog ]",
      " ╰──────────────────────────────╯",
      "",
      // A form without tables has no mode to show.
      "                                        Record 1 of 3  People",
      " Tab/Shift+Tab field  F1 keys  F10/Ctrl+Q quit",
  });
  // One letter stands for each cell's background: l for the light grey page, W for white, k for
  // the two columns beyond the page and b for the status line. Unlike the text, every row here has
  // its full 62 letters. The white block at column 36 is PICK, 15 cells by 3 rows, the third row
  // lying below its two buttons.
  const std::string kColours = rows({
      "llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllkk",
      "llllllllllllllllllllllllllllllllllllWWWWWWWWWWWWWWWlllllllllkk",
      "llWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWllllWWWWWWWWWWWWWWWlllllllllkk",
      "llWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWllllWWWWWWWWWWWWWWWlllllllllkk",
      "llWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWllllllllllllllllllllllllllllkk",
      "llWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWllllllllllllllllllllllllllllkk",
      "llWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWllllllllllllllllllllllllllllkk",
      "llWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWllllllllllllllllllllllllllllkk",
      "llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllkk",
      "llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllkk",
      "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
      "llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll",
  });

  frontend::Screen s = shot();
  EXPECT_EQ(s.text(), kScreen);
  EXPECT_EQ(s.backgrounds(s.bounds()), kColours);
}

TEST_F(PaintPeople, FrameStylesAndTranslucency) {
  // Row 1: an opaque Name with the edit-mode frame in a grey record; row 2:
  // a translucent City with the view-mode frame, showing its record's grey.
  handle("Name", 1).set("frame.style", host::Inside3DFrame);
  // Each call changes the object of one shown record only, so Name in record 2 stays translucent
  // and record 3 stays white.
  handle("Name", 1).set("translucent", false);
  handle("City", 2).set("frame.style", host::Outside3DFrame);
  handle("City", 2).set("translucent", true);
  handle("#RECORD5", 1).set("color", host::Gray);
  handle("#RECORD5", 2).set("color", host::Gray);
  frontend::Screen s = shot();
  // Rows 2 to 6: records 1 and 2 whole and the first row of record 3, as a control that the
  // changes did not spread.
  CellRect frame{2, 2, 30, 5};
  // The frame's sides stand outside the field and its bottom on the field's last row. Name covers
  // columns 3 to 17, so its double lines are at 2 and 18; City covers 20 to 29, so its single
  // lines are at 19 and 30. No top line is drawn, as the value is on the first row.
  EXPECT_EQ(s.text(frame), rows({
                               "║Ann            ║ Oslo",
                               "╚═══════════════╝",
                               " Ann             │Oslo      │",
                               "                 └──────────┘",
                               " Ann              Oslo",
                           }));
  // The opaque Name is white on its text row only; the row with its bottom line shows the record's
  // grey. City in record 1 was not changed and stays white on both rows, while in record 2 nothing
  // covers the grey.
  EXPECT_EQ(s.backgrounds(frame), rows({
                                      "gWWWWWWWWWWWWWWWggWWWWWWWWWWgg",
                                      "ggggggggggggggggggWWWWWWWWWWgg",
                                      "gggggggggggggggggggggggggggggg",
                                      "gggggggggggggggggggggggggggggg",
                                      "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                  }));
}

TEST_F(PaintPeople, RadioMarksFollowTheValue) {
  // The script picks by the button's value, and the mark moves because the field's value now
  // equals that of the second button.
  run("pick PICK Two\n");
  frontend::Screen s = shot();
  EXPECT_EQ(s.text(CellRect{36, 1, 10, 2}), rows({"( ) One", "(•) Two"}));
  // The field holds the focus: the cursor stands in the chosen mark.
  EXPECT_EQ(s.cursorX, 37);
  // The mark "(•)" starts at column 36, so its dot is at 37; the second button is one row below
  // PICK's top row 1.
  EXPECT_EQ(s.cursorY, 2);
}

TEST_F(PaintPeople, TheFocusedFieldIsBoldWithTheCursorInIt) {
  run("click City 2\n");
  frontend::Screen s = shot();
  // Record 2 starts on row 2 + 2 = 4. The same field of record 1, on row 2, must stay plain: bold
  // marks the one focused object, not the whole column.
  EXPECT_TRUE(s.at(20, 4).style.bold);
  EXPECT_FALSE(s.at(20, 2).style.bold);
  EXPECT_EQ(std::make_pair(s.cursorX, s.cursorY), std::make_pair(20, 4));
  // In edit mode the cursor stands after the value, where typing goes.
  run("key F9\ntype x\n");
  // A Screen is a picture of the moment it was painted, so it has to be taken again after the
  // script.
  s = shot();
  EXPECT_EQ(s.text(CellRect{20, 4, 10, 1}), "Oslox");
  // "Oslox" is five cells long from column 20, which puts the cursor at 25.
  EXPECT_EQ(std::make_pair(s.cursorX, s.cursorY), std::make_pair(25, 4));
}

// The dialog's field ANSWER is an input: it stands in a light border.
TEST_F(PaintPeople, ADialogIsAWindowOverTheFormsBeforeIt) {
  // The 30 x 6 page gets a border, 32 x 8 in all, and is centred above the two bottom lines: (62 -
  // 32) / 2 = column 15 and (10 - 8) / 2 = row 1. The form opened in SetUp stays painted around
  // it.
  openForm(":WORK:ask");
  frontend::Screen s = shot();
  EXPECT_EQ(s.text(CellRect{0, 1, 62, 9}), rows({
                                               " ╭─────────────┏━━━━━━━━━━━━ Ask ━━━━━━━━━━━━━┓",
                                               " │ Ann         ┃ ┌────────────────────┐       ┃",
                                               " │             ┃ │                    │       ┃",
                                               " │ Ann         ┃ └────────────────────┘       ┃",
                                               " │             ┃                              ┃",
                                               " │ Ann         ┃   [ Done ]                   ┃",
                                               " │             ┃                              ┃",
                                               " ╰─────────────┗━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┛",
                                               "",
                                           }));
  // The status line names the active form; a dialog without tables shows
  // no mode, though the user types in it.
  EXPECT_EQ(s.text(CellRect{52, 10, 10, 1}), "      Ask");
}

// A cell gives the innermost object that takes a click, which is not always the innermost one
// drawn: column 40 of row 2 shows the label #TEXT10, but the hit is its button. Cell (2, 5) lies
// left of Name, so only the record is there.
TEST_F(PaintPeople, TheHitMapGivesTheObjectUnderACell) {
  frontend::Screen s(62, 12);
  frontend::HitMap hits;
  // The map is filled by the same painting that draws the screen, so it describes exactly this
  // picture; a form moved or opened later needs a new one.
  frontend::paintScreen(s, session, "", nullptr, &hits);
  // The map's pointer is compared with the object itself, not its name, because the three City
  // objects share one name.
  EXPECT_EQ(hits.at(20, 4).get(), object("City", 2));
  EXPECT_EQ(hits.at(3, 6).get(), object("Name", 3));
  EXPECT_EQ(hits.at(2, 5).get(), object("#RECORD5", 2));
  EXPECT_EQ(hits.at(40, 2).get(), object("#BUTTON9"));
  EXPECT_EQ(hits.at(38, 5).get(), object("ASK"));
  EXPECT_EQ(hits.at(50, 9).get(), object("#PAGE2"));
  EXPECT_EQ(hits.at(61, 3), nullptr);   // beyond the page
  EXPECT_EQ(hits.at(10, 11), nullptr);  // the help line
}

// paintBox needs no session or form, only a grid. The text wraps at a word after 41 cells; with a
// blank and a border on either side the box is 45 wide and starts at (50 - 45) / 2 = column 2. It
// is six rows high and centred in the ten rows above the bottom two, hence row 2. When the title
// cannot be centred evenly, the odd cell goes to its right: 17 dashes before it, 18 after.
TEST(PaintBox, AQuestionWithItsTitleTextAndAnswers) {
  frontend::Screen s(50, 12);
  frontend::paintBox(s, host::Box{host::BoxKind::Question, "Delete", "Delete the link between this deal and the investor?"});
  EXPECT_EQ(s.text(), rows({
                          "",
                          "",
                          "  ┏━━━━━━━━━━━━━━━━━ Delete ━━━━━━━━━━━━━━━━━━┓",
                          "  ┃ Delete the link between this deal and the ┃",
                          "  ┃ investor?                                 ┃",
                          "  ┃                                           ┃",
                          "  ┃              [ Yes ]  [ No ]              ┃",
                          "  ┗━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┛",
                          "",
                          "",
                          "",
                          "",
                      }));
}

TEST(PaintBox, AnInformationBoxHasOneAnswer) {
  frontend::Screen s(50, 12);
  frontend::paintBox(s, host::Box{host::BoxKind::Info, "Note", "Done."});
  // The box is 26 cells wide though "Done." has five: a short text does not shrink it to fit. At
  // five rows it starts at row 2 as well, since (10 - 5) / 2 rounds down.
  EXPECT_EQ(s.text(CellRect{0, 2, 50, 5}), rows({
                                               "            ┏━━━━━━━━━ Note ━━━━━━━━━┓",
                                               "            ┃ Done.                  ┃",
                                               "            ┃                        ┃",
                                               "            ┃         [ OK ]         ┃",
                                               "            ┗━━━━━━━━━━━━━━━━━━━━━━━━┛",
                                           }));
  // Column 13 is the blank between the border and the text, so this checks that the inside is
  // filled and not just the cells with letters.
  EXPECT_EQ(s.at(13, 3).style.bg, frontend::Colour::White);
}

// These tests use the default screen of 120 x 40. Master records take two rows from row 6, detail
// records three rows from row 11.
class PaintTabswitch : public FrontFixture {
 protected:
  void SetUp() override { openTabswitch(); }
};

TEST_F(PaintTabswitch, GoldenScreenAtOpening) {
  // The master list shows 4 of its 12 records, so its bottom border carries the range and an
  // arrow. The detail list shows no range, as its four records fit. The long notes are the form's
  // own text and have to match it letter for letter.
  const std::string kOpening = rows({
      "",
      "",
      "",
      "",
      "                                                                           Set tabstop     (•) Index",
      "   ╭─Master Table───────────────────────────────────────────╮              True",
      "   │ Acme Holdings Recapitalisation    ◀                    │              On:             ( ) Name",
      "   │                                   │                    │",
      "   │ Bayside Marina Development        │                    │",
      "   │                                   │                    │    ╭────────────────────────────────────────────────╮",
      "   │ Cedar Ridge Apartments            │                    │    │┌─Detail Table (1:M)────────────────────────────│",
      "   │                                   │                    │    ││ ATLAS0MUT000013  Atlas Mutual                 ◀",
      "   │ Delta Freight Logistics           │                    │    ││                                               │",
      "   │                                   │                    │    ││                                               │",
      "   │                                   │                    │    ││ NORTHWCAP000001  Northwind Capital Part       │",
      "   │                                   │                    │    ││                                               │",
      "   │                                   │                    │    ││                                               │",
      "   │                                   │                    │    ││ QUARRYLAN000004  Quarry Lane Ventures         │",
      "   ╰─────────────────────── 1–4 of 12 ─▼────────────────────╯    ││                                               │",
      "                                                                 ││                                               │",
      "                                                                 ││ UNION0SQU000008  Union Square Investors       │",
      "     The techique: set the tabstop true or false for all live    ││                                               │",
      "     records on the tableframe                                   ││                                               │",
      "                                                                 ││                                               │",
      "     Both the arrive() on the Master table's record and the      ││                                               │",
      "     newValue() on the radio buttons field must post an          ││                                               │",
      "     action to the Detail table. This action causes each live    ││                                               │",
      "     record object in the tableframe to be \"touched\", thus       ││                                               │",
      "     setting off each record object's arrive() method. The       ││                                               │",
      "     arrive method performs the setting of True and False,       ││                                               │",
      "     this accomodating the addition of new records.              ││                                               │",
      "                                                                 ││                                               │",
      "     On a multiuser system, the postAction() should also be      ││                                               │",
      "     called by any DataRefresh or DataRefreshOutside actions.    ╰────────────────────────────────────────────────╯",
      "                                                                 Look especially at the action() method on the detail",
      "     Note: this works as set shown only on detail tables         tableframe.",
      "     where the Header object",
      "     has been detached.",
      "                                                                                                       Tab Switch  View",
      " Tab/Shift+Tab field  ↑↓ PgUp PgDn Home End record  F6 next list  Space/Enter pick  F9 edit  F1 keys  F10/Ctrl+Q quit",
  });
  EXPECT_EQ(screen().text(), kOpening);
}

// Selecting record 2 has to do two things at once: draw the single-line frame around its name and
// turn the record grey. Record 1, current when the form opened, must be white again.
TEST_F(PaintTabswitch, TheCurrentMasterRowInViewMode) {
  run("click Dealname 2\n");
  frontend::Screen s = screen();
  // Columns 3 to 38 and rows 6 to 9, which is the list's left border, records 1 and 2, and one
  // white cell to the right of the grey. That last cell shows where the grey ends, at column 37.
  CellRect rowsOfDeals{3, 6, 36, 4};
  EXPECT_EQ(s.text(rowsOfDeals), rows({
                                     "│ Acme Holdings Recapitalisation",
                                     "│",
                                     "││Bayside Marina Development      │",
                                     "│└────────────────────────────────┘",
                                 }));
  EXPECT_EQ(s.backgrounds(rowsOfDeals), rows({
                                            "lWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                            "lWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                            "lggggggggggggggggggggggggggggggggggW",
                                            "lggggggggggggggggggggggggggggggggggW",
                                        }));
}

TEST_F(PaintTabswitch, EditModeOnADetailRowAndTheMarkedMasterRow) {
  // The order of the script counts: the master row is chosen first, which fills the detail list
  // with that deal's investors (BEACONHIL and DRIFTWANG instead of ATLAS and NORTHWCAP); then F9
  // turns editing on and the click moves the focus into the second detail record.
  run("click Dealname 2\nkey F9\nclick Investor 2\n");
  frontend::Screen s = screen();
  CellRect detail{67, 11, 47, 6};
  // Six rows hold two detail records of three rows each, so Investor 2 is on row 11 + 3 = 14. Its
  // double frame is the edit-mode one; in view mode the focused name has a single line.
  EXPECT_EQ(s.text(detail), rows({
                                " BEACONHIL000014  Beacon Hill Trust",
                                "",
                                "",
                                " DRIFTWANG000016 ║Driftwood Angels      ║",
                                "                 ╚══════════════════════╝",
                                "",
                            }));
  // The detail row is grey behind its translucent key; the name, opaque in
  // edit mode, keeps its own white.
  EXPECT_EQ(s.backgrounds(CellRect{67, 14, 47, 1}), "ggggggggggggggggggWWWWWWWWWWWWWWWWWWWWWWggggggW");
  // The master row stays marked grey while the focus is in the detail.
  EXPECT_EQ(s.backgrounds(CellRect{4, 8, 34, 1}), std::string(34, 'g'));
  // The status line ends at column 118, one cell short of the edge, and now says Edit where the
  // opening screen says View.
  EXPECT_EQ(s.text(CellRect{103, 38, 17, 1}), "Tab Switch  Edit");
}

// The deals form's lists: each shows its current record (◀ on its right
// border), a new record too before it holds anything, and a list that holds
// more records than it shows says which it shows, on its bottom border.
class PaintDeals : public FrontFixture {
 protected:
  // The base fixture registers the tab-stop form and the two small ones, not the deals form, so
  // registerAppForms has to run before the form can be opened.
  void SetUp() override {
    appforms::registerAppForms(host);
    openForm(appforms::DealsFormPath);
  }
  // The deals list with its border: rows 2 to 13, columns 1 to 71.
  std::string deals() { return screen().text(CellRect{1, 2, 71, 12}); }
};

TEST_F(PaintDeals, EveryListShowsItsCurrentRecordAndWhichRecordsItShows) {
  // Five records of two rows fill the list, so it says 1–5 of 12. The arrow takes the place of the
  // bottom right corner and points to the records below; the top corner is plain because nothing
  // lies above.
  const std::string kOpening = rows({
      "┌─Deal Index─────────────Dealname─────────────────────────────────────┐",
      "│ ACME00HOL000042        Acme Holdings Recapitalisation               ◀",
      "│                                                                     │",
      "│ BAYSIDMAR000043        Bayside Marina Development                   │",
      "│                                                                     │",
      "│ CEDAR0RID000044        Cedar Ridge Apartments                       │",
      "│                                                                     │",
      "│ DELTA0FRE000045        Delta Freight Logistics                      │",
      "│                                                                     │",
      "│ EVERGRSOL000046        Evergreen Solar Farm                         │",
      "│                                                                     │",
      "└───────────────────────────────────────────────────────── 1–5 of 12 ─▼",
  });
  EXPECT_EQ(deals(), kOpening);
  // The investors list shows its current record as well.
  EXPECT_EQ(screen().text(CellRect{1, 24, 116, 1}),
            "│ ATLAS0MUT000013           Lead                 Atlas Mutual                                                      ◀");

  // End makes the last record current and scrolls the list to its last five: 12 - 5 + 1 = 8, hence
  // 8–12.
  run("key End\n");
  std::string last = deals();
  // Up to the first line break is the top border, where the arrow has taken the corner because
  // records now lie above.
  EXPECT_EQ(last.substr(0, last.find('\n')), "┌─Deal Index─────────────Dealname─────────────────────────────────────▲");
  // After the last line break is the bottom border; its corner is plain again, as there is nothing
  // further down.
  EXPECT_EQ(last.substr(last.rfind('\n') + 1),
            "└──────────────────────────────────────────────────────── 8–12 of 12 ─┘");
  EXPECT_NE(last.find("Lakeshore Retail Center                      ◀"), std::string::npos) << last;

  // A new record is the current one while it is still blank.
  run("click EDIT_BUTTON\nclick Dealname\nkey Insert\n");
  std::string adding = deals();
  // The line breaks at both ends make the search match a whole row: a border, only blanks, then
  // the mark. A row with any text in it would not pass.
  EXPECT_NE(adding.find("\n│                                                                     ◀\n"), std::string::npos)
      << adding;
  // The mark must have moved, not been doubled: the record that was current before the insert no
  // longer carries it.
  EXPECT_EQ(adding.find("Lakeshore Retail Center                      ◀"), std::string::npos) << adding;
}

// Fields that take typing outside lists (the New Deal dialog's title) stand
// in a light border; read-only ones (the deal's notes) do not.
TEST_F(PaintDeals, InputFieldsShowAsPlacesToTypeIn) {
  auto d = run("click EDIT_BUTTON\nclick NEW_DEAL\ntype Nordic\nscreen\n");
  // Only the `screen` command prints, so one line is expected; without it d[0] below would reach
  // past the end.
  ASSERT_EQ(d.size(), 1u);
  const auto& shown = d[0]["screen"];
  // The row is searched for, so the test does not depend on where the dialog puts its field. The
  // typed text must follow a border directly, which tells the field from the same word elsewhere.
  size_t at = 0;
  while (at < shown.size() && shown[at].get<std::string>().find("│Nordic") == std::string::npos) ++at;
  // Covers both bad ends: when nothing was found `at` equals the size, and a match on the first or
  // last row lacks a neighbour. `at` is unsigned, so at - 1 from zero would wrap to a huge index.
  ASSERT_TRUE(at > 0 && at + 1 < shown.size()) << shown;
  std::vector<std::string> dialog;
  // The border rows above and below are taken with the field. Each row becomes characters before
  // it is cut, because a box-drawing letter is three bytes in UTF-8 and a byte offset would split
  // it; 56 characters from column 32 span the dialog from border to border.
  for (size_t y = at - 1; y <= at + 1; ++y)
    dialog.push_back(frontend::utf8Text(frontend::utf8Chars(shown[y].get<std::string>()).substr(32, 56)));
  EXPECT_EQ(rows(dialog), rows({
                              "┃ ┌──────────────────────────────────────────────────┐ ┃",
                              "┃ │Nordic                                            │ ┃",
                              "┃ └──────────────────────────────────────────────────┘ ┃",
                          }));
  run("key Escape\n");
  // The blank row between the label and the notes is the proof: a field that takes typing would
  // have the top of its border there.
  EXPECT_EQ(screen().text(CellRect{1, 14, 40, 4}), rows({" Notes", "", " Lead: Northwind.", " Closing expected in the second quarter."}));
}

}  // namespace
}  // namespace apptest
