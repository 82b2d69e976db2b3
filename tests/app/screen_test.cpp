// The screen grid: writing, clipping, frames, text and background maps,
// and the wrapping of texts.
#include <gtest/gtest.h>

#include "app/frontend/paint.h"
#include "app/frontend/screen.h"
#include "tests/app/fixture.h"

namespace apptest {
namespace {

using frontend::CellRect;
using frontend::Colour;
using frontend::Line;
using frontend::Screen;
using frontend::Style;

// Draws into small Screen grids held in memory and compares what text(), at() or backgrounds()
// reads back with the expected cells, so no terminal is involved. The last two tests check colour
// names and text wrapping, which need no grid. This style serves wherever the colours do not
// matter; in the background test its white shows as "W".
const Style kInk{Colour::Black, Colour::White, false, false};

TEST(ScreenPut, ClipsToTheRectAndTheScreen) {
  Screen s(8, 2);
  // Columns 5 to 7 take "abc" and the rest falls off the screen, but the result still counts all
  // six characters.
  EXPECT_EQ(s.put(5, 0, "abcdef", kInk), 6);  // counts what the text holds
  // The text starts at column -2, so "z" lands on column 0, the only cell of the clip; "w" would
  // fit the screen but lies outside that clip.
  s.put(-2, 1, "xyzw", kInk, CellRect{0, 1, 1, 1});
  EXPECT_EQ(s.text(), "     abc\nz");
}

TEST(ScreenPut, OneCellPerCharacterAndNoControlCharacters) {
  Screen s(10, 1);
  s.put(0, 0, "(\u2022) \u00e9\ta", kInk);
  // The tab takes one cell as a space, and each character of several UTF-8 bytes also takes one
  // cell, which puts the accented letter in column 4.
  EXPECT_EQ(s.text(), "(\u2022) \u00e9 a");
  EXPECT_EQ(s.at(4, 0).ch, U'\u00e9');
}

TEST(ScreenText, TrimsEachRowAndReadsAnArea) {
  Screen s(6, 3);
  s.put(1, 1, "ab", kInk);
  s.put(4, 2, "c", kInk);
  EXPECT_EQ(s.text(), "\n ab\n    c");
  // The area covers columns 1 to 3 of rows 1 and 2. The "c" in column 4 is outside it, so its row
  // is empty but still counts as a line.
  EXPECT_EQ(s.text(CellRect{1, 1, 3, 2}), "ab\n");
}

TEST(ScreenBackgrounds, OneLetterPerCellColour) {
  Screen s(4, 2, Style{Colour::Black, Colour::LightGray, false, false});
  s.fill(CellRect{1, 0, 2, 2}, Style{Colour::Black, Colour::Gray, false, false});
  // The area reaches beyond the 4 by 2 grid; only the cell in the last column of row 1 exists and
  // turns white.
  s.fill(CellRect{3, 1, 5, 5}, kInk);
  EXPECT_EQ(s.backgrounds(s.bounds()), "lggl\nlggW");
}

struct FrameCase {
  Line line;
  int h;
  std::vector<std::string> expected;
};

TEST(ScreenFrame, EachLineStyleAtEachHeight) {
  // Height decides which parts are drawn: one row gets only the sides, two rows the sides and the
  // bottom line, and three the top line as well.
  const FrameCase cases[] = {
      {Line::Light, 1, {"│  │"}},
      {Line::Light, 2, {"│  │", "└──┘"}},
      {Line::Light, 3, {"┌──┐", "│  │", "└──┘"}},
      {Line::Double, 2, {"║  ║", "╚══╝"}},
      {Line::Double, 3, {"╔══╗", "║  ║", "╚══╝"}},
      {Line::Rounded, 3, {"╭──╮", "│  │", "╰──╯"}},
      {Line::Heavy, 3, {"┏━━┓", "┃  ┃", "┗━━┛"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    Screen s(4, c.h);
    s.frame(CellRect{0, 0, 4, c.h}, c.line, kInk, s.bounds());
    std::vector<std::string> padded;
    for (auto& l : c.expected) padded.push_back(l);
    EXPECT_EQ(s.text(), rows(padded));
  }
}

TEST(ScreenFrame, LeavesCellsOutsideTheClipAlone) {
  Screen s(6, 2);
  s.put(0, 0, "xxxxxx", kInk);
  // The sides at columns 0 and 5 lie outside the clip, and a frame two rows high has no top line,
  // so only four cells of the bottom line appear.
  s.frame(CellRect{0, 0, 6, 2}, Line::Double, kInk, CellRect{1, 0, 4, 2});
  EXPECT_EQ(s.text(), rows({"xxxxxx", " ════"}));
}

TEST(Colours, NamesMatchWithoutRegardToCase) {
  EXPECT_EQ(frontend::colourByName("White"), Colour::White);
  EXPECT_EQ(frontend::colourByName("gray"), Colour::Gray);
  EXPECT_EQ(frontend::colourByName("LIGHTGRAY"), Colour::LightGray);
  EXPECT_EQ(frontend::colourByName("Mauve"), std::nullopt);
  EXPECT_EQ(frontend::colourByName(""), std::nullopt);
}

struct WrapCase {
  const char* text;
  int width;
  std::vector<std::string> lines;
};

TEST(WrapText, BreaksBetweenWordsAndKeepsLineBreaks) {
  // The width is inclusive: "Set tabstop" has exactly 11 characters and stays whole. A word longer
  // than the width is cut into pieces, and an empty text still gives one empty line.
  const WrapCase cases[] = {
      {"Master Table", 20, {"Master Table"}},
      {"Set tabstop True\nOn:", 11, {"Set tabstop", "True", "On:"}},
      {"one two three", 7, {"one two", "three"}},
      {"a\n\nb", 5, {"a", "", "b"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"", 5, {""}},
      {"end\r\nnext", 10, {"end", "next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(frontend::wrapText(c.text, c.width), c.lines);
  }
}

}  // namespace
}  // namespace apptest
