/*
 * Draws host forms as character cells: positions in twips become columns and rows, and a Painter
 * walks the object tree from container to child, handing down the origin, the background colour
 * and the clip. paintScreen builds the whole picture from back to front: desktop, forms with the
 * active one last, status line, help line, then a message box. While painting, the HitMap notes
 * which cells belong to which object, and since later entries win, a click finds what was drawn on
 * top. For a form larger than the desktop, viewOf first paints it off screen to learn where the
 * focus lies. The help line and the F1 text come from one list of keys, built from what the form
 * in front contains.
 */
#include "app/frontend/paint.h"

#include <algorithm>
#include <climits>

#include "app/frontend/formview.h"

namespace frontend {

using host::Object;
using host::ObjectClass;

namespace {

// roundDiv: a / b rounded to the nearest whole number (halves up), for any a.
int roundDiv(int a, int b) {
  // Works on (2a + b) / 2b and takes the floor. Division in C++ truncates towards zero, hence the
  // separate branch for negative n: 3/2 gives 8/4 = 2, and -3/2 gives -((4 + 3) / 4) = -1. b must
  // be positive.
  int n = a * 2 + b;
  int d = b * 2;
  return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// Counts characters, not bytes, as the layout gives one cell to a character: "–" is three bytes
// but counts as 1.
int length(const std::string& s) { return static_cast<int>(utf8Chars(s).size()); }

// Where a container's children are measured from.
struct Place {
  int tx = 0, ty = 0;          // the container's top-left corner, twips from the form's
  // INT_MIN stands for "not in a record", since a real row can be 0 or, in a scrolled form,
  // negative.
  int anchorRow = INT_MIN;     // inside a table frame's record: the record's screen row
  int anchorTy = 0;            // ... and its top in twips
  bool inRecord() const { return anchorRow != INT_MIN; }
};

// Gives nullopt both when the property is missing and when colourByName does not know its value,
// so callers treat an unknown colour as one that was not set.
std::optional<Colour> setColour(const Object& o, const char* property) {
  auto it = o.props.find(property);
  if (it == o.props.end()) return std::nullopt;
  return colourByName(it->second.toString());
}

Colour colourOf(const Object& o, Colour fallback) {
  return colourByName(propText(o, "color")).value_or(fallback);
}

Colour fontColourOf(const Object& o) { return colourByName(propText(o, "font.color")).value_or(Colour::Black); }

std::optional<Line> frameLine(const Object& o) {
  std::string style = propText(o, "frame.style");
  if (host::sameName(style, host::Inside3DFrame)) return Line::Double;
  if (host::sameName(style, host::Outside3DFrame)) return Line::Light;
  return std::nullopt;
}

// Made for one pass over one form. The focus and the edit mode are read once in the constructor,
// so a Painter must not be kept while the session goes on handling input.
class Painter {
 public:
  Painter(Screen& s, host::Session& session, int x, int y, HitMap* hits)
      : s_(s), session_(session), ox_(x), oy_(y), hits_(hits), focus_(session.focus()) {
    if (const Object* root = activeRoot(session)) editing_ = isEditing(*root);
  }

  CellRect cellsOf(const Object& o, const Place& p) const {
    int ax = p.tx + o.rect.x, ay = p.ty + o.rect.y;
    CellRect r;
    r.x = ox_ + roundDiv(ax, TwipsPerColumn);
    // The width is the difference of two rounded edges, not a rounded width, so neighbours meet
    // without a gap. If a column were 100 twips, objects at 0–140 and 140–280 would get edges 0, 1
    // and 3, hence widths 1 and 2; rounding each width would give 1 and 1 and lose a column.
    r.w = ox_ + roundDiv(ax + o.rect.w, TwipsPerColumn) - r.x;
    int y0, y1;
    if (p.inRecord()) {
      // Inside a list, rows are counted from the record's own screen row. The offset within the
      // record is then rounded alike for each record, and the fields do not shift by a row from
      // one record to the next.
      y0 = p.anchorRow + roundDiv(ay - p.anchorTy, TwipsPerRow);
      y1 = p.anchorRow + roundDiv(ay + o.rect.h - p.anchorTy, TwipsPerRow);
    } else {
      y0 = oy_ + roundDiv(ay, TwipsPerRow);
      y1 = oy_ + roundDiv(ay + o.rect.h, TwipsPerRow);
    }
    r.y = y0;
    r.h = y1 - y0;
    // A thin object keeps at least one cell, so it can still be seen and clicked; one without any
    // extent stays empty.
    if (o.rect.w > 0 && r.w < 1) r.w = 1;
    if (o.rect.h > 0 && r.h < 1) r.h = 1;
    return r;
  }

  // Moves the origin but keeps the record anchor, so objects nested deeper in a record still count
  // their rows from that record.
  static Place inside(const Object& o, const Place& p) {
    Place q = p;
    q.tx += o.rect.x;
    q.ty += o.rect.y;
    return q;
  }

  void draw(const Object& o, const Place& p, Colour under, const CellRect& clip) {
    // An object without a "visible" property is drawn; hiding one also hides its children and
    // leaves it out of the hit map.
    if (o.props.count("visible") && !isTrue(o, "visible")) return;
    switch (o.cls) {
      case ObjectClass::Form:
        if (const Object* page = shownPage(session_, o)) draw(*page, p, under, clip);
        return;
      case ObjectClass::Page: return container(o, p, clip, colourOf(o, Colour::White), true, std::nullopt);
      case ObjectClass::Box: {
        // A box takes its own colour only when that is set and the box is not translucent. When
        // the result equals the background below, the fill is skipped, and what already stands in
        // those cells remains.
        Colour bg = setColour(o, "color") && !isTrue(o, "translucent") ? colourOf(o, under) : under;
        std::optional<Line> line = Line::Rounded;
        // A box that says nothing about its frame gets a rounded border. Once the property exists,
        // frameLine decides, and a style it does not know means no border at all.
        if (o.props.count("frame.style")) line = frameLine(o);
        return container(o, p, clip, bg, bg != under, line);
      }
      case ObjectClass::TableFrame: return tableFrame(o, p, under, clip);
      case ObjectClass::Record: return container(o, p, clip, colourOf(o, under), true, std::nullopt);
      case ObjectClass::Field:
        if (isRadio(o)) return radio(o, p, under, clip);
        if (isCheckBox(o)) return checkBox(o, p, under, clip);
        return field(o, p, under, clip);
      case ObjectClass::Button: return button(o, p, under, clip);
      case ObjectClass::Text:
      case ObjectClass::Label: return text(o, p, under, clip);
      case ObjectClass::EditRegion: return;  // drawn by its field
    }
  }

 private:
  void hit(const CellRect& r, const Object& o) {
    if (hits_ && !r.empty()) hits_->add(r, o);
  }

  bool focused(const Object& o) const { return focus_ == &o; }

  void container(const Object& o, const Place& p, const CellRect& clip, Colour bg, bool fill,
                 std::optional<Line> line) {
    CellRect r = cellsOf(o, p);
    CellRect area = r.intersect(clip);
    if (fill) s_.fill(area, Style{Colour::Black, bg});
    // The border is laid out on the full rectangle and merely clipped, so a container that is
    // partly out of view shows no false edge where it is cut off.
    if (line) s_.frame(r, *line, Style{Colour::Black, bg}, clip);
    hit(area, o);
    Place q = inside(o, p);
    // The borders of the lists and input fields in it first, on the cells
    // just outside each that hold nothing yet: what is drawn afterwards (a
    // heading over the list) stands on the border. An input field's border
    // shows it as a place to type in.
    for (auto& c : o.children)
      if ((c->cls == ObjectClass::TableFrame || isInputField(*c)) &&
          !(c->props.count("visible") && !isTrue(*c, "visible")))
        s_.frame(outside(cellsOf(*c, q)), Line::Light, Style{Colour::Black, bg}, area, true);
    // Children come after their container in both the picture and the hit map, so a click finds
    // the innermost object, and of two overlapping children the later one.
    for (auto& c : o.children) draw(*c, q, bg, area);
  }

  static CellRect outside(const CellRect& r) { return CellRect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}; }

  // marks: on a list's border, where the records stand: the current
  // record's row (◀ on the right), another user's lock (■ on the left, red),
  // and records the list does not show (▲ / ▼ for the right corners).
  void marks(const Object& o, const CellRect& r, const std::vector<const Object*>& shown, const std::vector<int>& rowTops,
             Colour bg, const CellRect& clip) {
    Style line{Colour::Black, bg};
    Style lock{Colour::Red, bg, true, false};
    CellRect border = outside(r);
    // currentRow counts from 1; a result of 0 becomes -1 here and matches no row.
    int current = currentRow(o) - 1;
    bool adding = inserting(o);  // a new record is current, though it shows nothing yet
    int filled = 0;              // rows that show a record
    // Runs over the rows that found room on screen, which can be fewer than the records in shown;
    // rowTops must not be the longer of the two.
    for (size_t k = 0; k < rowTops.size(); ++k) {
      const Object& rec = *shown[k];
      bool blank = isBlankRecord(session_, rec);
      if (!blank) ++filled;
      if (static_cast<int>(k) == current && (!blank || adding))
        s_.putChar(border.right() - 1, rowTops[k], U'◀', line, clip);
      if (lockOf(rec).locked) s_.putChar(border.x, rowTops[k], U'■', lock, clip);
    }
    bool before = moreBefore(o), after = moreAfter(o);
    if (before) s_.putChar(border.right() - 1, border.y, U'▲', line, clip);
    if (after) s_.putChar(border.right() - 1, border.bottom() - 1, U'▼', line, clip);
    // A list that holds more records than it shows says which of them it
    // shows, on its bottom border: " 1–5 of 12 ".
    int64_t index = 0, count = 0;
    if ((before || after) && current >= 0 && current < filled && recordPosition(o, index, count)) {
      // index is the current record's position in the whole list and current its row on screen.
      // With index 7, row 2 and five filled rows, first is 5 and the note reads " 5–9 of 12 " for
      // a list of 12.
      int64_t first = index - current;
      std::string note = " " + std::to_string(first) + "\u2013" + std::to_string(first + filled - 1) + " of " +
                         std::to_string(count) + " ";
      // Ends one cell short of the corner, which may hold ▼. When the note would run into the left
      // corner, it is left out altogether.
      int x = border.right() - 2 - length(note);
      if (x > border.x + 1) s_.put(x, border.bottom() - 1, note, line, clip);
    }
  }

  void tableFrame(const Object& o, const Place& p, Colour under, const CellRect& clip) {
    CellRect r = cellsOf(o, p);
    CellRect area = r.intersect(clip);
    Colour bg = colourOf(o, Colour::White);
    s_.fill(area, Style{Colour::Black, bg});
    hit(area, o);
    auto records = liveRecords(o);
    if (records.empty()) return;
    // The first record supplies the height and top for all rows, so the list is evenly spaced
    // whatever rectangles the other records have.
    const Object& design = *records.front();
    // A pitch of at least one row keeps records from falling on the same row and makes sure the
    // loop below reaches the frame's bottom.
    int pitch = std::max(1, roundDiv(design.rect.h, TwipsPerRow));
    int top = r.y + roundDiv(design.rect.y, TwipsPerRow);
    Place frame = inside(o, p);
    std::vector<int> rowTops;
    for (size_t k = 0; k < records.size(); ++k) {
      const Object& rec = *records[k];
      int row = top + static_cast<int>(k) * pitch;
      // A record that starts inside the frame but does not fit is still drawn, cut off by the
      // clip.
      if (row >= r.bottom()) break;
      rowTops.push_back(row);
      Place at = frame;
      at.anchorRow = row;
      // The record's nominal top in twips goes with its screen row. A child's top is built on this
      // same value, so in cellsOf it cancels out and leaves the child's own offset within the
      // record.
      at.anchorTy = frame.ty + design.rect.y + static_cast<int>(k) * design.rect.h;
      // Used for the columns alone, which is why the vertical origin may be 0; the row and height
      // are replaced by the list's even spacing.
      CellRect rr = cellsOf(rec, Place{frame.tx, 0, INT_MIN, 0});
      rr.y = row;
      rr.h = pitch;
      CellRect recArea = rr.intersect(area);
      Colour recBg = colourOf(rec, bg);
      s_.fill(recArea, Style{Colour::Black, recBg});
      hit(recArea, rec);
      Place q = at;
      q.tx += rec.rect.x;
      q.ty = at.anchorTy;
      for (auto& c : rec.children) draw(*c, q, recBg, recArea);
    }
    // Comes last so that the marks stand on top of the border. It uses the parent's clip because
    // the border lies outside area, and the colour under because the border stands on the
    // container's background.
    marks(o, r, records, rowTops, under, outside(r).intersect(clip));
  }

  // The rows of a field that hold its text: the first, or between the top
  // and bottom lines of a field three rows high or more.
  static std::pair<int, int> contentRows(const CellRect& r) {
    // A field 5 rows high has 3 rows for text, starting at its second row. One of 3 rows keeps a
    // single text row and so is handled as a one-line field by valueArea.
    if (r.h >= 3) return {r.y + 1, r.h - 2};
    return {r.y, 1};
  }

  struct Looks {
    Colour fg;
    Colour bg;
    std::optional<Line> frame;
  };

  // looksOf: a field's colours and frame; a labelled field's edit region
  // may hold colours of its own.
  static Looks looksOf(const Object& field, const Object* edit, Colour under) {
    Looks l{fontColourOf(field), colourOf(field, Colour::White), frameLine(field)};
    if (edit && setColour(*edit, "color")) l.bg = colourOf(*edit, l.bg);
    if (edit && setColour(*edit, "font.color")) l.fg = fontColourOf(*edit);
    // Tested last, so a translucent field shows the background even when it or its edit region has
    // a colour set.
    if (isTrue(field, "translucent")) l.bg = under;
    return l;
  }

  void valueArea(const Object& field, const Looks& looks, const CellRect& r, Colour under, const CellRect& clip) {
    Style st{looks.fg, looks.bg, focused(field), false};
    CellRect area = r.intersect(clip);
    s_.fill(area, st);
    // The frame takes one extra column on either side but no extra rows. In a tall field its lines
    // lie on the field's own first and last rows, which contentRows keeps free of text.
    if (looks.frame) s_.frame(CellRect{r.x - 1, r.y, r.w + 2, r.h}, *looks.frame, Style{Colour::Black, under}, clip);
    std::string value = fieldValue(session_, field).toString();
    auto [first, rows] = contentRows(r);
    // A field edited in place shows its cursor, and the part of its text
    // around the cursor when the text is longer than the field.
    host::inspect::EditedField edited = editedField(field);
    const host::inspect::EditedField* fe = edited.field == &field ? &edited : nullptr;
    int cursorRow = 0, cursorCol = 0, skip = 0;
    std::vector<std::string> lines;
    if (rows > 1) {
      lines = wrapText(value, r.w);
      if (fe) {
        // The cursor's row comes from wrapping just the text before it at the same width; the last
        // line of that is where the cursor stands. wrapText returns at least one line, so back()
        // is valid even at the start of the text.
        std::vector<std::string> before = wrapText(prefix(value, fe->cursor), r.w);
        cursorRow = static_cast<int>(before.size()) - 1;
        cursorCol = std::min(length(before.back()), r.w - 1);
        skip = std::max(0, cursorRow - rows + 1);
      }
    } else {
      std::u32string chars = utf8Chars(firstLine(value));
      int start = 0;
      if (fe) {
        // Limiting the cursor to the text's length also keeps start within it; substr would throw
        // for a start past the end.
        cursorCol = std::min(static_cast<int>(fe->cursor), static_cast<int>(chars.size()));
        // In a field 10 cells wide with the cursor after 14 characters, start is 14 - 9 = 5 and
        // the cursor lands in the last cell, column 9.
        start = std::max(0, cursorCol - std::max(r.w - 1, 0));
        cursorCol -= start;
      }
      lines.push_back(utf8Text(std::u32string_view(chars).substr(static_cast<size_t>(start))));
    }
    for (int i = 0; i < rows && i + skip < static_cast<int>(lines.size()); ++i)
      s_.put(r.x, first + i, lines[static_cast<size_t>(i + skip)], st, area);
    if (focused(field)) {
      // A focused field not being edited in place has no cursor position of its own: in edit mode
      // the cursor goes behind the first line's text, at most to the last cell, and otherwise to
      // the field's first cell.
      if (!fe) cursorCol = editing_ ? std::min(length(lines.empty() ? std::string() : lines.front()), r.w - 1) : 0;
      placeCursor(r.x + std::max(cursorCol, 0), first + cursorRow - skip, area);
    }
  }

  // prefix: the first `chars` characters of `text`.
  static std::string prefix(const std::string& text, size_t chars) {
    // Has to stay a single expression: the view points into the temporary that utf8Chars returns,
    // which lives until the statement ends. A count beyond the text gives the whole text.
    return utf8Text(std::u32string_view(utf8Chars(text)).substr(0, chars));
  }

  static std::string firstLine(const std::string& v) {
    size_t nl = v.find_first_of("\r\n");
    return nl == std::string::npos ? v : v.substr(0, nl);
  }

  void placeCursor(int x, int y, const CellRect& area) {
    // A cursor outside the visible cells is not set, and the screen keeps the position it had.
    if (!area.contains(x, y)) return;
    s_.cursorX = x;
    s_.cursorY = y;
  }

  void field(const Object& o, const Place& p, Colour under, const CellRect& clip) {
    CellRect r = cellsOf(o, p);
    const Object* label = nullptr;
    const Object* edit = nullptr;
    for (auto& c : o.children) {
      if (c->cls == ObjectClass::Label && !label) label = c.get();
      if (c->cls == ObjectClass::EditRegion && !edit) edit = c.get();
    }
    Place q = inside(o, p);
    if (label) text(*label, q, under, clip);
    // A labelled field shows its value in its edit region.
    CellRect vr = edit ? cellsOf(*edit, q) : r;
    valueArea(o, looksOf(o, edit, under), vr, under, clip);
    // The whole field answers to a click, with the part its label covers inside that rectangle,
    // because text adds no hit of its own.
    hit(r.intersect(clip), o);
  }

  void radio(const Object& o, const Place& p, Colour under, const CellRect& clip) {
    CellRect r = cellsOf(o, p);
    CellRect area = r.intersect(clip);
    Colour bg = isTrue(o, "translucent") ? under : colourOf(o, under);
    s_.fill(area, Style{Colour::Black, bg});
    if (std::optional<Line> line = frameLine(o))
      s_.frame(CellRect{r.x - 1, r.y, r.w + 2, r.h}, *line, Style{Colour::Black, under}, clip);
    hit(area, o);
    std::string value = fieldValue(session_, o).toString();
    Place q = inside(o, p);
    for (auto& c : o.children) {
      if (c->cls != ObjectClass::Button) continue;
      CellRect br = cellsOf(*c, q);
      // A choice without a "value" property stands for its own name. The comparison is by text, so
      // the field's value is turned into a string as well.
      std::string v = c->props.count("value") ? c->props.at("value").toString() : c->name;
      bool chosen = v == value;
      Style st{fontColourOf(o), bg, false, false};
      s_.put(br.x, br.y, chosen ? "(•)" : "( )", st, area);
      Style label = st;
      label.reverse = chosen && focused(o);
      // Three cells for the mark and one blank, hence 4; the cursor goes on the mark itself, one
      // cell in.
      s_.put(br.x + 4, br.y, buttonLabel(*c), label, area);
      // Added after the hit for the whole field, so a click on a choice finds its button, and a
      // click between choices finds the field.
      hit(br.intersect(area), *c);
      if (chosen && focused(o)) placeCursor(br.x + 1, br.y, area);
    }
  }

  void checkBox(const Object& o, const Place& p, Colour under, const CellRect& clip) {
    CellRect r = cellsOf(o, p);
    CellRect area = r.intersect(clip);
    Colour bg = isTrue(o, "translucent") ? under : colourOf(o, under);
    Style st{fontColourOf(o), bg, focused(o), false};
    s_.fill(area, st);
    bool checked = fieldValue(session_, o).toLogical();
    s_.put(r.x, r.y, std::string(checked ? "[x] " : "[ ] ") + objectText(o), st, area);
    hit(area, o);
    if (focused(o)) placeCursor(r.x + 1, r.y, area);
  }

  void button(const Object& o, const Place& p, Colour under, const CellRect& clip) {
    CellRect r = cellsOf(o, p);
    CellRect area = r.intersect(clip);
    // Without a colour of its own a button is light gray and does not take on the background, so
    // it stands out from the form.
    Colour bg = setColour(o, "color") && !isTrue(o, "translucent") ? colourOf(o, under) : Colour::LightGray;
    Style st{fontColourOf(o), bg, false, focused(o)};
    s_.fill(area, Style{Colour::Black, bg});
    std::string label = "[ " + buttonLabel(o) + " ]";
    // Centres the label: "[ OK ]" is 6 cells, so in a button 12 wide it starts 3 cells in. A label
    // that is too long starts at the left edge and loses its end. With two rows, the upper one is
    // used.
    int x = r.x + std::max(0, (r.w - length(label)) / 2);
    int y = r.y + (r.h - 1) / 2;
    s_.put(x, y, label, st, area);
    hit(area, o);
    if (focused(o)) placeCursor(x + 2, y, area);
  }

  void text(const Object& o, const Place& p, Colour under, const CellRect& clip) {
    CellRect r = cellsOf(o, p);
    std::string t = objectText(o);
    int width = r.w;
    if (r.h <= 1) {
      // Rounding to cells can make a one-line text narrower than its words need, so it may run on
      // to the right edge of the clip before it has to wrap.
      width = std::max(r.w, clip.right() - r.x);
      int longest = 0;
      // With no limit on the width, wrapText splits at line breaks alone, which gives the length
      // of the longest line as written.
      for (const auto& line : wrapText(t, INT_MAX)) longest = std::max(longest, length(line));
      if (longest > width) width = std::max(1, clip.right() - r.x);
    }
    std::vector<std::string> lines = wrapText(t, width);
    Colour bg = setColour(o, "color") && !isTrue(o, "translucent") ? colourOf(o, under) : under;
    Style st{fontColourOf(o), bg, false, false};
    if (bg != under) s_.fill(r.intersect(clip), st);
    // The area grows to the number of wrapped lines, so a text taller than its rectangle is still
    // shown as far as the clip allows. The background fill above covers just the rectangle itself.
    CellRect area = CellRect{r.x, r.y, width, std::max(r.h, static_cast<int>(lines.size()))}.intersect(clip);
    for (size_t i = 0; i < lines.size(); ++i) s_.put(r.x, r.y + static_cast<int>(i), lines[i], st, area);
  }

  Screen& s_;
  host::Session& session_;
  int ox_, oy_;
  HitMap* hits_;
  const Object* focus_;
  bool editing_ = false;
};

const Style kStatusStyle{Colour::White, Colour::Blue, false, false};
const Style kHelpStyle{Colour::Black, Colour::LightGray, false, false};
const Style kDesktopStyle{Colour::White, Colour::Black, false, false};

}  // namespace

void HitMap::add(const CellRect& cells, const Object& obj) {
  // Holds a weak reference, so the map does not keep a closed form alive. The cast is there
  // because painting sees const objects, while a click needs one it can change.
  hits_.push_back(Hit{cells, const_cast<Object&>(obj).weak_from_this()});
}

std::shared_ptr<Object> HitMap::at(int x, int y) const {
  // The topmost entry at that cell decides: if its object is gone the result is null, not whatever
  // was drawn beneath it.
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
    if (it->cells.contains(x, y)) return it->object.lock();
  return nullptr;
}

void HitMap::addAnswer(const CellRect& cells, std::string answer) { answers_.emplace_back(cells, std::move(answer)); }

std::string HitMap::answerAt(int x, int y) const {
  for (const auto& [cells, answer] : answers_)
    if (cells.contains(x, y)) return answer;
  return {};
}

CellRect HitMap::rectOf(const Object& obj) const {
  // Gives the cells of the object's latest drawing, already cut to the clip, and an empty
  // rectangle for an object that was not drawn.
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
    if (it->object.lock().get() == &obj) return it->cells;
  return {};
}

std::vector<std::string> wrapText(const std::string& text, int width) {
  // Returns at least one line: an empty text gives one empty line, and a line break at the end
  // adds another, which lets the cursor stand on the new row. width counts characters.
  std::vector<std::string> out;
  width = std::max(width, 1);
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!para.empty() && para.back() == '\r') para.pop_back();
    std::u32string rest = utf8Chars(para);
    if (rest.empty()) out.emplace_back();
    while (!rest.empty()) {
      if (static_cast<int>(rest.size()) <= width) {
        out.push_back(utf8Text(rest));
        break;
      }
      // The search starts at index width, so a blank just behind a full line counts as a break:
      // "one two three" at width 7 gives "one two" and "three".
      size_t cut = rest.rfind(U' ', static_cast<size_t>(width));
      // A word longer than the line is cut at the width. A blank at position 0 is no use as a
      // break, as it would put out an empty line.
      if (cut == std::u32string::npos || cut == 0) cut = static_cast<size_t>(width);
      std::u32string line = rest.substr(0, cut);
      while (!line.empty() && line.back() == U' ') line.pop_back();
      out.push_back(utf8Text(line));
      rest = rest.substr(cut);
      // Blanks at a break are dropped on both sides, so a continued line does not begin with one.
      size_t keep = rest.find_first_not_of(U' ');
      rest = keep == std::u32string::npos ? std::u32string() : rest.substr(keep);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {

struct KeyItem {
  int keep;           // the help line drops the lowest first when it is short of room
  std::string keys;   // as the help line names them
  std::string what;   // as the help line says it
  std::string more;   // the F1 box's sentence
};

// keysInFront: the keys that mean something in the form in front, in the
// help line's order.
std::vector<KeyItem> keysInFront(host::Session& session) {
  const Object* root = activeRoot(session);
  bool dialog = root && isDialog(*root);
  bool editable = root && canEdit(*root);
  bool frames = false, radio = false, buttons = false, outside = false;
  int lists = 0;
  // Looks at the page being shown, not at the whole form. Without an open form all flags stay
  // false, and the general entries for Tab, F1 and quit remain.
  if (const Object* page = root ? shownPage(session, *root) : nullptr) {
    walk(*page, [&](const Object& o) {
      if (o.cls == ObjectClass::TableFrame) ++lists;
      if (isRadio(o)) radio = true;
      // The buttons inside a radio field are left out, because they are choices and not buttons to
      // step to with F8.
      if (o.cls == ObjectClass::Button && !(o.container && isRadio(*o.container))) buttons = true;
      if ((o.cls == ObjectClass::Field || o.cls == ObjectClass::Button) && !recordOf(o) && isTrue(o, "tabStop"))
        outside = true;
    });
  }
  frames = lists > 0;
  std::vector<KeyItem> items;
  items.push_back({80, "Tab/Shift+Tab", "field", "Tab / Shift+Tab: the next / previous field"});
  if (frames)
    items.push_back({70, "\u2191\u2193 PgUp PgDn Home End", "record",
                     "Up, Down, Page Up, Page Down, Home, End: another record of the list"});
  // F6 is offered when there is somewhere to go: a second list, or a tab stop outside the records.
  if (frames && (lists > 1 || outside))
    items.push_back({50, "F6", "next list", "F6 / Shift+F6: the next / previous list or group of fields and buttons"});
  if (buttons && !dialog) items.push_back({45, "F8", "buttons", "F8: the form's buttons, one after the other"});
  if (radio) items.push_back({65, "Space/Enter", "pick", "Space or Enter on a radio button: the next value"});
  if (dialog) {
    items.push_back({66, "Enter", "OK", "Enter: OK"});
    items.push_back({66, "Esc", "Cancel", "Escape: Cancel"});
  }
  if (editable && !dialog) items.push_back({60, "F9", "edit", "F9: edit mode on and off"});
  if (editable) items.push_back({30, "Ins/Ctrl+Del", "table", "Insert, Ctrl+Delete: a new record / delete the record (edit mode)"});
  if (frames) items.push_back({40, "Ctrl+F", "find", "Ctrl+F: find a value in the field's column; Ctrl+F again: the next"});
  items.push_back({90, "F1", "keys", "F1: these keys"});
  items.push_back({100, "F10/Ctrl+Q", "quit", "F10, Ctrl+Q: quit (a record being changed is posted first)"});
  return items;
}

std::string joined(const std::vector<KeyItem>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : "  ") + i.keys + " " + i.what;
  return out;
}

}  // namespace

std::string helpLine(host::Session& session, int width) {
  std::vector<KeyItem> items = keysInFront(session);
  // Drops one entry at a time, so the others keep their order; editing a table (30) goes before
  // find (40), and quit (100) stays longest. Of equal ranks the first listed goes first. The last
  // entry stays even if it is too long.
  while (items.size() > 1 && length(joined(items)) > width) {
    auto lowest = std::min_element(items.begin(), items.end(), [](auto& a, auto& b) { return a.keep < b.keep; });
    items.erase(lowest);
  }
  return joined(items);
}

std::string keysHelp(host::Session& session) {
  std::string out;
  // Unlike the help line this drops nothing, so keys that found no room there are still explained
  // here.
  for (const auto& i : keysInFront(session)) out += (out.empty() ? "" : "\n") + i.more;
  return out;
}

std::string recordCounter(host::Session& session) {
  const Object* frame = focusedFrame(session);
  int64_t index = 0, count = 0;
  // Empty when the focus is in no list or when recordPosition cannot tell the position;
  // paintScreen then leaves the note out.
  if (!frame || !recordPosition(*frame, index, count)) return {};
  return "Record " + std::to_string(index) + " of " + std::to_string(count);
}

std::string statusNote(host::Session& session) {
  const Object* focus = session.focus();
  if (!focus) return {};
  host::RecordLock lock = lockOf(*focus);
  if (!lock.locked) return {};
  return "Locked by " + (lock.holder.empty() ? std::string("another user") : lock.holder);
}

CellRect formCells(host::Session& session, const Object& root) {
  const Object* page = shownPage(session, root);
  // The shown page gives the size, and the form's own rectangle serves when there is no page. The
  // result starts at 0, 0; callers shift it to where the form stands.
  const Object& o = page ? *page : root;
  return CellRect{0, 0, roundDiv(o.rect.w, TwipsPerColumn), roundDiv(o.rect.h, TwipsPerRow)};
}

namespace {

// follow: where a view of `view` cells along an edge of `total` cells starts
// so that the cells from `lo` to `hi` (one past) are in it: at 0 while they
// fit from there, else far enough to show them with a cell to spare.
int follow(int lo, int hi, int view, int total) {
  if (total <= view || hi <= view) return 0;
  // Shows one cell past the end: for cells 30 to 35 in a view of 20 out of 50, min(30, 16) starts
  // the view at 16, which covers 16 to 35.
  int start = std::min(total - view, hi - view + 1);
  // An object longer than the view shows its beginning: for cells 10 to 40 in that same view, the
  // start is 9, one cell before it.
  return std::max(0, std::min(start, lo - 1));
}

}  // namespace

CellRect viewOf(host::Session& session, const Object& root, const CellRect& desk) {
  CellRect cells = formCells(session, root);
  CellRect view{0, 0, std::min(cells.w, desk.w), std::min(cells.h, desk.h)};
  if (cells.w <= desk.w && cells.h <= desk.h) return view;
  // Where the focus stands on the whole form, drawn off the screen.
  Screen whole(std::max(cells.w, 1), std::max(cells.h, 1));
  HitMap where;
  // Painted without the desktop's clip, so rectOf finds the focus even where it would lie off the
  // screen. This costs a second full drawing of a large form at each repaint.
  paintForm(whole, session, root, 0, 0, whole.bounds(), &where);
  const Object* focus = session.focus();
  CellRect f = focus ? where.rectOf(*focus) : CellRect{};
  // With no focus, or with the focus on something this form did not draw, the view stays at the
  // top-left corner.
  if (f.empty()) return view;
  view.x = follow(f.x, f.right(), view.w, cells.w);
  view.y = follow(f.y, f.bottom(), view.h, cells.h);
  return view;
}

CellRect paintForm(Screen& screen, host::Session& session, const Object& root, int x, int y, const CellRect& clip,
                   HitMap* hits) {
  // x and y say where the form's origin falls on the screen and are negative when the view is
  // scrolled. The cursor is not reset here, so a form without the focus leaves it as it was.
  Painter painter(screen, session, x, y, hits);
  painter.draw(root, Place{}, Colour::White, clip);
  CellRect cells = formCells(session, root);
  cells.x += x;
  cells.y += y;
  return cells.intersect(clip);
}

void paintScreen(Screen& screen, host::Session& session, const std::string& status, const host::Box* box,
                 HitMap* hits) {
  screen.fill(screen.bounds(), kDesktopStyle);
  // -1 means no cursor; it stays so unless the focused object places it while being drawn.
  screen.cursorX = screen.cursorY = -1;
  if (hits) hits->clear();
  CellRect desk{0, 0, screen.cols(), std::max(0, screen.rows() - 2)};

  const Object* active = activeRoot(session);
  std::vector<const Object*> order;
  for (const Object* root : openForms(session))
    if (root != active) order.push_back(root);
  // The active form goes last, which puts it on top both on the screen and in the hit map.
  if (active) order.push_back(active);

  bool first = true;
  std::string sizeNote;
  for (const Object* shown : order) {
    const Object& root = *shown;
    CellRect cells = formCells(session, root);
    // The rearmost form takes the whole desktop. Any other form becomes a window if it fits
    // together with its border of one cell on each side.
    bool fills = first || (cells.w + 2 > desk.w || cells.h + 2 > desk.h);
    first = false;
    if (fills) {
      // A form larger than the screen: the view follows the focus.
      CellRect view = viewOf(session, root, desk);
      if (view.w < cells.w || view.h < cells.h)
        sizeNote = "Form " + std::to_string(cells.w) + "\u00d7" + std::to_string(cells.h) + ", part shown";
      // Shifting by the negative start scrolls the form: with view.x at 16, the form's column 16
      // falls on screen column 0.
      paintForm(screen, session, root, -view.x, -view.y, desk, hits);
      continue;
    }
    int x = (desk.w - cells.w) / 2, y = (desk.h - cells.h) / 2;
    CellRect window{x - 1, y - 1, cells.w + 2, cells.h + 2};
    screen.fill(window, Style{Colour::Black, Colour::LightGray});
    screen.frame(window, Line::Heavy, Style{Colour::Black, Colour::LightGray}, desk);
    std::string title = " " + formTitle(root) + " ";
    screen.put(window.x + std::max(1, (window.w - length(title)) / 2), window.y, title,
               Style{Colour::Black, Colour::LightGray, true, false}, window.intersect(desk));
    // The clip is the inside of the window, so nothing in the form can paint over the window's
    // border or title.
    paintForm(screen, session, root, x, y, CellRect{x, y, cells.w, cells.h}.intersect(desk), hits);
  }
  if (screen.rows() >= 2) {
    int row = screen.rows() - 2;
    CellRect line{0, row, screen.cols(), 1};
    screen.fill(line, kStatusStyle);
    screen.put(1, row, status, kStatusStyle, line);
    if (active) {
      // The mode of a form that shows tables; a form without tables (a
      // dialog, the notepad) has none to show.
      std::string mode = showsTables(*active) ? std::string("  ") + modeName(*active) : std::string();
      std::string right = formTitle(*active) + mode + " ";
      // Each note is put in front of the previous ones, so from left to right the line reads lock,
      // record counter, size, title and mode.
      for (const std::string& note : {sizeNote, recordCounter(session), statusNote(session)})
        if (!note.empty()) right = note + "  " + right;
      // Right-aligned and drawn after the status text, so where the two meet this part covers the
      // end of the status.
      screen.put(std::max(0, screen.cols() - length(right)), row, right, Style{Colour::White, Colour::Blue, true, false},
                 line);
    }
  }
  if (screen.rows() >= 1) {
    int row = screen.rows() - 1;
    CellRect line{0, row, screen.cols(), 1};
    screen.fill(line, kHelpStyle);
    // The width is two less than the screen's to leave a blank cell at either end.
    screen.put(1, row, helpLine(session, screen.cols() - 2), kHelpStyle, line);
  }
  // Drawn last, over everything else. The objects beneath stay in the hit map, so while a box is
  // open a click has to be looked up with answerAt, not at.
  if (box) paintBox(screen, *box, hits);
}

void paintBox(Screen& screen, const host::Box& box, HitMap* hits) {
  // Keeps the text between 10 and 64 characters wide: a screen of 80 columns gives min(64, 72) =
  // 64.
  int maxText = std::max(10, std::min(64, screen.cols() - 8));
  std::vector<std::string> lines = wrapText(box.text, maxText);
  bool question = box.kind == host::BoxKind::Question;
  std::string answers = question ? "[ Yes ]  [ No ]" : "[ OK ]";
  int inner = std::max({length(box.title) + 4, length(answers) + 2, 24});
  for (const auto& l : lines) inner = std::max(inner, length(l) + 2);
  // The screen's width has the last word, so a long title or line is cut rather than widening the
  // box past the screen.
  inner = std::min(inner, std::max(4, screen.cols() - 4));
  int w = inner + 2;
  // Four rows beside the text: the two borders, a blank row and the row of answers.
  int h = static_cast<int>(lines.size()) + 4;
  int desk = std::max(0, screen.rows() - 2);
  int x = std::max(0, (screen.cols() - w) / 2), y = std::max(0, (desk - h) / 2);
  CellRect r{x, y, w, h};
  Colour edge = box.kind == host::BoxKind::Stop || box.kind == host::BoxKind::Error ? Colour::Red : Colour::Blue;
  Style body{Colour::Black, Colour::White, false, false};
  screen.fill(r, body);
  screen.frame(r, Line::Heavy, Style{edge, Colour::White, true, false}, r);
  std::string title = " " + box.title + " ";
  screen.put(x + std::max(1, (w - length(title)) / 2), y, title, Style{edge, Colour::White, true, false}, r);
  CellRect text{x + 1, y + 1, inner, h - 2};
  for (size_t i = 0; i < lines.size(); ++i) screen.put(x + 2, y + 1 + static_cast<int>(i), lines[i], body, text);
  int ay = y + h - 2;
  int ax = x + std::max(1, (w - length(answers)) / 2);
  if (question) {
    screen.put(ax, ay, "[ Yes ]", Style{Colour::White, edge, true, false}, text);
    // 9 is the 7 cells of "[ Yes ]" and two blanks, as in the string answers that set the width;
    // the click areas below use the same numbers, so all of them have to change together.
    screen.put(ax + 9, ay, "[ No ]", body, text);
    if (hits) {
      hits->addAnswer(CellRect{ax, ay, 7, 1}.intersect(text), "Yes");
      hits->addAnswer(CellRect{ax + 9, ay, 6, 1}.intersect(text), "No");
    }
  } else {
    screen.put(ax, ay, answers, Style{Colour::White, edge, true, false}, text);
    if (hits) hits->addAnswer(CellRect{ax, ay, length(answers), 1}.intersect(text), "OK");
  }
}

}  // namespace frontend
