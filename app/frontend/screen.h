// The screen grid: what the terminal shows, held in memory as character
// cells with colours and attributes.
//
// Everything the front end shows is drawn into a `Screen` first: the form
// (paint.h), the status and help lines and the modal boxes. Tests compare the
// grid's text (and its background map) with golden strings; the terminal
// (terminal.h) only copies the grid to ncurses. A `Screen` is a plain value:
// it owns its cells and nothing else. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frontend {

// Colours a form can name in its `color` and `font.color` properties.
enum class Colour : uint8_t { Black, White, LightGray, Gray, DarkGray, Red, Green, Blue, Yellow, Cyan, Magenta };

// colourByName: the colour a property value names ("White", "Gray",
// "LightGray", ...), matched without regard to case; nullopt when the name is
// not one of them.
std::optional<Colour> colourByName(std::string_view name);
const char* colourName(Colour c);
// colourLetter: one letter per colour for background maps: W White,
// l LightGray, g Gray, d DarkGray, k Black, r Red, G Green, b Blue, y Yellow,
// c Cyan, m Magenta.
char colourLetter(Colour c);

struct Style {
  Colour fg = Colour::Black;
  Colour bg = Colour::White;
  bool bold = false;
  bool reverse = false;
  friend bool operator==(const Style&, const Style&) = default;
};

struct Cell {
  char32_t ch = U' ';
  Style style;
};

// A rectangle of cells: column x, row y, w columns, h rows.
struct CellRect {
  int x = 0, y = 0, w = 0, h = 0;
  int right() const { return x + w; }   // one past the last column
  int bottom() const { return y + h; }  // one past the last row
  bool empty() const { return w <= 0 || h <= 0; }
  bool contains(int cx, int cy) const { return cx >= x && cx < right() && cy >= y && cy < bottom(); }
  // intersect: the cells in both rectangles (empty when none).
  CellRect intersect(const CellRect& o) const;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

// Line styles for frames and boxes.
//   Light   ┌─┐│└┘   Outside3DFrame
//   Double  ╔═╗║╚╝   Inside3DFrame
//   Rounded ╭─╮│╰╯   boxes of a form
//   Heavy   ┏━┓┃┗┛   modal message boxes
enum class Line { Light, Double, Rounded, Heavy };

// utf8Chars: the characters of a UTF-8 text (each ill-formed piece becomes
// U+FFFD, host/core/utf8.h); utf8Text: the UTF-8 form of characters.
std::u32string utf8Chars(std::string_view text);
std::string utf8Text(std::u32string_view chars);

class Screen {
 public:
  Screen(int cols, int rows, Style fill = {});

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  CellRect bounds() const { return {0, 0, cols_, rows_}; }
  // at: the cell at (x, y). REQUIRES: the cell lies on the screen.
  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y * cols_ + x)]; }

  // put: writes `text` from (x, y) to the right, one character per cell,
  // clipped to `clip` (and the screen); control characters become spaces.
  // Returns the number of characters that the text holds (written or not).
  int put(int x, int y, std::string_view text, Style style, const CellRect& clip);
  int put(int x, int y, std::string_view text, Style style) { return put(x, y, text, style, bounds()); }
  // putChar: one character, when (x, y) lies within `clip` and the screen.
  void putChar(int x, int y, char32_t ch, Style style, const CellRect& clip);
  // fill: every cell of `r` becomes a space in `style`.
  void fill(const CellRect& r, Style style);
  // frame: the lines of `line` on the edges of `r` (see paint.h for how
  // fields use it), each cell clipped to `clip`. Rectangles narrower or lower
  // than two cells get the parts that fit: one row gives the two sides, two
  // rows the sides and the bottom.
  // With `blankOnly`, cells that hold anything but a space keep it (a list's
  // border drawn around a table frame leaves the lines and texts there).
  void frame(const CellRect& r, Line line, Style style, const CellRect& clip, bool blankOnly = false);

  // text: the characters row by row, each row without its trailing spaces,
  // rows joined by '\n' (no '\n' after the last).
  std::string text() const;
  // text: the same for the cells of `r` only.
  std::string text(const CellRect& r) const;
  // backgrounds: the background colour of each cell as its letter
  // (colourLetter), rows joined by '\n'.
  std::string backgrounds(const CellRect& r) const;

  // The terminal cursor: where typing goes; x < 0 when it is hidden.
  int cursorX = -1;
  int cursorY = -1;

 private:
  Cell* cell(int x, int y) { return &cells_[static_cast<size_t>(y * cols_ + x)]; }
  int cols_;
  int rows_;
  std::vector<Cell> cells_;
};

}  // namespace frontend
