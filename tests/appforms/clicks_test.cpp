// Clicks on the dialogs' buttons through the terminal's own road: the screen
// is painted, the object drawn under the cell is found, and the click goes to
// it (the script command `mouse`, as the terminal does for a mouse click).
// Every dialog of the deals form, OK and Cancel, checked in the database.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "app/frontend/screen.h"
#include "host/store/store.h"
#include "tests/support/library_fixture.h"

namespace {

using host::Row;

struct Cell {
  int x = -1, y = -1;
};

class DialogClicks : public ::testing::Test {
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

TEST_F(DialogClicks, OkAndCancelAnswerEveryDialog) {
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

}  // namespace
