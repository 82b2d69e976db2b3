/*
 * Keeps the drawing surface as a grid of cells, writes text, filled areas and frames into it, and
 * reads it back as plain text or as a map of background letters. Text and frames go through the
 * member putChar, which drops a cell outside the clip or the grid, while fill cuts its rectangle
 * to the grid first; the cell lookup itself checks nothing and relies on this. UTF-8 is decoded to
 * one code point per cell on the way in and encoded again on the way out.
 */
#include "app/frontend/screen.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "host/core/utf8.h"

namespace frontend {

namespace {

struct ColourEntry {
  Colour colour;
  const char* name;
  char letter;
};

// The letters differ by case alone in places: 'g' is Gray and 'G' is Green. A colour without a row
// here would read as "Black" in colourName and '?' in colourLetter, so the table must grow with
// the enum.
constexpr std::array<ColourEntry, 11> kColours{{
    {Colour::Black, "Black", 'k'},
    {Colour::White, "White", 'W'},
    {Colour::LightGray, "LightGray", 'l'},
    {Colour::Gray, "Gray", 'g'},
    {Colour::DarkGray, "DarkGray", 'd'},
    {Colour::Red, "Red", 'r'},
    {Colour::Green, "Green", 'G'},
    {Colour::Blue, "Blue", 'b'},
    {Colour::Yellow, "Yellow", 'y'},
    {Colour::Cyan, "Cyan", 'c'},
    {Colour::Magenta, "Magenta", 'm'},
}};

bool sameText(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from `a` alone and would read
  // past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The glyphs of a line style: top-left, top-right, bottom-left, bottom-right,
// horizontal, vertical.
struct Glyphs {
  char32_t tl, tr, bl, br, h, v;
};

Glyphs glyphsOf(Line line) {
  switch (line) {
    case Line::Light: return {U'┌', U'┐', U'└', U'┘', U'─', U'│'};
    case Line::Double: return {U'╔', U'╗', U'╚', U'╝', U'═', U'║'};
    case Line::Rounded: return {U'╭', U'╮', U'╰', U'╯', U'─', U'│'};
    case Line::Heavy: return {U'┏', U'┓', U'┗', U'┛', U'━', U'┃'};
  }
  // Reached only by a value outside the four enumerators; plain ASCII then stands in.
  return {U'+', U'+', U'+', U'+', U'-', U'|'};
}

}  // namespace

std::optional<Colour> colourByName(std::string_view name) {
  // The table holds only the "Gray" spellings, so these two are matched before the scan, and
  // colourName gives the "Gray" form back.
  if (sameText(name, "Grey")) return Colour::Gray;
  if (sameText(name, "LightGrey")) return Colour::LightGray;
  for (const auto& e : kColours)
    if (sameText(name, e.name)) return e.colour;
  return std::nullopt;
}

const char* colourName(Colour c) {
  for (const auto& e : kColours)
    if (e.colour == c) return e.name;
  return "Black";
}

char colourLetter(Colour c) {
  for (const auto& e : kColours)
    if (e.colour == c) return e.letter;
  return '?';
}

CellRect CellRect::intersect(const CellRect& o) const {
  int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  int x1 = std::min(right(), o.right()), y1 = std::min(bottom(), o.bottom());
  // Rectangles that merely touch end here: columns 0 to 2 and columns 3 to 4 give x0 = 3 and x1 =
  // 3. Width and height become 0, never negative.
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::u32string utf8Chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  char32_t c = 0;
  for (size_t i = 0; i < s.size();) {
    // The loop advances by the number of bytes decoded, so it ends only because that number is at
    // least 1.
    i += host::utf8Decode(s, i, c);
    out.push_back(c);
  }
  return out;
}

std::string utf8Text(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) host::utf8Append(out, c);
  return out;
}

// Negative sizes become 0 before the cell count is computed, as a negative int cast to size_t
// would ask for a huge grid. cells_ uses cols_ and rows_, so it must stay declared after them.
Screen::Screen(int cols, int rows, Style fill)
    : cols_(std::max(cols, 0)), rows_(std::max(rows, 0)),
      cells_(static_cast<size_t>(cols_) * static_cast<size_t>(rows_), Cell{U' ', fill}) {}

void Screen::putChar(int x, int y, char32_t ch, Style style, const CellRect& clip) {
  if (!clip.contains(x, y) || !bounds().contains(x, y)) return;
  if (ch < 0x20 || ch == 0x7F) ch = U' ';
  *cell(x, y) = Cell{ch, style};
}

int Screen::put(int x, int y, std::string_view text, Style style, const CellRect& clip) {
  std::u32string chars = utf8Chars(text);
  // A clipped character still uses up its column: "abcd" put at x = -2 shows "cd" from column 0,
  // and the result is 4.
  for (size_t i = 0; i < chars.size(); ++i) putChar(x + static_cast<int>(i), y, chars[i], style, clip);
  return static_cast<int>(chars.size());
}

void Screen::fill(const CellRect& r, Style style) {
  CellRect c = r.intersect(bounds());
  for (int y = c.y; y < c.bottom(); ++y)
    for (int x = c.x; x < c.right(); ++x) *cell(x, y) = Cell{U' ', style};
}

void Screen::frame(const CellRect& r, Line line, Style style, const CellRect& clip, bool blankOnly) {
  if (r.w < 2 || r.h < 1) return;
  Glyphs g = glyphsOf(line);
  // Hides the member of the same name so that every write below obeys blankOnly. The bounds test
  // must come before at(), which doesn't check its position.
  auto putChar = [&](int x, int y, char32_t ch, Style st, const CellRect& c) {
    if (blankOnly && bounds().contains(x, y) && at(x, y).ch != U' ') return;
    this->putChar(x, y, ch, st, c);
  };
  int left = r.x, right = r.right() - 1, top = r.y, bottom = r.bottom() - 1;
  if (r.h == 1) {
    putChar(left, top, g.v, style, clip);
    putChar(right, top, g.v, style, clip);
    return;
  }
  // With two rows the upper one gets only the sides: a Light frame 4 wide and 2 high is "│  │"
  // above "└──┘", and the two inner cells of the upper row stay as they were.
  bool hasTop = r.h >= 3;
  for (int y = top; y <= bottom; ++y) {
    char32_t l = g.v, rr = g.v;
    if (y == bottom) l = g.bl, rr = g.br;
    if (hasTop && y == top) l = g.tl, rr = g.tr;
    putChar(left, y, l, style, clip);
    putChar(right, y, rr, style, clip);
  }
  for (int x = left + 1; x < right; ++x) {
    if (hasTop) putChar(x, top, g.h, style, clip);
    putChar(x, bottom, g.h, style, clip);
  }
}

std::string Screen::text(const CellRect& area) const {
  CellRect r = area.intersect(bounds());
  std::string out;
  for (int y = r.y; y < r.bottom(); ++y) {
    std::u32string row;
    for (int x = r.x; x < r.right(); ++x) row.push_back(at(x, y).ch);
    while (!row.empty() && row.back() == U' ') row.pop_back();
    // The separator goes before each row but the first, so a blank row still counts as an empty
    // line.
    if (y > r.y) out.push_back('\n');
    out += utf8Text(row);
  }
  return out;
}

std::string Screen::text() const { return text(bounds()); }

std::string Screen::backgrounds(const CellRect& area) const {
  CellRect r = area.intersect(bounds());
  std::string out;
  for (int y = r.y; y < r.bottom(); ++y) {
    if (y > r.y) out.push_back('\n');
    // Nothing is trimmed here, unlike in text(): each row has exactly r.w letters, so a letter's
    // place in the row gives its column.
    for (int x = r.x; x < r.right(); ++x) out.push_back(colourLetter(at(x, y).style.bg));
  }
  return out;
}

}  // namespace frontend
