// Keys that could destroy what the user has, on the application's forms in
// the program's script mode: a delete asks first and No deletes nothing; a
// new record that cannot be posted is left with Esc or by quitting. The
// database file is read afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "host/store/store.h"
#include "tests/support/library_fixture.h"

namespace {

using host::Row;
using nlohmann::json;

class ByScript : public ::testing::Test {
 protected:
  void SetUp() override {
    host::Error error;
    ASSERT_TRUE(appforms::ensureSampleDatabase(dir.path(), error)) << error.text;
  }

  // run: `script` on `form` in script mode; the dumps it printed.
  std::vector<json> run(const std::string& script, const std::string& form = "deals") {
    frontend::Options options;
    options.db = dir.path();
    options.form = form;
    options.script = "-";
    std::istringstream in(script);
    std::ostringstream out, err;
    code = frontend::runProgram(options, in, out, err);
    errors = err.str();
    std::vector<json> dumps;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) dumps.push_back(json::parse(line));
    return dumps;
  }

  std::vector<Row> rows(const std::string& table) {
    host::Error error;
    std::unique_ptr<host::Store> store = host::openStore(dir.path(), error);
    EXPECT_TRUE(store) << error.text;
    std::vector<Row> out;
    if (store) { EXPECT_TRUE(store->scan(table, {}, {}, false, host::Direction::Forward, 100000, out).ok()); }
    return out;
  }
  // linksWhere: the links whose field `column` (0: deal, 1: investor) is `key`.
  size_t linksWhere(size_t column, const std::string& key) {
    auto links = rows(appforms::LinksTable);
    return static_cast<size_t>(
        std::count_if(links.begin(), links.end(), [&](const Row& r) { return r[column].toString() == key; }));
  }
  bool stored(const std::string& table, const std::string& key) {
    for (const Row& r : rows(table))
      if (r[0].toString() == key) return true;
    return false;
  }
  static std::vector<json> boxes(const std::vector<json>& dumps) {
    std::vector<json> out;
    for (const json& d : dumps)
      for (const json& b : d.at("boxes")) out.push_back(b);
    return out;
  }

  libtest::TempDir dir;
  int code = -1;
  std::string errors;
};

// --- Deleting a record from the keyboard ------------------------------------

TEST_F(ByScript, ADeleteAsksNamingTheRecordAndNoDeletesNothing) {
  const appforms::SampleDeal& deal = appforms::sampleDeals().front();
  auto investors = appforms::sampleInvestors();
  std::sort(investors.begin(), investors.end());
  const std::string investor = investors.front().first;
  struct Case {
    const char* form;
    std::string clicks;  // the form opened, in edit mode, the record clicked
    std::string table;
    std::string key;
    size_t column;       // of the links that go with the record
    std::string record;  // "the deal Acme Holdings Recapitalisation"
    std::string linkNoun;
  };
  ASSERT_GT(linksWhere(0, deal.key), 1u);
  const Case cases[] = {
      {"deals", "click EDIT_BUTTON\nclick Dealname 1\n", appforms::DealsTable, deal.key, 0, "the deal " + deal.name,
       "investor link"},
      {"investors", "open :WORK:investors\nclick EDIT_BUTTON\nclick Investor 1\n", appforms::InvestorsTable, investor,
       1, "the investor " + investors.front().second, "deal link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const size_t links = linksWhere(c.column, c.key);
    ASSERT_GT(links, 0u);
    const std::string question =
        "Delete " + c.record + " and its " + std::to_string(links) + " " + c.linkNoun + (links == 1 ? "" : "s") + "?";
    auto d = run(c.clicks + "answer No\nkey Ctrl+Delete\ndump\n");
    ASSERT_EQ(code, 0) << errors;
    auto shown = boxes(d);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["kind"], "Question");
    EXPECT_EQ(shown[0]["text"], question);
    EXPECT_TRUE(stored(c.table, c.key));
    EXPECT_EQ(linksWhere(c.column, c.key), links);

    const size_t allLinks = rows(appforms::LinksTable).size();
    run(c.clicks + "answer Yes\nkey Ctrl+Delete\n");
    ASSERT_EQ(code, 0) << errors;
    EXPECT_FALSE(stored(c.table, c.key));
    EXPECT_EQ(linksWhere(c.column, c.key), 0u);
    EXPECT_EQ(rows(appforms::LinksTable).size(), allLinks - links);
  }
}

TEST_F(ByScript, ALinkDeletedFromTheKeyboardIsNamedByWhatItsRowShows) {
  const appforms::SampleDeal& deal = appforms::sampleDeals().front();
  const size_t links = linksWhere(0, deal.key);
  auto d = run("click EDIT_BUTTON\nclick Investor_Index 1\nanswer No\nkey Ctrl+Delete\ndump\n");
  auto shown = boxes(d);
  ASSERT_EQ(shown.size(), 1u);
  const std::string text = shown[0]["text"];
  EXPECT_EQ(text.rfind("Delete the record \"" + deal.investors.front(), 0), 0u) << text;
  EXPECT_NE(text.find("of \"DEA-INV.DB\"?"), std::string::npos) << text;
  EXPECT_EQ(linksWhere(0, deal.key), links);
}

TEST_F(ByScript, FieldsThatKeepRecordsFromBeingDeletedAskNothing) {
  const size_t deals = rows(appforms::DealsTable).size();
  auto d = run("key F9\nclick Dealname 1\nanswer Yes\nkey Ctrl+Delete\nclick Investor_Index 1\nkey Ctrl+Delete\ndump\n",
               "tabswitch");
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EQ(boxes(d), std::vector<json>{});
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
}

// --- A new record that cannot be posted ------------------------------------

TEST_F(ByScript, ANewRecordThatCannotBePostedIsLeftWithEsc) {
  const size_t deals = rows(appforms::DealsTable).size();
  auto d =
      run("click EDIT_BUTTON\nclick Dealname 1\nkey Insert\ntype Trap Deal\nkey Up\ndump\n"
          "key Escape\nkey Escape\ndump\nkey Down\nclick EDIT_BUTTON\ndump\n");
  ASSERT_EQ(code, 0) << errors;
  ASSERT_EQ(d.size(), 3u);
  // The post is refused and says how to leave.
  ASSERT_EQ(d[0]["boxes"].size(), 1u);
  EXPECT_EQ(d[0]["boxes"][0]["kind"], "Error");
  EXPECT_EQ(d[0]["status"], "Esc undoes the change to the field; Esc again drops the record's changes.");
  EXPECT_EQ(d[1]["status"], "The changes to the record were dropped.");
  for (const json& r : d[1]["tableFrames"][0]["records"]) EXPECT_NE(r["fields"]["Dealname"], "Trap Deal");
  EXPECT_EQ(d[2]["mode"], "View");
  EXPECT_EQ(d[2]["boxes"], json::array());
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
}

TEST_F(ByScript, ANewRecordWithTextAsksBeforeTheDeleteKeyDropsIt) {
  const size_t deals = rows(appforms::DealsTable).size();
  auto d =
      run("click EDIT_BUTTON\nclick Dealname 1\nkey Insert\ntype Trap Deal\nanswer No\nkey Ctrl+Delete\ndump\n"
          "answer Yes\nkey Ctrl+Delete\ndump\n");
  ASSERT_EQ(d.size(), 2u);
  ASSERT_EQ(d[0]["boxes"].size(), 1u);
  EXPECT_EQ(d[0]["boxes"][0]["text"], "Drop the new record of \"DEALS.DB\"?");
  EXPECT_EQ(d[0]["focus"]["name"].get<std::string>().find("Dealname") != std::string::npos, true);
  bool shown = false;
  for (const json& r : d[0]["tableFrames"][0]["records"]) shown = shown || r["fields"]["Dealname"] == "Trap Deal";
  EXPECT_TRUE(shown);
  for (const json& r : d[1]["tableFrames"][0]["records"]) EXPECT_NE(r["fields"]["Dealname"], "Trap Deal");
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
}

// --- Leaving the program ----------------------------------------------------

TEST_F(ByScript, QuittingWithARecordThatCannotBePostedAsksGoBackOrDiscard) {
  const size_t deals = rows(appforms::DealsTable).size();
  const std::string trap = "click EDIT_BUTTON\nclick Dealname 1\nkey Insert\ntype Trap Deal\n";
  // No: back to the record, which the script then drops with Esc.
  auto d = run(trap + "answer No\nkey F10\ndump\nkey Escape\nkey Escape\n");
  ASSERT_EQ(code, 0) << errors;
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0]["boxes"].size(), 1u);
  EXPECT_EQ(d[0]["boxes"][0]["title"], "Leave");
  EXPECT_EQ(d[0]["boxes"][0]["text"],
            "The record being changed cannot be posted: The key field \"Deal Index\" of \"DEALS.DB\" has no value. "
            "Discard its changes and leave? (No goes back to the record.)");
  bool shown = false;
  for (const json& r : d[0]["tableFrames"][0]["records"]) shown = shown || r["fields"]["Dealname"] == "Trap Deal";
  EXPECT_TRUE(shown);
  // Yes: the new record is dropped and the program ends.
  run(trap + "answer Yes\nkey F10\n");
  EXPECT_EQ(code, 0) << errors;
  // Nothing answered at the end of a script: nothing is posted, and the
  // script fails saying why.
  run(trap);
  EXPECT_EQ(code, 2);
  EXPECT_NE(errors.find("could not be posted"), std::string::npos) << errors;
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
}

TEST_F(ByScript, EscInTheNotepadUndoesTheTypingBeforeItCancels) {
  const std::string key = appforms::sampleDeals().front().key;
  const std::string before = rows(appforms::DealsTable).at(0)[6].toString();
  auto d = run("click EDIT_BUTTON\nclick MEMO\ntype  scrap this\nkey Escape\ndump\nkey Escape\ndump\n");
  ASSERT_EQ(code, 0) << errors;
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["form"], "Deal Memo");
  json memo;
  for (const json& f : d[0]["fields"])
    if (f["name"].get<std::string>().find("fdMemo") != std::string::npos) memo = f["value"];
  EXPECT_EQ(memo, before);
  EXPECT_EQ(d[1]["forms"], json::array({"Deals"}));
  EXPECT_EQ(rows(appforms::DealsTable).at(0)[6].toString(), before);
  EXPECT_EQ(rows(appforms::DealsTable).at(0)[0].toString(), key);
}

TEST_F(ByScript, QuittingWithTheNotepadOpenKeepsItsText) {
  const std::string key = appforms::sampleDeals().front().key;
  auto notes = [&] {
    for (const Row& r : rows(appforms::DealsTable))
      if (r[0].toString() == key) return r[6].toString();
    return std::string("(none)");
  };
  const std::string before = notes();
  run("click EDIT_BUTTON\nclick MEMO\ntype  Kept on leaving.\nkey F10\n");
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EQ(notes(), before + " Kept on leaving.");
}

}  // namespace
