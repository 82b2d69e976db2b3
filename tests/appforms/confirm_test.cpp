// Keys that could destroy what the user has, on the application's forms in
// the program's script mode: a delete asks first and No deletes nothing; a
// new record that cannot be posted is left with Esc or by quitting; the
// memo notepad's text is edited at the cursor and kept on quitting. The
// database is read afterwards, on SQLite and, when DEALS_TEST_PG names a
// server, on PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "host/core/utf8.h"
#include "host/store/store.h"
#include "tests/support/engines.h"
#include "tests/support/library_fixture.h"
#ifdef TESTS_WITH_POSTGRES
#include "testkit/pg_scratch.h"
#endif

namespace {

using host::Row;
using nlohmann::json;

class ByScript : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    location = dir.path();
#ifdef TESTS_WITH_POSTGRES
    if (GetParam() == "postgres") {
      scratch = std::make_unique<pgtest::Scratch>();
      ASSERT_EQ(scratch->error(), "");
      location = scratch->conninfo();
    }
#endif
    if (GetParam() == "postgres" && location == dir.path()) GTEST_SKIP() << "built without PostgreSQL";
    host::Error error;
    ASSERT_TRUE(appforms::ensureSampleDatabase(location, error)) << error.text;
  }

  // run: `script` on `form` in script mode; the dumps it printed.
  std::vector<json> run(const std::string& script, const std::string& form = "deals") {
    frontend::Options options;
    options.db = location;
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

  // freshLocation: a database of this engine with no tables.
  std::string freshLocation() {
#ifdef TESTS_WITH_POSTGRES
    if (GetParam() == "postgres") {
      second = std::make_unique<pgtest::Scratch>();
      EXPECT_EQ(second->error(), "");
      return second->conninfo();
    }
#endif
    return dir.path() + "/fresh";
  }

  std::unique_ptr<host::Store> store() {
    host::Error error;
    std::unique_ptr<host::Store> store = host::openStore(location, error);
    EXPECT_TRUE(store) << error.text;
    return store;
  }
  std::vector<Row> rows(const std::string& table) {
    std::vector<Row> out;
    if (auto s = store()) { EXPECT_TRUE(s->scan(table, {}, {}, false, host::Direction::Forward, 100000, out).ok()); }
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
#ifdef TESTS_WITH_POSTGRES
  std::unique_ptr<pgtest::Scratch> scratch, second;
#endif
  std::string location;
  int code = -1;
  std::string errors;
};

// --- Deleting a record from the keyboard ------------------------------------

// The ways to a record from the keyboard, the record current: a deal on the
// deals form; an investor on the investors form and in the Pick Investor
// dialog of the deals form, where F9 puts the dialog into edit mode (the
// first in key order either way).
struct Road {
  const char* name;
  std::string clicks;  // the form opened, in edit mode, the record current
};
const Road kDealRoad{"deals form", "click EDIT_BUTTON\nclick Dealname 1\n"};
const Road kInvestorRoads[] = {
    {"investors form", "open :WORK:investors\nclick EDIT_BUTTON\nclick Investor 1\n"},
    {"Pick Investor", "click EDIT_BUTTON\nclick LINK_INVESTOR\nclick Investor 1\nkey F9\n"},
};

TEST_P(ByScript, ADeleteAsksNamingTheRecordAndNoDeletesNothing) {
  // A deal's links go with it (the sample database's rule), in one step.
  const appforms::SampleDeal& deal = appforms::sampleDeals().front();
  const size_t links = linksWhere(0, deal.key);
  ASSERT_EQ(links, 4u);
  auto d = run(kDealRoad.clicks + "answer No\nkey Ctrl+Delete\ndump\n");
  ASSERT_EQ(code, 0) << errors;
  auto shown = boxes(d);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["kind"], "Question");
  EXPECT_EQ(shown[0]["text"], "Delete the deal Acme Holdings Recapitalisation and its 4 investor links?");
  EXPECT_TRUE(stored(appforms::DealsTable, deal.key));
  EXPECT_EQ(linksWhere(0, deal.key), links);

  const size_t allLinks = rows(appforms::LinksTable).size();
  d = run(kDealRoad.clicks + "answer Yes\nkey Ctrl+Delete\ndump\n");
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EQ(boxes(d).size(), 1u);
  EXPECT_FALSE(stored(appforms::DealsTable, deal.key));
  EXPECT_EQ(linksWhere(0, deal.key), 0u);
  EXPECT_EQ(rows(appforms::LinksTable).size(), allLinks - links);
}

TEST_P(ByScript, AnInvestorWithoutLinksIsDeletedOnceAsked) {
  // First in key order, linked to no deal.
  const std::string key = "AAAAAANEW000099";
  ASSERT_TRUE(store()
                  ->insert(appforms::InvestorsTable,
                           {host::Value(key), host::Value("Oslo"), host::Value(""), host::Value("Aardvark Angels")})
                  .ok());
  for (const Road& road : kInvestorRoads) {
    SCOPED_TRACE(road.name);
    auto d = run(road.clicks + "answer No\nkey Ctrl+Delete\ndump\n");
    ASSERT_EQ(code, 0) << errors;
    auto shown = boxes(d);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["kind"], "Question");
    EXPECT_EQ(shown[0]["text"], "Delete the investor Aardvark Angels?");
    EXPECT_TRUE(stored(appforms::InvestorsTable, key));
  }
  run(std::string(kInvestorRoads[1].clicks) + "answer Yes\nkey Ctrl+Delete\nkey Escape\n");
  ASSERT_EQ(code, 0) << errors;
  EXPECT_FALSE(stored(appforms::InvestorsTable, key));
}

TEST_P(ByScript, ALinkedInvestorIsRefusedWithoutAQuestion) {
  auto investors = appforms::sampleInvestors();
  std::sort(investors.begin(), investors.end());
  const auto& [key, name] = investors.front();
  const size_t links = linksWhere(1, key);
  ASSERT_GT(links, 1u);
  for (const Road& road : kInvestorRoads) {
    SCOPED_TRACE(road.name);
    // "answer Yes" would delete, were the question asked.
    auto d = run(road.clicks + "answer Yes\nkey Ctrl+Delete\ndump\n");
    ASSERT_EQ(code, 0) << errors;
    auto shown = boxes(d);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["kind"], "Error");
    EXPECT_EQ(shown[0]["text"],
              "The investor \"" + name + "\" is linked to " + std::to_string(links) + " deals and cannot be deleted");
    EXPECT_TRUE(stored(appforms::InvestorsTable, key));
    EXPECT_EQ(linksWhere(1, key), links);
  }
}

TEST_P(ByScript, WithoutRulesTheLinksGoFirst) {
  // A database made before the rules between tables: the form deletes the
  // links itself, so that none is left naming a deal that is gone.
  location = freshLocation();
  host::TableDef plain = appforms::linksTableDef();
  plain.references.clear();
  auto s = store();
  ASSERT_TRUE(s);
  for (const host::TableDef& def :
       {appforms::dealsTableDef(), plain, appforms::investorsTableDef(), appforms::nextIdTableDef()})
    ASSERT_TRUE(s->create(def).ok()) << def.name;
  ASSERT_TRUE(s->insert(appforms::NextIdTable, {host::Value("MAIN"), host::Value(1.0)}).ok());
  const std::string deal = "OLD000DEA000001";
  ASSERT_TRUE(s->insert(appforms::DealsTable, {host::Value(deal), {}, {}, {}, {}, host::Value("Old Deal"), {}}).ok());
  for (const char* investor : {"INVONE000000001", "INVTWO000000002"}) {
    ASSERT_TRUE(s->insert(appforms::InvestorsTable, {host::Value(investor), {}, {}, host::Value(investor)}).ok());
    ASSERT_TRUE(s->insert(appforms::LinksTable, {host::Value(deal), host::Value(investor), {}}).ok());
  }
  s.reset();
  auto d = run(kDealRoad.clicks + "answer No\nkey Ctrl+Delete\ndump\n");
  ASSERT_EQ(code, 0) << errors;
  auto shown = boxes(d);
  ASSERT_EQ(shown.size(), 1u) << shown;
  EXPECT_EQ(shown[0]["text"], "Delete the deal Old Deal and its 2 investor links?");
  EXPECT_TRUE(stored(appforms::DealsTable, deal));
  EXPECT_EQ(rows(appforms::LinksTable).size(), 2u);
  run(kDealRoad.clicks + "answer Yes\nkey Ctrl+Delete\n");
  ASSERT_EQ(code, 0) << errors;
  EXPECT_FALSE(stored(appforms::DealsTable, deal));
  EXPECT_EQ(rows(appforms::LinksTable).size(), 0u);
}

TEST_P(ByScript, ALinkDeletedFromTheKeyboardIsNamedByWhatItsRowShows) {
  const appforms::SampleDeal& deal = appforms::sampleDeals().front();
  const size_t links = linksWhere(0, deal.key);
  auto d = run("click EDIT_BUTTON\nclick Investor_Index 1\nanswer No\nkey Ctrl+Delete\ndump\n");
  auto shown = boxes(d);
  ASSERT_EQ(shown.size(), 1u);
  const std::string text = shown[0]["text"];
  EXPECT_EQ(text.rfind("Delete the record \"" + deal.investors.front(), 0), 0u) << text;
  EXPECT_NE(text.find("of \"DEA-INV.DB\"?"), std::string::npos) << text;
  EXPECT_EQ(linksWhere(0, deal.key), links);
  // Yes: that link goes, the deal and its other links stay.
  run("click EDIT_BUTTON\nclick Investor_Index 1\nanswer Yes\nkey Ctrl+Delete\n");
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EQ(linksWhere(0, deal.key), links - 1);
  for (const Row& r : rows(appforms::LinksTable))
    EXPECT_FALSE(r[0].toString() == deal.key && r[1].toString() == deal.investors.front());
  EXPECT_TRUE(stored(appforms::DealsTable, deal.key));
}

TEST_P(ByScript, FieldsThatKeepRecordsFromBeingDeletedAskNothing) {
  const size_t deals = rows(appforms::DealsTable).size();
  auto d = run("key F9\nclick Dealname 1\nanswer Yes\nkey Ctrl+Delete\nclick Investor_Index 1\nkey Ctrl+Delete\ndump\n",
               "tabswitch");
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EQ(boxes(d), std::vector<json>{});
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
}

// --- A new record that cannot be posted ------------------------------------

TEST_P(ByScript, ANewRecordThatCannotBePostedIsLeftWithEsc) {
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

TEST_P(ByScript, AKeyOrAClickThatWouldLeaveARecordThatCannotBePostedSaysHowToLeaveIt) {
  // F9 takes the Edit button's road; the form stays in edit mode, and every
  // indicator says so (the form's own and the status line).
  const size_t deals = rows(appforms::DealsTable).size();
  const std::string trap = "click EDIT_BUTTON\nclick Dealname 1\nkey Insert\ntype Trap Deal\n";
  const char* ways[] = {"key F9\n", "click EDIT_BUTTON\n", "click Dealname 2\n", "click MEMO\n", "click Investor 1\n"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    auto d = run(trap + way + "dump\nscreen\nkey Escape\nkey Escape\ndump\nkey F10\n");
    ASSERT_EQ(code, 0) << errors;
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0]["mode"], "Edit");
    ASSERT_EQ(d[0]["boxes"].size(), 1u);
    EXPECT_EQ(d[0]["boxes"][0]["text"], "The key field \"Deal Index\" of \"DEALS.DB\" has no value");
    EXPECT_EQ(d[0]["status"], "Esc undoes the change to the field; Esc again drops the record's changes.");
    EXPECT_EQ(d[0]["forms"], json::array({"Deals"}));
    const std::string top = d[1]["screen"][1];
    EXPECT_NE(top.find("[ EDIT ]   Edit Mode"), std::string::npos) << top;
    const std::string status = d[1]["screen"][38];
    EXPECT_NE(status.find("Deals  Edit"), std::string::npos) << status;
    // Esc, Esc: the new record goes; nothing else changed.
    EXPECT_EQ(d[2]["status"], "The changes to the record were dropped.");
    EXPECT_EQ(d[2]["boxes"], json::array());
  }
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
}

TEST_P(ByScript, TheRecordKeysInViewModeSayWhyTheyDoNothing) {
  const size_t deals = rows(appforms::DealsTable).size();
  auto d = run("click Dealname 1\nkey Insert\ndump\nkey Ctrl+Delete\ndump\n");
  ASSERT_EQ(code, 0) << errors;
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["status"], "A record can be inserted only in edit mode.");
  EXPECT_EQ(d[1]["status"], "A record can be deleted only in edit mode.");
  EXPECT_EQ(boxes(d), std::vector<json>{});
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
}

TEST_P(ByScript, ANewRecordWithTextAsksBeforeTheDeleteKeyDropsIt) {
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

TEST_P(ByScript, QuittingWithARecordThatCannotBePostedAsksGoBackOrDiscard) {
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
  // Yes: the new record is dropped and the program ends, by either quit key.
  for (const char* quit : {"F10", "Ctrl+Q"}) {
    run(trap + "answer Yes\nkey " + quit + "\n");
    EXPECT_EQ(code, 0) << quit << ": " << errors;
  }
  // Nothing answered at the end of a script: nothing is posted, and the
  // script fails saying why.
  run(trap);
  EXPECT_EQ(code, 2);
  EXPECT_NE(errors.find("could not be posted"), std::string::npos) << errors;
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
}

TEST_P(ByScript, EscInTheNotepadUndoesTheTypingBeforeItCancels) {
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

TEST_P(ByScript, TheNotepadEditsInsideItsText) {
  // Left, Right, Home, End, Delete and Backspace move and edit at the
  // cursor, as in a field; OK stores what they made.
  const std::string before = rows(appforms::DealsTable).at(0)[6].toString();
  ASSERT_GT(before.size(), 3u);
  ASSERT_LT(static_cast<unsigned char>(before[0]), 0x80);
  auto d =
      run("click EDIT_BUTTON\nclick MEMO\nkey Home\ntype [\nkey Delete\nkey End\nkey Left\nkey Backspace\n"
          "key Right\ntype ]\ndump\nclick OK_BUTTON\n");
  ASSERT_EQ(code, 0) << errors;
  ASSERT_EQ(d.size(), 1u);
  const std::string edited = "[" + before.substr(1, before.size() - 3) + before.substr(before.size() - 1) + "]";
  EXPECT_EQ(d[0]["edit"]["cursor"], host::utf8Length(edited));
  EXPECT_EQ(rows(appforms::DealsTable).at(0)[6].toString(), edited);
}

TEST_P(ByScript, TheNotepadShowsTheLinesAroundItsCursor) {
  // More lines than the notepad shows: the lines at the cursor show.
  std::string lines;
  for (int i = 1; i <= 20; ++i)
    lines += "key Enter\ntype line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
  auto d = run("click EDIT_BUTTON\nclick MEMO\n" + lines + "screen\nkey Home\nscreen\nkey Escape\nkey Escape\n");
  ASSERT_EQ(code, 0) << errors;
  ASSERT_EQ(d.size(), 2u);
  auto shows = [](const json& shot, const std::string& text) {
    for (const auto& line : shot.at("screen"))
      if (line.get<std::string>().find("┃ │" + text) != std::string::npos) return true;  // in the memo's border
    return false;
  };
  const std::string first = rows(appforms::DealsTable).at(0)[6].toString().substr(0, 10);
  EXPECT_TRUE(shows(d[0], "line 20"));
  EXPECT_FALSE(shows(d[0], first));
  EXPECT_TRUE(shows(d[1], first));
  EXPECT_FALSE(shows(d[1], "line 20"));
}

TEST_P(ByScript, QuittingWithTheNotepadOpenKeepsItsText) {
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

INSTANTIATE_TEST_SUITE_P(Engines, ByScript, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
