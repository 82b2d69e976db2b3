// SVG snapshots: well-formed XML whose groups hold every object's rect at
// the exact twips layout, with the looks of the objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "app/frontend/formview.h"
#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "app/frontend/svg.h"
#include "tabswitch/layout.h"
#include "tests/app/fixture.h"

namespace apptest {
namespace {

// A small, strict reader of the XML the snapshot writes: elements,
// attributes in double quotes, text, the five named entities and numeric
// references, an XML declaration. Anything else is an error.
struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
  // Owned in document order. Each child sits in its own heap allocation, so its address stays the
  // same when this vector grows, and the raw pointers in `parent` and in the fixture's `byName`
  // rely on that.
  std::vector<std::unique_ptr<Element>> children;
  // All character data directly inside the element, joined into one string. Where it stood between
  // the children is lost.
  std::string text;
  const Element* parent = nullptr;

  // Looks at direct children only and gives the first of that name, or null when there is none.
  const Element* child(const std::string& n) const {
    for (auto& c : children)
      if (c->name == n) return c.get();
    return nullptr;
  }
  // A missing attribute and an empty one both give "". Where the difference matters, ask
  // `attrs.count`, as `groups` does.
  std::string attr(const std::string& a) const {
    auto it = attrs.find(a);
    return it == attrs.end() ? "" : it->second;
  }
};

// A recursive descent reader with a single cursor, `i_`, that every method moves forward over
// `s_`. Errors are thrown as std::runtime_error, so a test that parses bad XML fails without
// further checks. The cursor is never set back, so one reader reads one document.
class XmlReader {
 public:
  explicit XmlReader(std::string s) : s_(std::move(s)) {}

  std::unique_ptr<Element> document() {
    skipSpace();
    if (s_.compare(i_, 5, "<?xml") == 0) {
      size_t end = s_.find("?>", i_);
      if (end == std::string::npos) fail("unterminated declaration");
      i_ = end + 2;
    }
    skipSpace();
    auto root = element(nullptr);
    skipSpace();
    // Only white space may follow the root. A second root, stray text or a comment there is an
    // error.
    if (i_ != s_.size()) fail("content after the root element");
    return root;
  }

 private:
  // The offset is where the cursor stands. For an error inside `decoded` that is the start of the
  // piece being decoded, since the cursor moves on only afterwards.
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + " at offset " + std::to_string(i_));
  }
  void skipSpace() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Stops at the first character that cannot belong to a name and leaves the cursor on it. An
  // empty name is an error, which is also how "<!--" and "<![CDATA[" are turned down.
  std::string name() {
    size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == ':' ||
                              s_[i_] == '_' || s_[i_] == '.'))
      ++i_;
    if (start == i_) fail("a name expected");
    return s_.substr(start, i_ - start);
  }
  std::string decoded(const std::string& raw) {
    std::string out;
    for (size_t k = 0; k < raw.size(); ++k) {
      char c = raw[k];
      // Matters for attribute values: element text is already cut at the next '<' before it gets
      // here.
      if (c == '<') fail("'<' in text");
      if (c != '&') {
        out += c;
        continue;
      }
      size_t semi = raw.find(';', k);
      if (semi == std::string::npos) fail("unterminated entity");
      std::string ent = raw.substr(k + 1, semi - k - 1);
      static const std::map<std::string, std::string> named = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
      // A numeric reference becomes '?' whatever its number, so a text compared with its original
      // shows a difference if the writer used one.
      if (named.count(ent)) out += named.at(ent);
      else if (!ent.empty() && ent[0] == '#') out += '?';
      else fail("unknown entity &" + ent + ";");
      // The loop's own ++k then steps past the semicolon. In "a&amp;b" the '&' is at 1 and the ';'
      // at 5, so reading goes on with the 'b' at 6.
      k = semi;
    }
    return out;
  }
  // Reads one element from its '<' to just past its end: first the attributes, then text and
  // children in turn until the matching end tag. The cursor must stand on the '<'.
  std::unique_ptr<Element> element(const Element* parent) {
    // At the end of the input this reads the string's terminating null, so an empty document ends
    // in this error too.
    if (s_[i_] != '<') fail("'<' expected");
    ++i_;
    auto e = std::make_unique<Element>();
    e->parent = parent;
    e->name = name();
    while (true) {
      skipSpace();
      if (i_ >= s_.size()) fail("unterminated tag");
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        return e;
      }
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      std::string a = name();
      skipSpace();
      if (s_[i_] != '=') fail("'=' expected");
      ++i_;
      skipSpace();
      if (s_[i_] != '"') fail("a quoted value expected");
      // The value runs to the next double quote, so a '>' inside it does not end the tag.
      size_t end = s_.find('"', i_ + 1);
      if (end == std::string::npos) fail("unterminated value");
      if (e->attrs.count(a)) fail("attribute " + a + " twice");
      e->attrs[a] = decoded(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
    }
    while (true) {
      // Each round takes the text up to the next '<', which opens either this element's end tag or
      // a child. For "<text>a<tspan>b</tspan></text>" the first round adds "a" and reads the
      // tspan, and the second adds nothing and meets the end tag.
      size_t lt = s_.find('<', i_);
      if (lt == std::string::npos) fail("unterminated element " + e->name);
      e->text += decoded(s_.substr(i_, lt - i_));
      i_ = lt;
      if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        if (name() != e->name) fail("mismatched end tag of " + e->name);
        skipSpace();
        if (s_[i_] != '>') fail("'>' expected");
        ++i_;
        return e;
      }
      // The child gets this element's address as its parent. It stays valid when the unique_ptr is
      // returned, because only the pointer moves and not the element.
      e->children.push_back(element(e.get()));
    }
  }
  std::string s_;
  size_t i_ = 0;
};

// Indexes the named groups of the whole tree, going down through elements of other kinds as well.
// If a name occurs twice, the later one in document order wins.
void groups(const Element& e, std::map<std::string, const Element*>& out) {
  if (e.name == "g" && e.attrs.count("data-name")) out[e.attr("data-name")] = &e;
  for (auto& c : e.children) groups(*c, out);
}

// textOf: the text of an element and its tspans.
std::string textOf(const Element& e) {
  std::string out = e.text;
  for (auto& c : e.children) out += textOf(*c);
  return out;
}

class SvgSnapshot : public FrontFixture {
 protected:
  // Draws the active form as it is now and rebuilds the tree and the index. Call it again after
  // each change to the form. The old tree is destroyed then, so Element pointers taken before the
  // call must not be used after it.
  void parse() {
    const host::Object* root = frontend::activeRoot(session);
    ASSERT_NE(root, nullptr);
    svg = frontend::svgOf(session, *root);
    doc = XmlReader(svg).document();
    byName.clear();
    groups(*doc, byName);
  }
  // rectOf: the rect of the object's group, as "x y width height".
  std::string rectOf(const std::string& fullName) {
    // The two failure words differ from any rect, so a failed comparison tells whether the group
    // or only its rect is absent. The numbers are compared as text, so "405.0" would not pass for
    // "405".
    auto it = byName.find(fullName);
    if (it == byName.end()) return "missing";
    const Element* r = it->second->child("rect");
    if (!r) return "no rect";
    return r->attr("x") + " " + r->attr("y") + " " + r->attr("width") + " " + r->attr("height");
  }
  std::string svg;
  std::unique_ptr<Element> doc;
  std::map<std::string, const Element*> byName;
};

TEST_F(SvgSnapshot, TheTabStopFormAtItsExactTwipsLayout) {
  openTabswitch();
  parse();
  EXPECT_EQ(doc->name, "svg");
  EXPECT_EQ(doc->attr("viewBox"), "0 0 14610 9030");
  // The view box is in twips and the size in pixels, at 15 twips to a pixel (1440 and 96 to the
  // inch): 14610 / 15 = 974 and 9030 / 15 = 602.
  EXPECT_EQ(doc->attr("width"), "974");
  EXPECT_EQ(doc->attr("height"), "602");
  ASSERT_NE(doc->child("title"), nullptr);
  EXPECT_EQ(doc->child("title")->text, "Tab Switch");
  // Every rect is the object's place in twips from the page's corner.
  EXPECT_EQ(rectOf("#PAGE2"), "0 0 14610 9030");
  EXPECT_EQ(rectOf("#PAGE2.RADBUT"), "11010 855 1545 1110");
  EXPECT_EQ(rectOf("#PAGE2.#BOX14"), "390 1080 7110 3525");
  EXPECT_EQ(rectOf("#PAGE2.#BOX14.DEALS"), "495 1501 4290 2714");
  // Rows follow each other without a gap: the first begins at 1576 and is 585 high, so the second
  // begins at 2161.
  EXPECT_EQ(rectOf("#PAGE2.#BOX14.DEALS.#RECORD5"), "495 1576 4154 585");
  EXPECT_EQ(rectOf("#PAGE2.#BOX14.DEALS.#RECORD5-2"), "495 2161 4154 585");
  EXPECT_EQ(rectOf("#PAGE2.#BOX14.DEALS.#RECORD5-2.Dealname"), "600 2161 3855 405");
  EXPECT_EQ(rectOf("#PAGE2.#BOX19.LIST_TABLE"), "8190 2611 5775 5279");
  EXPECT_EQ(rectOf("#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7"), "8190 6826 5594 690");
  // The third detail row: the seventh begins at 6826 and a row is 690 high, so this one begins at
  // 6826 - 4 * 690 = 4066.
  EXPECT_EQ(rectOf("#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor_Index"), "8295 4066 1845 525");
  EXPECT_EQ(rectOf("#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor"), "10380 4066 2730 525");
  EXPECT_EQ(rectOf("#PAGE2.#TEXT9"), "645 5100 6795 3120");
  EXPECT_EQ(rectOf("#PAGE2.#TEXT11"), "7935 8145 5460 240");
  // Colours: the light grey page, white records.
  EXPECT_EQ(byName["#PAGE2"]->child("rect")->attr("fill"), "#c0c0c0");
  // White although this is the current record, because the focus is still on the radio button at
  // opening. The next test sees a record turn grey once the cursor is in it.
  EXPECT_EQ(byName["#PAGE2.#BOX14.DEALS.#RECORD5"]->child("rect")->attr("fill"), "#ffffff");
  // Texts, escaped where they need it.
  const Element* note = byName["#PAGE2.#TEXT9"]->child("text");
  ASSERT_NE(note, nullptr);
  EXPECT_NE(textOf(*note).find("to be \"touched\", thus"), std::string::npos);
  // The reader decodes entities, so only the raw picture can show that the quotes were written
  // escaped.
  EXPECT_NE(svg.find("&quot;touched&quot;"), std::string::npos);
  EXPECT_EQ(textOf(*byName["#PAGE2.#BOX14.DEALS.#RECORD5.Dealname"]->child("text")),
            appforms::sampleDeals().at(0).name);
}

TEST_F(SvgSnapshot, FramesColoursAndRadioButtonsAsTheFormLooksNow) {
  openTabswitch();
  run("click Dealname 2\n");
  parse();
  const Element* dealname = byName["#PAGE2.#BOX14.DEALS.#RECORD5-2.Dealname"];
  // Looking up an unknown name with [] gives a null pointer, so this has to come before the first
  // use.
  ASSERT_NE(dealname, nullptr);
  EXPECT_EQ(dealname->attr("data-frame"), "Outside3DFrame");
  EXPECT_EQ(dealname->attr("data-focus"), "true");
  EXPECT_EQ(dealname->child("rect")->attr("fill"), "none");  // translucent
  EXPECT_EQ(byName["#PAGE2.#BOX14.DEALS.#RECORD5-2"]->child("rect")->attr("fill"), "#808080");
  // A raised frame: dark bottom and right edges, as wide as the thickness.
  int paths = 0;
  for (auto& c : dealname->children)
    if (c->name == "path") {
      ++paths;
      EXPECT_EQ(c->attr("stroke-width"), "50");
    }
  // The count is needed because the loop's check on the width would also pass with no path at all.
  EXPECT_EQ(paths, 2);
  const Element* index = byName["#PAGE2.RADBUT.#BUTTON24"];
  const Element* name = byName["#PAGE2.RADBUT.#BUTTON26"];
  ASSERT_TRUE(index && name);
  EXPECT_EQ(index->attr("data-checked"), "true");
  EXPECT_EQ(name->attr("data-checked"), "false");
}

TEST_F(SvgSnapshot, TextThatLooksLikeMarkupStaysText) {
  openPeople();
  host::UIObject name(session, object("Name", 1)->shared_from_this());
  // Set through the object and not typed, so that the control character gets into the value. XML
  // 1.0 cannot hold U+0001 even as a reference, and the text expected below is the value without
  // it.
  name.set("value", std::string("<b>Ann & \"Bo\"</b>\x01"));
  parse();
  const Element* field = byName["#PAGE2.#BOX4.PEOPLE.#RECORD5.Name"];
  ASSERT_NE(field, nullptr);
  ASSERT_NE(field->child("text"), nullptr);
  EXPECT_EQ(textOf(*field->child("text")), "<b>Ann & \"Bo\"</b>");
}

TEST_F(SvgSnapshot, TheScriptCommandWritesTheFile) {
  openPeople();
  std::string path = dir.path() + "/people.svg";
  run("svg " + path + "\n");
  EXPECT_EQ(exitCode(), 0) << errors();
  std::ifstream f(path);
  std::stringstream content;
  content << f.rdbuf();
  // An empty or half-written file fails here too, since the reader demands a complete root
  // element.
  EXPECT_NO_THROW(XmlReader(content.str()).document());
  EXPECT_NE(content.str().find("data-name=\"#PAGE2.PICK\""), std::string::npos);
}

TEST_F(SvgSnapshot, AFileThatCannotBeWrittenIsAScriptError) {
  openPeople();
  run("svg " + dir.path() + "/no/such/dir/people.svg\ndump\n");
  EXPECT_EQ(exitCode(), 2);
  EXPECT_EQ(errors(), "test:1: cannot write \"" + dir.path() + "/no/such/dir/people.svg\"\n");
}

// --- where a picture may be written -----------------------------------------

std::string contentOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream content;
  content << f.rdbuf();
  return content.str();
}

// Sorted because a directory is listed in no particular order. Subdirectories are named but not
// entered.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SvgSnapshot, NeverWritesOverTheDatabaseOrAFileThatIsNoPicture) {
  openTabswitch();
  std::string notes = dir.path() + "/notes.txt";
  std::ofstream(notes) << "keep me";
  // Has to exist so that "sub/../tables.db" is a real path to the database by another spelling.
  std::filesystem::create_directory(dir.path() + "/sub");
  const std::string tables = contentOf(dir.path() + "/tables.db");
  const std::vector<std::string> before = filesIn(dir.path());
  struct Case {
    std::string target;
    std::string why;
  } cases[] = {
      {dir.path() + "/tables.db", "it is a file of the database"},
      {dir.path() + "/sub/../tables.db", "it is a file of the database"},
      // A journal that is not there now would be taken for the database's.
      {dir.path() + "/tables.db-journal", "it is a file of the database"},
      {dir.path() + "/tables.db.locks", "it is a file of the database"},
      {notes, "it is not an SVG picture"},
      {dir.path(), "it is not a file"},
  };
  const host::Object* root = frontend::activeRoot(session);
  ASSERT_NE(root, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string error;
    EXPECT_FALSE(frontend::writeSvg(session, *root, c.target, error));
    EXPECT_EQ(error, "will not write over \"" + c.target + "\": " + c.why);
  }
  // In a script the refusal is the script's error.
  run("svg " + dir.path() + "/tables.db\n");
  EXPECT_EQ(exitCode(), 2);
  EXPECT_EQ(errors(), "test:1: will not write over \"" + dir.path() + "/tables.db\": it is a file of the database\n");
  EXPECT_EQ(contentOf(dir.path() + "/tables.db"), tables);
  EXPECT_EQ(contentOf(notes), "keep me");
  // The same names as before: no refused target was created, the journal included, and no
  // temporary file stayed behind.
  EXPECT_EQ(filesIn(dir.path()), before);
}

TEST_F(SvgSnapshot, APictureReplacesTheOldOneInOneStep) {
  openPeople();
  // The old picture has a second name: a picture written in place would
  // change it under both names; one written beside it and renamed over it
  // leaves the second name with the old picture, whole.
  std::string path = dir.path() + "/people.svg";
  std::string other = dir.path() + "/old.svg";
  // A minimal picture, but recognisably SVG: a file that is not would be refused, as the test
  // above shows, and never replaced.
  const std::string old = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
  std::ofstream(path) << old;
  std::filesystem::create_hard_link(path, other);
  const std::vector<std::string> before = filesIn(dir.path());

  run("svg " + path + "\n");
  EXPECT_EQ(exitCode(), 0) << errors();
  EXPECT_EQ(contentOf(other), old);
  EXPECT_NE(contentOf(path).find("data-name=\"#PAGE2.PICK\""), std::string::npos);
  EXPECT_EQ(filesIn(dir.path()), before);  // nothing left beside it
}

// Every list marks its current record as the screen does, and the
// records it does not show; another user's lock is marked on its row.
TEST_F(SvgSnapshot, ListsMarkTheirCurrentRecordTheRecordsTheyDoNotShowAndLocks) {
  openTabswitch();
  // Gives the marks in drawing order, so the lists compared below fix their order as well. `at`
  // throws if the frame is not in the picture.
  auto marksOf = [&](const std::string& frame) {
    std::vector<std::string> out;
    for (auto& c : byName.at(frame)->children)
      if (!c->attr("data-mark").empty()) out.push_back(c->attr("data-mark"));
    return out;
  };
  using Marks = std::vector<std::string>;
  parse();
  // Four of the twelve deals are in view, so more follow. The first deal has fewer than seven
  // investors, so the detail list shows them all and has only its current mark.
  EXPECT_EQ(marksOf("#PAGE2.#BOX14.DEALS"), (Marks{"current", "more-after"}));
  EXPECT_EQ(marksOf("#PAGE2.#BOX19.LIST_TABLE"), (Marks{"current"}));

  session.setUserName("ann");
  ScriptUser other(host);
  other.openForm(tabswitch::AliasPath);
  // The cursor stays on the record, so the change is not posted and the lock is held for the rest
  // of the test.
  other.run("click Dealname 2\nkey F9\ntype !\n");
  run("key Tab\nkey End\nwait 0\n");
  parse();
  // At the end of the list the second record is out of view, so its lock is not marked. Home
  // brings it back, and the mark with it.
  EXPECT_EQ(marksOf("#PAGE2.#BOX14.DEALS"), (Marks{"current", "more-before"}));
  run("key Home\nwait 0\n");
  parse();
  EXPECT_EQ(marksOf("#PAGE2.#BOX14.DEALS"), (Marks{"current", "locked", "more-after"}));
}

// The picture in the README is the program's own and current: what
// `deals --svg docs/frontend-snapshot.svg` writes on a new sample database.
// (When the drawing changes, write it again so.)
TEST_F(SvgSnapshot, TheReadmesPictureIsWhatTheProgramDrawsNow) {
  frontend::Options o;
  // A path of its own, apart from the fixture's database, so that the program creates a fresh
  // sample database there.
  o.db = dir.path() + "/readme";
  o.create = true;
  o.svg = dir.path() + "/snapshot.svg";
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(frontend::runProgram(o, in, out, err), frontend::ExitOk) << err.str();
  auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    return all.str();
  };
  const std::string readme = read(std::string(TEST_SOURCE_DIR) + "/docs/frontend-snapshot.svg");
  // A file that cannot be opened reads as empty, so without this a missing picture would show up
  // only as a difference.
  ASSERT_FALSE(readme.empty());
  // Compared inside EXPECT_TRUE so that a failure prints this one sentence and not both pictures
  // in full.
  EXPECT_TRUE(read(o.svg) == readme) << "docs/frontend-snapshot.svg is not what the program draws now";
}

}  // namespace
}  // namespace apptest
