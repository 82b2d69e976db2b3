// The deals form and its dialogs in script mode, as a user gets around them:
// clicks on the dialogs' buttons through the terminal's own road (the screen
// is painted, the object drawn under the cell is found, and the click goes
// to it: the script command `mouse`), every dialog's OK and Cancel checked
// in the database; F8 to the buttons; the help line of what is in front.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "app/frontend/screen.h"
#include "host/store/store.h"
#include "host/winapi/winapi.h"
#include "tests/support/library_fixture.h"

namespace {

using host::Row;

struct Cell {
  int x = -1, y = -1;
};

class DealsFormScript : public ::testing::Test {
 protected:
  void SetUp() override {
    host::Error error;
    ASSERT_TRUE(appforms::ensureSampleDatabase(dir.path(), error)) << error.text;
  }

  // run: the deals form in script mode; every JSON line it printed.
  std::vector<nlohmann::json> run(const std::string& script) {
    frontend::Options options;
    options.db = dir.path();
    options.form = "deals";
    options.script = "-";
    std::istringstream in(script);
    std::ostringstream out, err;
    EXPECT_EQ(frontend::runProgram(options, in, out, err), 0) << err.str();
    std::vector<nlohmann::json> lines;
    std::istringstream printed(out.str());
    for (std::string l; std::getline(printed, l);) lines.push_back(nlohmann::json::parse(l));
    return lines;
  }

  // cellOf: the middle of the one place where `label` is drawn on the
  // screen that `opening` leaves (a dialog left open ends its wait with the
  // script, so nothing is changed).
  Cell cellOf(const std::string& opening, const std::string& label) {
    auto lines = run(opening + "screen\n");
    Cell at;
    if (lines.empty()) return at;
    const auto& screen = lines.back().at("screen");
    for (size_t y = 0; y < screen.size(); ++y) {
      std::string row = screen[y];
      size_t pos = row.find(label);
      if (pos == std::string::npos) continue;
      EXPECT_EQ(at.y, -1) << label << " is drawn twice";
      at.y = static_cast<int>(y);
      at.x = static_cast<int>(frontend::utf8Chars(row.substr(0, pos)).size() + frontend::utf8Chars(label).size() / 2);
    }
    return at;
  }

  std::vector<Row> rows(const std::string& table) {
    host::Error error;
    auto store = host::openStore(dir.path(), error);
    std::vector<Row> out;
    if (!store) return out;
    EXPECT_TRUE(store->scan(table, {}, {}, false, host::Direction::Forward, 100000, out).ok());
    return out;
  }
  std::string firstNotes() { return rows(appforms::DealsTable).at(0)[6].toString(); }

  libtest::TempDir dir;
};

struct DialogCase {
  const char* dialog;
  const char* opening;  // the lines that open it and fill it in
  const char* table;    // where accepting it adds a record (nullptr: the notes)
};

const DialogCase kDialogs[] = {
    {"New Deal", "click EDIT_BUTTON\nclick NEW_DEAL\ntype Nordic Timber\n", appforms::DealsTable},
    {"Pick Investor", "click EDIT_BUTTON\nclick LINK_INVESTOR\nkey Down\nkey Down\nkey Down\nkey Down\nkey Down\n",
     appforms::LinksTable},
    {"New Investor", "click EDIT_BUTTON\nclick NEW_INVESTOR\ntype Fjord Partners\n", appforms::InvestorsTable},
    {"Deal Memo", "click EDIT_BUTTON\nclick MEMO\ntype Signed.\n", nullptr},
};

TEST_F(DealsFormScript, OkAndCancelAnswerEveryDialog) {
  for (const DialogCase& c : kDialogs) {
    for (const std::string label : {"[ Cancel ]", "[ OK ]"}) {
      SCOPED_TRACE(std::string(c.dialog) + " " + label);
      Cell at = cellOf(c.opening, label);
      ASSERT_GE(at.y, 0) << "no " << label << " on the screen";
      size_t before = c.table ? rows(c.table).size() : 0;
      std::string notes = firstNotes();
      auto lines = run(std::string(c.opening) + "mouse " + std::to_string(at.x) + " " + std::to_string(at.y) +
                       "\ndump\n");
      ASSERT_FALSE(lines.empty());
      const auto& dump = lines.back();
      // The click ended the dialog: only the deals form is open.
      EXPECT_EQ(dump["forms"], nlohmann::json::array({"Deals"})) << dump["boxes"];
      bool ok = label == "[ OK ]";
      if (c.table) {
        EXPECT_EQ(rows(c.table).size(), before + (ok ? 1 : 0));
      } else {
        EXPECT_EQ(firstNotes(), ok ? notes + "Signed." : notes);
      }
    }
  }
}

// F8 reaches the form's buttons from anywhere, and goes on to the next one.
TEST_F(DealsFormScript, F8ReachesTheButtonsOneAfterTheOther) {
  auto d = run("key F8\ndump\nkey F8\ndump\nkey F6\nkey F8\ndump\n");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0]["focus"]["name"], "#PAGE2.EDIT_BUTTON");
  EXPECT_EQ(d[1]["focus"]["name"], "#PAGE2.NEW_DEAL");
  EXPECT_EQ(d[2]["focus"]["name"], "#PAGE2.EDIT_BUTTON") << "from the list of investors";
}

// The help line fits what is in front: a dialog's keys are Enter and Esc,
// without F9 where nothing can be edited; the quit key is always there, also
// where the screen is narrow; F1 lists the keys in a box.
TEST_F(DealsFormScript, TheHelpLineFitsWhatIsInFront) {
  auto last = [](const nlohmann::json& lines) { return lines.back().get<std::string>(); };
  auto d = run("screen\nclick EDIT_BUTTON\nclick LINK_INVESTOR\nscreen\nkey F1\nsize 60 24\nscreen\nkey Escape\ndump\n");
  ASSERT_EQ(d.size(), 4u);
  std::string form = last(d[0]["screen"]);
  EXPECT_NE(form.find("F9 edit"), std::string::npos) << form;
  EXPECT_NE(form.find("F10/Ctrl+Q quit"), std::string::npos) << form;
  std::string dialog = last(d[1]["screen"]);
  EXPECT_NE(dialog.find("Enter OK  Esc Cancel"), std::string::npos) << dialog;
  EXPECT_EQ(dialog.find("F9"), std::string::npos) << dialog;
  EXPECT_NE(dialog.find("F10/Ctrl+Q quit"), std::string::npos) << dialog;
  std::string narrow = last(d[2]["screen"]);
  EXPECT_NE(narrow.find("F10/Ctrl+Q quit"), std::string::npos) << narrow;
  EXPECT_LE(frontend::utf8Chars(narrow).size(), 60u);
  const auto& boxes = d[3]["boxes"];
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["title"], "Keys");
  std::string keys = boxes[0]["text"];
  EXPECT_NE(keys.find("Escape: Cancel"), std::string::npos) << keys;
  EXPECT_EQ(keys.find("F9"), std::string::npos) << keys;
}

// A status message stays only until the next action that succeeds; Copy
// Notes says what it copied.
TEST_F(DealsFormScript, StatusMessagesClearAtTheNextSuccessAndCopyNotesSaysWhatItCopied) {
  winapi::testing::reset();
  auto d = run("click EDIT_BUTTON\nclick PASTE_NOTES\ndump\nkey Down\ndump\nclick COPY_NOTES\ndump\n");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0]["status"], "The clipboard holds no text.");
  EXPECT_EQ(d[1]["status"], "") << "the move succeeded";
  const auto& deal = appforms::sampleDeals().at(0);  // the keys moved nothing: the focus is on a button
  const std::string notes = rows(appforms::DealsTable).at(0)[6].toString();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(d[2]["status"], "Copied the notes of " + deal.name + " (" +
                                std::to_string(frontend::utf8Chars(notes).size()) + " characters) to the clipboard.");
  winapi::testing::reset();
}

// At 80 x 24 the deals form does not fit: the view follows the focus, the
// status line says how large the form is, and a click lands on what the
// screen shows there.
TEST_F(DealsFormScript, ASmallTerminalShowsThePartOfTheFormThatHoldsTheFocus) {
  const auto& first = appforms::sampleDeals().at(0);
  auto d = run("size 80 24\nscreen\nkey F6\nkey F6\nscreen\n");
  ASSERT_EQ(d.size(), 2u);
  auto text = [](const nlohmann::json& screen) {
    std::string all;
    for (const auto& l : screen) all += l.get<std::string>() + "\n";
    return all;
  };
  std::string top = text(d[0]["screen"]), list = text(d[1]["screen"]);
  EXPECT_NE(top.find("Form 118\u00d738, part shown"), std::string::npos) << top;
  EXPECT_NE(top.find(first.name), std::string::npos) << top;
  EXPECT_NE(top.find("F10/Ctrl+Q quit"), std::string::npos) << top;
  // On the investors' list, at the bottom of the form: their rows are shown.
  const std::string investor = first.investors.at(1);
  EXPECT_NE(list.find(investor), std::string::npos) << list;
  EXPECT_EQ(d[1]["screen"].size(), 24u);

  // A click on the second investor's row, where the screen shows it.
  int y = -1;
  for (size_t i = 0; i < d[1]["screen"].size(); ++i)
    if (d[1]["screen"][i].get<std::string>().find(investor) != std::string::npos) y = static_cast<int>(i);
  ASSERT_GE(y, 0);
  int x = static_cast<int>(frontend::utf8Chars(d[1]["screen"][static_cast<size_t>(y)].get<std::string>().substr(
                                0, d[1]["screen"][static_cast<size_t>(y)].get<std::string>().find(investor)))
                               .size()) + 2;
  d = run("size 80 24\nkey F6\nkey F6\nmouse " + std::to_string(x) + " " + std::to_string(y) + "\ndump\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["focus"]["row"], 2) << d[0]["focus"];
}

// The investor lookup finds as the user types: the list moves to the first
// investor whose index begins with the letters, and OK links that one.
TEST_F(DealsFormScript, TheLookupFindsAsTheUserTypes) {
  std::string wanted;
  for (const auto& [key, name] : appforms::sampleInvestors())
    if (key.rfind("GLA", 0) == 0) wanted = key;
  ASSERT_FALSE(wanted.empty());
  size_t before = rows(appforms::LinksTable).size();
  auto d = run("click EDIT_BUTTON\nclick LINK_INVESTOR\ntype gla\ndump\nkey Enter\ndump\n");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["status"], "Find in Investor_Index: gla");
  std::string focused;
  for (const auto& f : d[0]["fields"])
    if (f["name"] == d[0]["focus"]["name"]) focused = f["value"];
  EXPECT_EQ(focused, wanted);
  EXPECT_EQ(rows(appforms::LinksTable).size(), before + 1);
  bool linked = false;
  for (const Row& r : rows(appforms::LinksTable))
    if (r[0].toString() == appforms::sampleDeals().at(0).key && r[1].toString() == wanted) linked = true;
  EXPECT_TRUE(linked);
}

}  // namespace
