// Script mode end to end: commands carried out in a session on the sample
// database, checked through the dump's JSON (and the database itself).
#include <gtest/gtest.h>

#include "app/forms/sampledb.h"
#include "host/store/store.h"
#include "tabswitch/layout.h"
#include "tests/app/fixture.h"

namespace apptest {
namespace {

using nlohmann::json;

// The table frame `name` of a dump.
const json& frame(const json& dump, const std::string& name) {
  for (const auto& f : dump.at("tableFrames"))
    if (f.at("name") == name) return f;
  throw std::runtime_error("no table frame " + name);
}

const json& record(const json& dump, const std::string& frameName, int row) {
  return frame(dump, frameName).at("records").at(static_cast<size_t>(row - 1));
}

// The field entry whose full name ends with ".NAME" in `row` (0: outside
// table frames).
const json& field(const json& dump, const std::string& name, int row = 0) {
  for (const auto& f : dump.at("fields")) {
    std::string full = f.at("name");
    bool sameRow = row == 0 ? f.at("row").is_null() : f.at("row") == row;
    std::string tail = "." + name;
    bool named = full == name || (full.size() > tail.size() && full.compare(full.size() - tail.size(), tail.size(), tail) == 0);
    if (sameRow && named) return f;
  }
  throw std::runtime_error("no field " + name);
}

class ScriptTabswitch : public FrontFixture {
 protected:
  void SetUp() override { openTabswitch(); }
  const appforms::SampleDeal& deal(size_t i) { return appforms::sampleDeals().at(i); }
};

TEST_F(ScriptTabswitch, TheDumpAtOpening) {
  auto dumps = run("dump\n");
  ASSERT_EQ(dumps.size(), 1u);
  const json& d = dumps[0];
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(d["form"], "Tab Switch");
  EXPECT_EQ(d["mode"], "View");
  EXPECT_EQ(d["forms"], json::array({"Tab Switch"}));
  EXPECT_EQ(d["focus"], (json{{"name", "#PAGE2.RADBUT"}, {"row", nullptr}}));
  EXPECT_EQ(d["radio"], (json{{"RADBUT", "Index"}}));
  EXPECT_EQ(d["env"]["detailTable"], "#PAGE2.#BOX19.LIST_TABLE");
  EXPECT_EQ(d["status"], "");
  EXPECT_EQ(d["boxes"], json::array());

  // The master rows show the first deals; the detail rows the first deal's
  // investors, then blank rows.
  const json& deals = frame(d, "DEALS");
  EXPECT_EQ(deals["table"], "DEALS.DB");
  EXPECT_EQ(deals["records"].size(), 4u);
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    const json& r = record(d, "DEALS", row);
    EXPECT_EQ(r["row"], row);
    EXPECT_EQ(r["name"], row == 1 ? "#RECORD5" : "#RECORD5-" + std::to_string(row));
    EXPECT_EQ(r["fields"]["Dealname"], deal(static_cast<size_t>(row - 1)).name);
    EXPECT_EQ(r["color"], "White");
    EXPECT_EQ(r["translucent"], true);
    EXPECT_EQ(r["blank"], false);
  }
  const auto& investors = deal(0).investors;
  ASSERT_LT(investors.size(), 7u);
  const json& list = frame(d, "LIST_TABLE");
  ASSERT_EQ(list["records"].size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const json& r = list["records"][i];
    EXPECT_EQ(r["blank"], i >= investors.size());
    EXPECT_EQ(r["fields"]["Investor_Index"], i < investors.size() ? json(investors[i]) : json(nullptr));
  }
  const json& key = field(d, "Investor_Index", 1);
  EXPECT_EQ(key["tabStop"], true);
  EXPECT_EQ(key["translucent"], true);
  EXPECT_EQ(key["frame.style"], "NoFrame");
  EXPECT_EQ(field(d, "Investor", 1)["tabStop"], false);
}

TEST_F(ScriptTabswitch, KeysMoveTheFocusAndTheRecordColours) {
  auto d = run("key Tab\ndump\nkey Down\ndump\n");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["focus"], (json{{"name", "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname"}, {"row", 1}}));
  EXPECT_EQ(record(d[0], "DEALS", 1)["color"], "Gray");
  EXPECT_EQ(field(d[0], "Dealname", 1)["frame.style"], "Outside3DFrame");
  EXPECT_EQ(field(d[0], "Dealname", 1)["frame.thickness"], 50);

  EXPECT_EQ(d[1]["focus"]["row"], 2);
  EXPECT_EQ(frame(d[1], "DEALS")["currentRow"], 2);
  EXPECT_EQ(record(d[1], "DEALS", 1)["color"], "White");
  EXPECT_EQ(record(d[1], "DEALS", 2)["color"], "Gray");
  EXPECT_EQ(field(d[1], "Dealname", 1)["frame.style"], "NoFrame");
  // The detail rows now show the second deal's investors.
  EXPECT_EQ(record(d[1], "LIST_TABLE", 1)["fields"]["Investor_Index"], deal(1).investors.at(0));
}

TEST_F(ScriptTabswitch, APickResetsEveryDetailRowsTabStops) {
  auto d = run("click Investor_Index 2\npick RADBUT Name\ndump\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["radio"]["RADBUT"], "Name");
  size_t shown = std::min<size_t>(deal(0).investors.size(), 7);
  for (int row = 1; row <= static_cast<int>(shown); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(field(d[0], "Investor_Index", row)["tabStop"], false);
    EXPECT_EQ(field(d[0], "Investor", row)["tabStop"], true);
  }
  // The cursor comes back to the same detail row, on the other field.
  EXPECT_EQ(d[0]["focus"], (json{{"name", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-2.Investor"}, {"row", 2}}));
}

TEST_F(ScriptTabswitch, TypingInEditModeIsPostedWhenTheCursorLeaves) {
  auto d = run("click Dealname 1\nkey F9\ntype  II\ndump\nkey Down\ndump\n");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["mode"], "Edit");
  EXPECT_EQ(field(d[0], "Dealname", 1)["value"], deal(0).name + " II");
  EXPECT_EQ(d[1]["focus"]["row"], 2);

  host::Error e;
  auto store = host::openStore(dir.path(), e);
  ASSERT_TRUE(store) << e.text;
  host::Row row;
  bool found = false;
  ASSERT_TRUE(store->get(appforms::DealsTable, {host::Value(deal(0).key)}, row, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(row.at(5).toString(), deal(0).name + " II");
}

TEST_F(ScriptTabswitch, AnotherUserIsRefusedTheRecordBeingChanged) {
  ScriptUser other(host);
  other.openForm(tabswitch::AliasPath);
  run("click Dealname 1\nkey F9\ntype !\n");
  auto d = other.run("click Dealname 1\nkey F9\ntype ?\ndump\n");
  ASSERT_EQ(d.size(), 1u);
  ASSERT_FALSE(d[0]["boxes"].empty());
  const json& box = d[0]["boxes"].back();
  EXPECT_EQ(box["kind"], "Error");
  EXPECT_NE(box["text"].get<std::string>().find("locked by another user"), std::string::npos) << box;
  EXPECT_EQ(field(d[0], "Dealname", 1)["value"], deal(0).name);
}

// Another user's lock shows before this user types: on the record's row (in
// the dump, and as the mark on the list's border), and on the status line
// while the cursor stands on it; it goes with the refresh after it is let
// go. Typing there names the record and its holder.
TEST_F(ScriptTabswitch, AnotherUsersLockIsMarkedBeforeTheUserTypes) {
  session.setUserName("ann");
  ScriptUser other(host);
  other.session.setUserName("bob");
  other.openForm(tabswitch::AliasPath);
  other.run("click Dealname 2\nkey F9\ntype !\n");

  auto d = run("wait 0\ndump\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(record(d[0], "DEALS", 2)["locked"], true);
  EXPECT_EQ(record(d[0], "DEALS", 2)["lockedBy"], "bob");
  for (int row : {1, 3}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(record(d[0], "DEALS", row)["locked"], false);
    EXPECT_EQ(record(d[0], "DEALS", row)["lockedBy"], nullptr);
  }
  // The mark: ■ on the list's left border, in the second record's row only.
  frontend::Screen s = screen();
  std::string grid = s.text();
  std::vector<std::string> lines;
  for (size_t at = 0, nl; at <= grid.size(); at = nl + 1) {
    nl = grid.find('\n', at);
    if (nl == std::string::npos) nl = grid.size();
    lines.push_back(grid.substr(at, nl - at));
  }
  int marked = 0;
  for (const std::string& l : lines)
    if (l.find("■") != std::string::npos) {
      ++marked;
      EXPECT_NE(l.find(deal(1).name), std::string::npos) << l;
    }
  EXPECT_EQ(marked, 1) << grid;
  EXPECT_EQ(lines.at(38).find("Locked by"), std::string::npos) << "not while the cursor is elsewhere";

  run("click Dealname 2\n");
  EXPECT_NE(screen().text().find("Locked by bob  Record 2 of 12  Tab Switch  View"), std::string::npos) << screen().text();

  d = run("key F9\ntype ?\ndump\n");
  ASSERT_EQ(d.size(), 1u);
  ASSERT_FALSE(d[0]["boxes"].empty());
  EXPECT_EQ(d[0]["boxes"].back()["text"],
            "The record \"" + deal(1).key + "\" is locked by another user, bob (table \"DEALS.DB\")");

  // Let go (posted): the mark goes with the next refresh.
  other.run("key Up\n");
  d = run("key F9\nwait 0\ndump\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(record(d[0], "DEALS", 2)["locked"], false);
  EXPECT_EQ(screen().text().find("■"), std::string::npos);
}

// F6 and Shift+F6 jump between the groups of the form: the radio button,
// the master list, the detail list; Tab inside the lists stays as it is.
TEST_F(ScriptTabswitch, F6JumpsToTheNextListAndShiftF6Back) {
  auto d = run("key F6\ndump\nkey Down\nkey F6\ndump\nkey F6\ndump\nkey Shift+F6\ndump\nkey Shift+F6\ndump\n");
  ASSERT_EQ(d.size(), 5u);
  const char* master = "#PAGE2.#BOX14.DEALS.#RECORD5-2.Dealname";
  EXPECT_EQ(d[0]["focus"]["name"], "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
  EXPECT_EQ(d[1]["focus"]["name"], "#PAGE2.#BOX19.LIST_TABLE.#RECORD8.Investor_Index");
  EXPECT_EQ(d[2]["focus"]["name"], "#PAGE2.RADBUT");
  EXPECT_EQ(d[3]["focus"]["name"], "#PAGE2.#BOX19.LIST_TABLE.#RECORD8.Investor_Index");
  // Back to the master list: on the record that is current there.
  EXPECT_EQ(d[4]["focus"]["name"], master);
}

// The record counter names the place of the record under the focus among
// all records of its list's range, as the store counts them.
TEST_F(ScriptTabswitch, TheStatusLineCountsTheRecordsOfTheListInFocus) {
  const size_t deals = appforms::sampleDeals().size();
  run("key Tab\nkey End\n");
  std::string last = "Record " + std::to_string(deals) + " of " + std::to_string(deals) + "  Tab Switch  View";
  EXPECT_NE(screen().text().find(last), std::string::npos) << screen().text();
  run("key Home\nkey Down\n");
  EXPECT_NE(screen().text().find("Record 2 of " + std::to_string(deals)), std::string::npos);
  // The detail list counts the investors of the current deal only.
  run("key F6\n");
  EXPECT_NE(screen().text().find("Record 1 of " + std::to_string(appforms::sampleDeals().at(1).investors.size())),
            std::string::npos)
      << screen().text();
  run("key F6\n");
  EXPECT_EQ(screen().text().find("Record "), std::string::npos) << "not on the radio button";
}

// Ctrl+F finds in the column of the focused field: the first record from
// the current one whose value begins with what is typed, without regard to
// case; Ctrl+F again the next one, round to the first; Escape ends the find
// and keys do what they always do again.
TEST_F(ScriptTabswitch, CtrlFFindsInTheFocusedColumnAndGoesOnToTheNext) {
  auto d = run("key Tab\nkey Ctrl+F\ntype CED\ndump\nkey Backspace\nkey Backspace\nkey Backspace\ntype zzz\ndump\n"
               "key Escape\nkey Down\ndump\n");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0]["focus"]["name"], "#PAGE2.#BOX14.DEALS.#RECORD5-3.Dealname");
  EXPECT_EQ(field(d[0], "Dealname", 3)["value"], deal(2).name);
  EXPECT_EQ(d[0]["status"], "Find in Dealname: CED");
  EXPECT_EQ(d[1]["status"], "Find in Dealname: zzz (not found)");
  EXPECT_EQ(d[1]["focus"]["row"], 3) << "nothing found: the list stays";
  EXPECT_EQ(d[2]["focus"]["row"], 4) << "after Escape, Down moves again";
  EXPECT_EQ(d[2]["status"], "");

  // Ctrl+F again: the next deal whose name begins with the same letter, and
  // round to the first (the sample deals tell which ones the find visits).
  const auto& deals = appforms::sampleDeals();
  std::vector<size_t> withA;
  for (size_t i = 0; i < deals.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(deals[i].name[0])) ==
        std::tolower(static_cast<unsigned char>(deals[0].name[0])))
      withA.push_back(i);
  std::string letter = deals[0].name.substr(0, 1);
  std::string script = "key Home\nkey Ctrl+F\ntype " + letter + "\ndump\n";
  for (size_t n = 0; n < withA.size(); ++n) script += "key Ctrl+F\ndump\n";
  d = run(script);
  ASSERT_EQ(d.size(), withA.size() + 1);
  auto shown = [&](const json& dump) {
    for (const auto& f : dump.at("fields"))
      if (f.at("name") == dump.at("focus").at("name")) return f.at("value").get<std::string>();
    return std::string();
  };
  for (size_t n = 0; n <= withA.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(shown(d[n]), deals[withA[n % withA.size()]].name);
  }
}

TEST_F(ScriptTabswitch, PostedChangesOfAnotherUserAreShown) {
  ScriptUser other(host);
  other.openForm(tabswitch::AliasPath);
  other.run("click Dealname 2\nkey F9\ntype  (closed)\nkey Up\n");
  auto d = run("wait 0\ndump\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(record(d[0], "DEALS", 2)["fields"]["Dealname"], deal(1).name + " (closed)");
}

TEST_F(ScriptTabswitch, OpenAnotherForm) {
  auto d = run("open :WORK:people\ndump\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["form"], "People");
  EXPECT_EQ(d[0]["forms"], json::array({"Tab Switch", "People"}));
}

class ScriptPeople : public FrontFixture {
 protected:
  void SetUp() override { openPeople(); }
};

TEST_F(ScriptPeople, BoxesAreAnsweredFromTheQueueAndListedOnce) {
  auto d = run("answer Yes\nclick ASK\ndump\nclick ASK\ndump\ndump\n");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0]["status"], "Answered Yes");
  EXPECT_EQ(d[0]["boxes"], json::parse(R"([{"kind":"Question","title":"Check","text":"Really go on?","answer":"Yes"}])"));
  // With nothing queued a question is answered No.
  EXPECT_EQ(d[1]["status"], "Answered No");
  EXPECT_EQ(d[1]["boxes"][0]["answer"], "No");
  EXPECT_EQ(d[2]["boxes"], json::array());
}

TEST_F(ScriptPeople, TheLinesAfterACommandAnswerTheDialogItOpens) {
  auto d = run("click DIALOG\ndump\nclick ANSWER\nkey F9\ntype hello\nclick DONE\ndump\n");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["form"], "Ask");
  EXPECT_EQ(d[0]["forms"], json::array({"People", "Ask"}));
  EXPECT_EQ(d[1]["form"], "People");
  EXPECT_EQ(d[1]["status"], "Dialog gave hello");
  EXPECT_EQ(d[1]["forms"], json::array({"People"}));
}

TEST_F(ScriptPeople, ADialogLeftOpenAtTheEndOfTheScriptEndsItsWait) {
  auto d = run("click DIALOG\n");
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(desktop.statusLine(), "Dialog gave nothing");
}

TEST_F(ScriptPeople, AClickWithARowReachesThatRow) {
  auto d = run("click City 3\ndump\nclick #RECORD5 2\ndump\n");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["focus"], (json{{"name", "#PAGE2.#BOX4.PEOPLE.#RECORD5-3.City"}, {"row", 3}}));
  EXPECT_EQ(d[1]["focus"], (json{{"name", "#PAGE2.#BOX4.PEOPLE.#RECORD5-2"}, {"row", 2}}));
}

TEST_F(ScriptPeople, AQuitKeyEndsTheScript) {
  auto d = run("dump\nkey Ctrl+Q\ndump\n");
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(exitCode(), 0);
}

struct ErrorCase {
  const char* script;
  const char* error;  // what follows the script's name; the message may go on after it
};

TEST_F(ScriptPeople, AnErrorNamesItsLineAndStopsTheScript) {
  const ErrorCase cases[] = {
      {"dump\n\njump\ndump\n", ":3: unknown command \"jump\"\n"},
      {"dump\nclick Nobody\ndump\n", ":2: no object named \"Nobody\" in the active form\n"},
      {"dump\nclick City 9\ndump\n", ":2: no object named \"City\" in row 9 in the active form\n"},
      {"dump\npick City Two\ndump\n", ":2: \"City\" is not a radio button field\n"},
      {"dump\npick PICK Three\ndump\n", ":2: \"PICK\" has no button with the value \"Three\"\n"},
      {"dump\nopen :WORK:nothing\ndump\n", ":2: cannot open \":WORK:nothing\": "},
      // The bad line is quoted with its control characters escaped, so
      // that none of it reaches the terminal as an escape sequence.
      {"dump\n\x1b[2J\x1b]0;title\x07\ndump\n", ":2: unknown command \"\\x1b[2J\\x1b]0;title\\x07\"\n"},
      {"dump\nkey \x1b[31m\ndump\n", ":2: unknown key \"\\x1b[31m\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptUser user(host);  // a fresh script for each case
    user.openForm(":WORK:people");
    auto d = user.run(c.script);
    EXPECT_EQ(user.code, 2);
    EXPECT_EQ(d.size(), 1u);  // the dump before the error, and nothing after it
    EXPECT_EQ(user.err.str().rfind(std::string("user2") + c.error, 0), 0u) << user.err.str();
  }
}

}  // namespace
}  // namespace apptest
