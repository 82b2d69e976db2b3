/*
 * Draws a form as SVG text and puts it in a file. svgOf makes a new Writer for a picture; its
 * document() picks the shown page and starts draw(), which walks down the object tree and turns
 * places relative to a container into picture coordinates. The drawing methods append to one
 * stream, so the order of calls is the painting order and later shapes cover earlier ones.
 * writeSvg first asks refusedPictureTarget about the path, then builds the whole text in memory
 * and hands it to replaceFile.
 */
#include "app/frontend/svg.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/frontend/formview.h"
#include "app/frontend/paint.h"
#include "app/frontend/screen.h"
#include "host/store/store.h"
#include "host/store/store_sqlite.h"

namespace frontend {

using host::Object;
using host::ObjectClass;

namespace {

// replaceFile: `content` becomes the file at `path` in one step: it is
// written to a new file beside it, which is then renamed over `path`, so
// the old file stays whole until the new one is complete. False when any
// step fails (the new file is removed; `path` is as it was).
bool replaceFile(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  fs::path target(path);
  // The new file must stand in the target's own directory: a rename replaces in one step only
  // within one file system. A bare file name has no parent path, so "." stands in for it.
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The process id in the name keeps processes apart, and this counter keeps calls and threads
  // within one process apart.
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (dir / ("." + target.filename().string() + "." + std::to_string(getpid()) + "." +
                   std::to_string(serial++) + ".tmp"))
               .string();
    // O_EXCL makes the open fail on a name that exists, so no other file is ever overwritten. Only
    // that failure (EEXIST) is worth another name; anything else, such as a missing directory,
    // ends the attempts at once.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < content.size();) {
    // write may take only part of the data, so the loop goes on from `done`. An interrupted call
    // is repeated; an error or a count of 0 ends the loop as a failure.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The calls stand left of `&& ok` so that they run even after a failed write; otherwise the
  // descriptor would stay open. The sync comes before the rename, so the data is on its way to
  // disk before the name points to it.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

constexpr int kFontSize = 160;    // twips: an 8-point font
constexpr int kLineHeight = 200;  // twips between the baselines of a text's lines
// Used only to guess how many characters fit a width when wrapping; the viewer's font decides the
// real widths.
constexpr int kCharWidth = 80;    // twips: the width of an average character
constexpr int kInset = 60;        // twips between a field's edge and its text

const char* hexOf(Colour c) {
  switch (c) {
    case Colour::Black: return "#000000";
    case Colour::White: return "#ffffff";
    case Colour::LightGray: return "#c0c0c0";
    case Colour::Gray: return "#808080";
    case Colour::DarkGray: return "#404040";
    case Colour::Red: return "#ff0000";
    case Colour::Green: return "#008000";
    case Colour::Blue: return "#0000ff";
    case Colour::Yellow: return "#ffff00";
    case Colour::Cyan: return "#00ffff";
    case Colour::Magenta: return "#ff00ff";
  }
  return "#000000";
}

bool hasProp(const Object& o, const char* p) { return o.props.count(p) != 0; }

// The fallback serves both an object without a usable "color" text and a name that colourByName
// does not know.
std::string fillOf(const Object& o, const char* fallback) {
  if (auto c = colourByName(propText(o, "color"))) return hexOf(*c);
  return fallback;
}

std::string fontOf(const Object& o) { return hexOf(colourByName(propText(o, "font.color")).value_or(Colour::Black)); }

// Builds one document. The stream and the clip counter are not reset, so a Writer is good for a
// single call of document().
class Writer {
 public:
  explicit Writer(host::Session& session) : session_(session), focus_(session.focus()) {}

  std::string document(const Object& root) {
    const Object* page = shownPage(session_, root);
    const Object& shown = page ? *page : root;
    // At least 1 by 1, so that an empty page still gives a valid viewBox. The pixel size below
    // rounds up at 15 twips to the pixel: 1440 twips give 96, 1441 give 97.
    int w = std::max(shown.rect.w, 1), h = std::max(shown.rect.h, 1);
    std::string title = formTitle(root);
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << (w + 14) / 15 << "\" height=\""
         << (h + 14) / 15 << "\" viewBox=\"0 0 " << w << " " << h << "\" font-family=\"Arial, Helvetica, sans-serif\" "
         << "font-size=\"" << kFontSize << "\">\n"
         << "<title>" << xmlEscape(title) << "</title>\n";
    // draw() adds the object's own position to the origin it gets, so the negated position puts
    // the shown page's corner at 0,0, where the viewBox starts.
    draw(shown, -shown.rect.x, -shown.rect.y, nullptr);
    out_ << "</svg>\n";
    return out_.str();
  }

 private:
  struct Box {
    int x, y, w, h;
  };

  // Leaves the group open so that the object's contents can go inside; the caller must write the
  // closing tag. A `row` of 0 means the object is not a list's row and gets no data-row.
  void open(const Object& o, const Box& b, const std::string& fill, int row) {
    out_ << "<g data-name=\"" << xmlEscape(o.fullName()) << "\" data-class=\"" << host::className(o.cls) << "\"";
    if (row > 0) out_ << " data-row=\"" << row << "\"";
    if (o.cls == ObjectClass::Field) out_ << " data-frame=\"" << xmlEscape(propText(o, "frame.style")) << "\"";
    if (focus_ == &o) out_ << " data-focus=\"true\"";
    out_ << ">\n";
    rect(b, fill, "none", 0);
  }

  void rect(const Box& b, const std::string& fill, const std::string& stroke, int strokeWidth) {
    out_ << "<rect x=\"" << b.x << "\" y=\"" << b.y << "\" width=\"" << b.w << "\" height=\"" << b.h << "\" fill=\""
         << fill << "\"";
    if (strokeWidth > 0) out_ << " stroke=\"" << stroke << "\" stroke-width=\"" << strokeWidth << "\"";
    out_ << "/>\n";
  }

  // edges: a 3D frame; `sunken` puts the dark edge top and left.
  void edges(const Box& b, int t, bool sunken) {
    t = std::max(t, 15);
    // SVG centres a stroke on its path, so the path runs half a thickness inside the box: with t =
    // 30 it lies 15 in and the stroke covers 0 to 30. The first path is the left and top edge, the
    // second the bottom and right.
    int h = t / 2;
    const char* dark = "#404040";
    const char* light = "#e8e8e8";
    out_ << "<path d=\"M" << b.x + h << " " << b.y + b.h - h << " V" << b.y + h << " H" << b.x + b.w - h
         << "\" fill=\"none\" stroke=\"" << (sunken ? dark : light) << "\" stroke-width=\"" << t << "\"/>\n";
    out_ << "<path d=\"M" << b.x + h << " " << b.y + b.h - h << " H" << b.x + b.w - h << " V" << b.y + h
         << "\" fill=\"none\" stroke=\"" << (sunken ? light : dark) << "\" stroke-width=\"" << t << "\"/>\n";
  }

  void frameOf(const Object& o, const Box& b) {
    std::string style = propText(o, "frame.style");
    int t = static_cast<int>(prop(o, "frame.thickness").toNumber());
    if (host::sameName(style, host::Inside3DFrame)) edges(b, t, true);
    if (host::sameName(style, host::Outside3DFrame)) edges(b, t, false);
  }

  // textLines: lines of text from (x, baseline of the first line).
  void textLines(const std::vector<std::string>& lines, int x, int y, const std::string& colour, int clip,
                 const char* anchor = nullptr) {
    // A `clip` of 0 means no clipping, as clipTo() numbers from 1. xml:space keeps runs of blanks
    // in the data from being collapsed.
    out_ << "<text x=\"" << x << "\" y=\"" << y << "\" fill=\"" << colour << "\"";
    if (anchor) out_ << " text-anchor=\"" << anchor << "\"";
    if (clip > 0) out_ << " clip-path=\"url(#clip" << clip << ")\"";
    out_ << " xml:space=\"preserve\">";
    if (lines.size() == 1) {
      out_ << xmlEscape(lines[0]);
    } else {
      // One tspan per line that holds text; empty lines only move the next
      // line further down.
      int skip = 0;
      bool first = true;
      for (const auto& line : lines) {
        if (line.empty()) {
          ++skip;
          continue;
        }
        // dy counts from the previous tspan's baseline, or from the text's own y for the first
        // one. For "A", "", "B" the steps are 0 and 400; for "", "B" the single step is 200.
        int dy = first ? skip * kLineHeight : (skip + 1) * kLineHeight;
        out_ << "<tspan x=\"" << x << "\" dy=\"" << dy << "\">" << xmlEscape(line) << "</tspan>";
        first = false;
        skip = 0;
      }
    }
    out_ << "</text>\n";
  }

  // Writes the clip path at once and returns its number for textLines(). The numbers run through
  // the whole document because ids must be unique in it.
  int clipTo(const Box& b) {
    int id = ++clips_;
    out_ << "<clipPath id=\"clip" << id << "\"><rect x=\"" << b.x << "\" y=\"" << b.y << "\" width=\"" << b.w
         << "\" height=\"" << b.h << "\"/></clipPath>\n";
    return id;
  }

  // `x`, `y` is the container's corner in the picture. `place`, when given, is the finished box
  // and replaces the object's own position, as for list rows. An invisible object is left out with
  // all it contains; one without the property counts as visible.
  void draw(const Object& o, int x, int y, const Box* place, int row = 0) {
    if (hasProp(o, "visible") && !isTrue(o, "visible")) return;
    Box b = place ? *place : Box{x + o.rect.x, y + o.rect.y, o.rect.w, o.rect.h};
    switch (o.cls) {
      case ObjectClass::Form:
        // A form adds no group or offset of its own: its shown page is drawn from the same origin,
        // and without a page nothing is drawn.
        if (const Object* page = shownPage(session_, o)) draw(*page, x, y, nullptr);
        return;
      case ObjectClass::Page:
        open(o, b, fillOf(o, "#ffffff"), 0);
        break;
      case ObjectClass::Box:
        open(o, b, hasProp(o, "color") && !isTrue(o, "translucent") ? fillOf(o, "none") : "none", 0);
        // Without a frame style the box gets a thin grey outline. The 8 and 15 keep a 15-wide
        // stroke inside the box: at width 1000 the line runs from 8 to 993.
        if (hasProp(o, "frame.style")) frameOf(o, b);
        else rect(Box{b.x + 8, b.y + 8, b.w - 15, b.h - 15}, "none", "#808080", 15);
        break;
      case ObjectClass::TableFrame: {
        open(o, b, fillOf(o, "#ffffff"), 0);
        auto records = liveRecords(o);
        std::vector<Box> rows;
        if (!records.empty()) {
          const Object& design = *records.front();
          // Rows are spaced by the first record's height, whatever their own positions say. At
          // least 1, so that rows of no height still move down.
          int pitch = std::max(design.rect.h, 1);
          for (size_t k = 0; k < records.size(); ++k) {
            Box rb{b.x + records[k]->rect.x, b.y + design.rect.y + static_cast<int>(k) * pitch, records[k]->rect.w,
                   design.rect.h};
            // Only whole rows are shown. With rows of 300 from the top of a frame 1000 high, three
            // fit; the fourth would end at 1200.
            if (rb.y + rb.h > b.y + b.h) break;
            draw(*records[k], b.x, b.y, &rb, static_cast<int>(k) + 1);
            // Added even when the record drew nothing, so that rows[k] belongs to records[k],
            // which marks() relies on.
            rows.push_back(rb);
          }
        }
        rect(Box{b.x + 8, b.y + 8, b.w - 15, b.h - 15}, "none", "#000000", 15);  // the frame's edge, over its rows
        marks(o, b, records, rows);
        out_ << "</g>\n";
        return;
      }
      case ObjectClass::Record:
        open(o, b, fillOf(o, "#ffffff"), row);
        break;
      case ObjectClass::Field:
        field(o, b);
        return;
      case ObjectClass::Button: {
        open(o, b, hasProp(o, "color") ? fillOf(o, "#c0c0c0") : "#c0c0c0", 0);
        edges(b, 30, false);
        // clipTo(b) writes its clip path while the arguments are evaluated, so it stands in the
        // document before the text that refers to it.
        textLines({buttonLabel(o)}, b.x + b.w / 2, b.y + b.h / 2 + kFontSize / 3, fontOf(o), clipTo(b), "middle");
        out_ << "</g>\n";
        return;
      }
      case ObjectClass::Text:
      case ObjectClass::Label: {
        open(o, b, hasProp(o, "color") && !isTrue(o, "translucent") ? fillOf(o, "none") : "none", 0);
        // Up to 300 twips high the text is a single line, so the wrap width is set too large to
        // matter. Above that the width decides: 1600 twips give 20 characters.
        std::string t = objectText(o);
        std::vector<std::string> lines =
            b.h <= kLineHeight + kLineHeight / 2 ? wrapText(t, 1 << 20) : wrapText(t, std::max(1, b.w / kCharWidth));
        textLines(lines, b.x, b.y + kFontSize, fontOf(o), 0);
        out_ << "</g>\n";
        return;
      }
      case ObjectClass::EditRegion:
        // Nothing to draw here: field() reads the region itself to place the value.
        return;
    }
    // Pages, boxes and records come here. Their children are placed from this object's corner and
    // drawn after its background, inside its group.
    for (auto& c : o.children) draw(*c, b.x, b.y, nullptr);
    out_ << "</g>\n";
  }

  // marks: as on the screen, inside the list's edge: a triangle pointing
  // at the current record's row on the right (a new record's too), a red
  // square at the left of a record another user holds, and small triangles
  // in the right corners when the list's range holds records before its
  // first row / after its last row.
  void marks(const Object& o, const Box& b, const std::vector<const Object*>& records, const std::vector<Box>& rows) {
    // From counting from 1 to the index of `rows`; a result that matches no shown row leaves the
    // list without the triangle.
    int current = currentRow(o) - 1;
    int right = b.x + b.w - 40;
    for (size_t k = 0; k < rows.size(); ++k) {
      const Box& r = rows[k];
      // The marks sit at the middle of a row, but at most 200 below its top: 150 for a row 300
      // high, 200 for one 1000 high.
      int cy = r.y + std::min(r.h, 2 * kLineHeight) / 2;
      bool blank = isBlankRecord(session_, *records[k]);
      // A blank record is marked as current only while the list is inserting.
      if (static_cast<int>(k) == current && (!blank || inserting(o)))
        out_ << "<path data-mark=\"current\" d=\"M" << right << " " << cy - 60 << " L" << right - 90 << " " << cy
             << " L" << right << " " << cy + 60 << " Z\" fill=\"#000000\"/>\n";
      if (lockOf(*records[k]).locked)
        out_ << "<rect data-mark=\"locked\" x=\"" << b.x + 30 << "\" y=\"" << cy - 50
             << "\" width=\"100\" height=\"100\" fill=\"#ff0000\"/>\n";
    }
    if (moreBefore(o))
      out_ << "<path data-mark=\"more-before\" d=\"M" << right - 45 << " " << b.y + 40 << " L" << right - 90 << " "
           << b.y + 110 << " L" << right << " " << b.y + 110 << " Z\" fill=\"#000000\"/>\n";
    if (moreAfter(o))
      out_ << "<path data-mark=\"more-after\" d=\"M" << right - 45 << " " << b.y + b.h - 40 << " L" << right - 90 << " "
           << b.y + b.h - 110 << " L" << right << " " << b.y + b.h - 110 << " Z\" fill=\"#000000\"/>\n";
  }

  // Paints back to front: background, label, value area, frame, then the value. Only the first
  // edit region and the first label count, and the other children are used only by a radio field,
  // for its buttons.
  void field(const Object& o, const Box& b) {
    const Object* edit = nullptr;
    const Object* label = nullptr;
    for (auto& c : o.children) {
      if (c->cls == ObjectClass::EditRegion && !edit) edit = c.get();
      if (c->cls == ObjectClass::Label && !label) label = c.get();
    }
    std::string fill = isTrue(o, "translucent") ? "none" : fillOf(o, "#ffffff");
    open(o, b, isRadio(o) ? (isTrue(o, "translucent") ? "none" : fillOf(o, "none")) : fill, 0);
    if (label) draw(*label, b.x, b.y, nullptr);
    // The value goes in the edit region, shifted by the field's corner, or in the whole field when
    // there is none.
    Box vb = edit ? Box{b.x + edit->rect.x, b.y + edit->rect.y, edit->rect.w, edit->rect.h} : b;
    if (edit) rect(vb, edit->props.count("color") ? fillOf(*edit, "#ffffff") : fill, "none", 0);
    frameOf(o, vb);
    if (isInputField(o)) rect(Box{vb.x + 8, vb.y + 8, vb.w - 15, vb.h - 15}, "none", "#808080", 15);  // to type in
    std::string value = fieldValue(session_, o).toString();
    if (isRadio(o)) {
      for (auto& c : o.children) {
        if (c->cls != ObjectClass::Button) continue;
        Box bb{b.x + c->rect.x, b.y + c->rect.y, c->rect.w, c->rect.h};
        // A button without a "value" stands for its name. The choice is made by comparing texts,
        // so the field's value must match exactly for the dot to appear.
        std::string v = c->props.count("value") ? c->props.at("value").toString() : c->name;
        out_ << "<g data-name=\"" << xmlEscape(c->fullName()) << "\" data-class=\"Button\" data-value=\"" << xmlEscape(v)
             << "\" data-checked=\"" << (v == value ? "true" : "false") << "\">\n";
        rect(bb, "none", "none", 0);
        int cx = bb.x + 110, cy = bb.y + bb.h / 2;
        out_ << "<circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"70\" fill=\"#ffffff\" stroke=\"#000000\" "
             << "stroke-width=\"15\"/>\n";
        if (v == value) out_ << "<circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"30\" fill=\"#000000\"/>\n";
        // The circle ends before 190, so 250 leaves a gap; a Text child of the button overrides
        // this with its own position.
        int tx = bb.x + 250;
        for (auto& t : c->children)
          if (t->cls == ObjectClass::Text) tx = bb.x + t->rect.x;
        textLines({buttonLabel(*c)}, tx, cy + kFontSize / 3, fontOf(o), 0);
        out_ << "</g>\n";
      }
    } else if (isCheckBox(o)) {
      int cy = b.y + b.h / 2;
      rect(Box{b.x + 40, cy - 70, 140, 140}, "#ffffff", "#000000", 15);
      if (fieldValue(session_, o).toLogical())
        out_ << "<path d=\"M" << b.x + 70 << " " << cy << " L" << b.x + 100 << " " << cy + 40 << " L" << b.x + 150
             << " " << cy - 40 << "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"25\"/>\n";
      textLines({objectText(o)}, b.x + 240, cy + kFontSize / 3, fontOf(o), 0);
    } else {
      int clip = clipTo(vb);
      // From 460 twips on, two lines and the inset fit and the value is wrapped. A region 1720
      // wide takes (1720 - 120) / 80 = 20 characters a line.
      bool multi = vb.h >= 2 * kLineHeight + kInset;
      std::vector<std::string> lines =
          multi ? wrapText(value, std::max(1, (vb.w - 2 * kInset) / kCharWidth)) : wrapText(value, 1 << 20);
      // A low field has room for one line, so further lines of the value are dropped.
      if (!multi && lines.size() > 1) lines.resize(1);
      // Several lines start at the top, 220 below the edge; a single line is centred, its baseline
      // about a third of the font size below the middle: 150 + 53 = 203 in a field 300 high.
      int baseline = multi ? vb.y + kInset + kFontSize : vb.y + vb.h / 2 + kFontSize / 3;
      if (!value.empty()) textLines(lines, vb.x + kInset, baseline, fontOf(o), clip);
    }
    out_ << "</g>\n";
  }

  host::Session& session_;
  // Only compared by address, to mark the object that has the focus.
  const Object* focus_;
  std::ostringstream out_;
  int clips_ = 0;
};

}  // namespace

// Works on whole characters, not bytes, so that forbidden ones can be told by their code. Both
// quote marks are escaped because the result also goes into attribute values.
std::string xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : utf8Chars(text)) {
    switch (c) {
      case U'&': out += "&amp;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      case U'"': out += "&quot;"; break;
      case U'\'': out += "&apos;"; break;
      default:
        // XML 1.0 allows tab, newline, carriage return and the characters
        // from U+0020 on, except the surrogates and U+FFFE/U+FFFF.
        if (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') break;
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) break;
        out += utf8Text(std::u32string(1, c));
    }
  }
  return out;
}

std::string svgOf(host::Session& session, const Object& root) { return Writer(session).document(root); }

bool writeSvg(host::Session& session, const Object& root, const std::string& path, std::string& error) {
  // Asked before anything is drawn or written, so a refusal leaves the disk untouched.
  std::string why = refusedPictureTarget(session.host().database(), path);
  if (!why.empty()) {
    error = "will not write over \"" + path + "\": " + why;
    return false;
  }
  if (!replaceFile(path, svgOf(session, root))) {
    error = "cannot write \"" + path + "\"";
    return false;
  }
  return true;
}

std::string refusedPictureTarget(const std::string& database, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Comes before the look at the file itself, because a database file's name is refused even when
  // no such file exists. Without a local directory there is nothing to compare.
  if (!database.empty() && !host::isPostgresLocation(database)) {
    // Both paths are made absolute and have links and ".." resolved, so that different spellings
    // of one directory compare equal.
    fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    fs::path dir = fs::weakly_canonical(fs::absolute(database, ec), ec);
    // Compares only the beginning of the name, so names that add an ending to the database file's
    // name are refused too.
    if (!ec && target.parent_path() == dir && target.filename().string().rfind(host::kSqliteFile, 0) == 0)
      return "it is a file of the database";
  }
  fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return "";
  if (!fs::is_regular_file(st)) return "it is not a file";
  std::ifstream f(path, std::ios::binary);
  char head[64] = {};
  f.read(head, sizeof head);
  // A file shorter than the buffer sets the stream's fail state, but gcount() still tells how many
  // bytes came.
  std::string_view start(head, static_cast<size_t>(f.gcount()));
  if (start.empty()) return "";  // an empty file holds nothing to lose
  // A byte order mark and leading white space may stand before the markup and are skipped.
  if (start.rfind("\xEF\xBB\xBF", 0) == 0) start.remove_prefix(3);
  while (!start.empty() && std::isspace(static_cast<unsigned char>(start.front()))) start.remove_prefix(1);
  // document() begins with "<?xml", so a picture written earlier may be replaced.
  if (start.rfind("<?xml", 0) == 0 || start.rfind("<svg", 0) == 0) return "";
  return "it is not an SVG picture";
}

}  // namespace frontend
