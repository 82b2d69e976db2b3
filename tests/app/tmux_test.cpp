// The real terminal program in tmux: what the screen shows, and keys and
// mouse clicks as a user sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/forms/sampledb.h"
#include "host/store/store.h"
#include "tests/app/tmux.h"
#include "tests/support/engines.h"
#ifdef TESTS_WITH_POSTGRES
#include "testkit/pg_scratch.h"
#endif

namespace apptest {
namespace {

TEST_F(TerminalInTmux, TheScreenIsTheGridAndFollowsKeysAndClicks) {
  // The same sample data opened here gives the screen the terminal must show.
  openTabswitch();
  std::string expected = normalised(screen().text());

  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --create --db " + db()));
  ASSERT_TRUE(t.waitFor("Master Table")) << t.screen();
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit"));
  EXPECT_EQ(normalised(t.screen()), expected);

  // Tab to the master table, Down to the second deal: its frame shows.
  const auto& deal = appforms::sampleDeals().at(1);
  t.keys("Tab");
  ASSERT_TRUE(t.waitFor("Tab Switch  View"));
  t.keys("Down");
  EXPECT_TRUE(t.waitFor("││" + deal.name)) << t.screen();

  // Edit mode, typing, and a move that posts the record.
  t.keys("F9");
  EXPECT_TRUE(t.waitFor("Tab Switch  Edit")) << t.screen();
  // Ctrl+Delete and Insert arrive as keys (not as an escape and characters
  // typed into the field), and the form inserts and deletes nothing.
  std::string before = normalised(t.screen());
  t.keys("C-DC");
  t.keys("IC");
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  View")) << t.screen();
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  Edit")) << t.screen();
  EXPECT_EQ(normalised(t.screen()), before);
  t.literal(" II");
  EXPECT_TRUE(t.waitFor(deal.name + " II")) << t.screen();
  t.keys("Down");

  // A click on the lower radio button picks it.
  std::istringstream lines(t.screen());
  std::string line;
  int row = 0, col = -1;
  for (int y = 0; std::getline(lines, line); ++y) {
    size_t at = line.find("( ) Name");
    if (at != std::string::npos) {
      row = y;
      col = static_cast<int>(frontend::utf8Chars(line.substr(0, at)).size());
    }
  }
  ASSERT_GE(col, 0) << t.screen();
  t.click(col + 1, row);
  EXPECT_TRUE(t.waitFor("(•) Name")) << t.screen();

  // F10 quits.
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();

  host::Error e;
  auto store = host::openStore(db(), e);
  ASSERT_TRUE(store) << e.text;
  host::Row rec;
  bool found = false;
  ASSERT_TRUE(store->get(appforms::DealsTable, {host::Value(deal.key)}, rec, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(rec.at(5).toString(), deal.name + " II");
}

TEST_F(TerminalInTmux, QuittingPostsTheRecordBeingChanged) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --create --db " + db()));
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit")) << t.screen();
  const auto& deal = appforms::sampleDeals().at(0);
  t.keys("Tab");
  ASSERT_TRUE(t.waitFor("│" + deal.name));
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  Edit"));
  t.literal("!");
  ASSERT_TRUE(t.waitFor(deal.name + "!"));
  t.keys("C-q");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();

  host::Error e;
  auto store = host::openStore(db(), e);
  ASSERT_TRUE(store) << e.text;
  host::Row rec;
  bool found = false;
  ASSERT_TRUE(store->get(appforms::DealsTable, {host::Value(deal.key)}, rec, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(rec.at(5).toString(), deal.name + "!");
}

TEST_F(TerminalInTmux, ClicksReachTheButtonsOfADialogAndTheAnswersOfABox) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
  ASSERT_TRUE(t.waitFor("[ Link Investor ]")) << t.screen();
  // In view mode the lookup says it needs edit mode: a click on the box's
  // [ OK ] answers it.
  clickOn(t, "[ Link Investor ]");
  ASSERT_TRUE(t.waitFor("You must be in Edit Mode")) << t.screen();
  clickOn(t, "[ OK ]");
  // The status line reads "Deals  View" with the box open too: the box must go.
  EXPECT_TRUE(t.waitForGone("You must be in Edit Mode")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  View")) << t.screen();

  clickOn(t, "[ Edit ]");
  ASSERT_TRUE(t.waitFor("Edit Mode")) << t.screen();
  // Cancel closes the lookup and links nothing.
  clickOn(t, "[ Link Investor ]");
  ASSERT_TRUE(t.waitFor("Pick the investor")) << t.screen();
  clickOn(t, "[ Cancel ]");
  ASSERT_TRUE(t.waitForGone("Pick the investor")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  // OK links the investor that the lookup stands on (the first one, which
  // the first deal has already: the library says so in a box).
  clickOn(t, "[ Link Investor ]");
  ASSERT_TRUE(t.waitFor("Pick the investor")) << t.screen();
  clickOn(t, "[ OK ]");
  ASSERT_TRUE(t.waitFor("is already assigned")) << t.screen();
  clickOn(t, "[ OK ]");
  ASSERT_TRUE(t.waitForGone("is already assigned")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

TEST_F(TerminalInTmux, TheDealsFormAsksBeforeDeletingEditsInPlaceAndLetsANewRecordGo) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
  ASSERT_TRUE(t.waitFor("[ Link Investor ]")) << t.screen();
  const auto& deal = appforms::sampleDeals().at(0);
  auto stored = [&](const std::string& key, std::string* name = nullptr) {
    host::Error e;
    auto store = host::openStore(db(), e);
    EXPECT_TRUE(store) << e.text;
    host::Row rec;
    bool found = false;
    EXPECT_TRUE(store && store->get(appforms::DealsTable, {host::Value(key)}, rec, found).ok());
    if (found && name) *name = rec.at(5).toString();
    return found;
  };
  auto links = [&](const std::string& key) {
    host::Error e;
    auto store = host::openStore(db(), e);
    std::vector<host::Row> rows;
    EXPECT_TRUE(store && store->scan(appforms::LinksTable, {}, {}, false, host::Direction::Forward, 1000, rows).ok());
    return std::count_if(rows.begin(), rows.end(), [&](const host::Row& r) { return r[0].toString() == key; });
  };
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Edit Mode")) << t.screen();

  // Editing in the middle of the deal's name.
  t.keys("F2 Home Right Right Right Right");
  t.literal("&Nord");
  ASSERT_TRUE(t.waitFor("Acme&Nord Holdings")) << t.screen();
  t.keys("Down");
  t.keys("Up");
  std::string name;
  for (int i = 0; i < 100 && stored(deal.key, &name) && name == deal.name; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(name, "Acme&Nord Holdings Recapitalisation");

  // A refused delete, then a confirmed one.
  const long linked = links(deal.key);
  ASSERT_GT(linked, 0);
  const std::string question = "Delete the deal Acme&Nord";
  t.keys("C-DC");
  ASSERT_TRUE(t.waitFor(question)) << t.screen();
  t.keys("n");
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  EXPECT_TRUE(stored(deal.key));
  EXPECT_EQ(links(deal.key), linked);
  t.keys("C-DC");
  ASSERT_TRUE(t.waitFor(question)) << t.screen();
  t.keys("y");
  for (int i = 0; i < 100 && stored(deal.key); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stored(deal.key));
  EXPECT_EQ(links(deal.key), 0);

  // A new record that cannot be posted: Esc lets it go...
  t.keys("IC");
  t.literal("Trap One");
  ASSERT_TRUE(t.waitFor("Trap One")) << t.screen();
  t.keys("Up");
  ASSERT_TRUE(t.waitFor("has no value")) << t.screen();
  t.keys("Enter");
  t.keys("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  t.keys("Escape");
  ASSERT_TRUE(t.waitFor("The changes to the record were dropped.")) << t.screen();
  EXPECT_EQ(t.screen().find("Trap One"), std::string::npos) << t.screen();

  // ... and so does quitting, once asked.
  t.keys("IC");
  t.literal("Trap Two");
  ASSERT_TRUE(t.waitFor("Trap Two")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitFor("Discard its changes")) << t.screen();
  t.keys("y");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  host::Error e;
  auto store = host::openStore(db(), e);
  ASSERT_TRUE(store) << e.text;
  std::vector<host::Row> rows;
  ASSERT_TRUE(store->scan(appforms::DealsTable, {}, {}, false, host::Direction::Forward, 1000, rows).ok());
  for (const host::Row& r : rows) EXPECT_EQ(r.at(5).toString().rfind("Trap", 0), std::string::npos);
}

// At 80 x 24 the deals form does not fit: the screen says so, keeps the
// quit key, and F6 brings the view to the list the focus jumps to.
TEST_F(TerminalInTmux, ASmallTerminalFollowsTheFocus) {
  const auto& deal = appforms::sampleDeals().at(0);
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db(), 80, 24));
  ASSERT_TRUE(t.waitFor("Form 118\u00d738, part shown")) << t.screen();
  EXPECT_TRUE(t.waitFor("F10/Ctrl+Q quit")) << t.screen();
  EXPECT_EQ(t.screen().find(deal.investors.at(1)), std::string::npos) << t.screen();
  t.keys("F6");
  t.keys("F6");
  EXPECT_TRUE(t.waitFor(deal.investors.at(1))) << t.screen();
  EXPECT_TRUE(t.waitFor("Record 1 of " + std::to_string(deal.investors.size()))) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

TEST_F(TerminalInTmux, LettersOutsideAsciiArriveWhole) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --create --db " + db()));
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit")) << t.screen();
  // The fourth deal's name leaves room for the letters in its 40.
  const auto& deal = appforms::sampleDeals().at(3);
  t.keys("Tab");
  for (int i = 0; i < 3; ++i) t.keys("Down");
  ASSERT_TRUE(t.waitFor("│" + deal.name)) << t.screen();
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  Edit"));
  t.literal(" Straße ü 日本");
  ASSERT_TRUE(t.waitFor("Logistics Straße ü 日本")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_EQ(storedName(db(), deal), deal.name + " Straße ü 日本");
}

TEST_F(TerminalInTmux, ClosingTheTerminalPostsTheRecordBeingChanged) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --create --db " + db()));
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit")) << t.screen();
  const auto& deal = appforms::sampleDeals().at(0);
  t.keys("Tab");
  ASSERT_TRUE(t.waitFor("│" + deal.name));
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  Edit"));
  t.literal("?");
  ASSERT_TRUE(t.waitFor(deal.name + "?"));
  // The window goes: the program gets SIGHUP, and nobody is left to see it.
  t.close();
  std::string name;
  for (int i = 0; i < 200 && name != deal.name + "?"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    name = storedName(db(), deal);
  }
  EXPECT_EQ(name, deal.name + "?");
}

// eventually: true once `holds` (within 10 s): the database as another
// process leaves it.
bool eventually(const std::function<bool()>& holds) {
  for (int i = 0; i < 200; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return holds();
}

// rowsOf: every record of `table` in the database at `location`.
std::vector<host::Row> rowsOf(const std::string& location, const std::string& table) {
  host::Error e;
  auto store = host::openStore(location, e);
  std::vector<host::Row> rows;
  EXPECT_TRUE(store && store->scan(table, {}, {}, false, host::Direction::Forward, 100000, rows).ok()) << e.text;
  return rows;
}

// F6 and Shift+F6 go from list to buttons to list; F8 reaches the buttons
// one after the other, and Enter presses the one it stands on. The New Deal
// dialog takes a title of one word, as its prompt says.
TEST_F(TerminalInTmux, JumpKeysReachTheListsAndTheButtons) {
  const auto& first = appforms::sampleDeals().at(0);
  const std::string deals = "Record 1 of " + std::to_string(appforms::sampleDeals().size()) + "  Deals  View";
  const std::string investors = "Record 1 of " + std::to_string(first.investors.size()) + "  Deals  View";
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
  ASSERT_TRUE(t.waitFor(deals)) << t.screen();
  // The deals list says which of its records it shows.
  EXPECT_TRUE(t.waitFor(" 1–5 of 12 ─▼")) << t.screen();
  t.keys("F6");  // the buttons: no list, no record counter
  ASSERT_TRUE(t.waitForGone("Record 1 of")) << t.screen();
  t.keys("F6");
  EXPECT_TRUE(t.waitFor(investors)) << t.screen();
  t.keys("S-F6");
  ASSERT_TRUE(t.waitForGone("Record 1 of")) << t.screen();
  t.keys("S-F6");
  EXPECT_TRUE(t.waitFor(deals)) << t.screen();

  t.keys("F8");  // Edit
  t.keys("Enter");
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  t.keys("F8");  // New Deal
  t.keys("Enter");
  ASSERT_TRUE(t.waitFor("Title of the new record (one word or more):")) << t.screen();
  // The new deal, blank so far, is the current record of the list.
  EXPECT_TRUE(t.waitFor("│" + std::string(69, ' ') + "◀")) << t.screen();
  t.literal("Nordic");
  // The title's field stands in a border: a place to type in.
  EXPECT_TRUE(t.waitFor("│Nordic" + std::string(44, ' ') + "│")) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(t.waitFor("NORDIC000000")) << t.screen();
  EXPECT_TRUE(eventually([&] {
    for (const host::Row& r : rowsOf(db(), appforms::DealsTable))
      if (r.at(5).toString() == "Nordic") return true;
    return false;
  }));
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

// F1 shows the keys of what is in front; the help line of a dialog names
// Enter and Esc, and no F9 where nothing can be edited.
TEST_F(TerminalInTmux, F1AndTheHelpLineShowTheKeysOfWhatIsInFront) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
  ASSERT_TRUE(t.waitFor("F9 edit  F1 keys  F10/Ctrl+Q quit")) << t.screen();
  t.keys("F1");
  ASSERT_TRUE(t.waitFor("F6 / Shift+F6: the next / previous list")) << t.screen();
  EXPECT_TRUE(t.waitFor("F9: edit mode on and off")) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(t.waitForGone("F6 / Shift+F6: the next")) << t.screen();

  auto [x, y] = cellOf(t.screen(), "[ Edit ]");
  t.click(x, y);
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  std::tie(x, y) = cellOf(t.screen(), "[ Link Investor ]");
  t.click(x, y);
  ASSERT_TRUE(t.waitFor("Pick the investor")) << t.screen();
  ASSERT_TRUE(t.waitFor("Enter OK  Esc Cancel")) << t.screen();
  std::string help = t.screen();
  help = help.substr(help.rfind("Tab/Shift+Tab"));
  EXPECT_EQ(help.find("F9"), std::string::npos) << help;
  EXPECT_NE(help.find("F10/Ctrl+Q quit"), std::string::npos) << help;
  t.keys("F1");
  ASSERT_TRUE(t.waitFor("Escape: Cancel")) << t.screen();
  EXPECT_EQ(t.screen().find("F9: edit mode"), std::string::npos) << t.screen();
  t.keys("Enter");  // the box of keys goes; the dialog stays
  ASSERT_TRUE(t.waitForGone("Escape: Cancel")) << t.screen();
  EXPECT_TRUE(t.waitFor("Pick the investor")) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(t.waitForGone("Pick the investor")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

// Ctrl+F finds in the focused column and moves the list there; the lookup
// dialog finds as the user types, and OK links what it found.
TEST_F(TerminalInTmux, CtrlFFindsAndTheLookupFindsAsTheUserTypes) {
  const size_t deals = appforms::sampleDeals().size();
  std::string wanted;
  for (const auto& [key, name] : appforms::sampleInvestors())
    if (key.rfind("GLA", 0) == 0) wanted = key;
  ASSERT_FALSE(wanted.empty());
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
  ASSERT_TRUE(t.waitFor("Record 1 of " + std::to_string(deals))) << t.screen();
  t.keys("C-f");
  t.literal("ced");
  EXPECT_TRUE(t.waitFor("Find in Dealname: ced")) << t.screen();
  EXPECT_TRUE(t.waitFor("Record 3 of " + std::to_string(deals))) << t.screen();
  t.keys("Escape");  // (handled before the next key, which could be taken for its sequence)
  EXPECT_TRUE(t.waitForGone("Find in Dealname")) << t.screen();
  t.keys("Down");
  EXPECT_TRUE(t.waitFor("Record 4 of " + std::to_string(deals))) << t.screen();
  const std::string deal = appforms::sampleDeals().at(3).key;

  auto [x, y] = cellOf(t.screen(), "[ Edit ]");
  t.click(x, y);
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  std::tie(x, y) = cellOf(t.screen(), "[ Link Investor ]");
  t.click(x, y);
  ASSERT_TRUE(t.waitFor("Pick the investor")) << t.screen();
  t.literal("gla");
  EXPECT_TRUE(t.waitFor("Find in Investor_Index: gla")) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(t.waitForGone("Pick the investor")) << t.screen();
  EXPECT_TRUE(eventually([&] {
    for (const host::Row& r : rowsOf(db(), appforms::LinksTable))
      if (r[0].toString() == deal && r[1].toString() == wanted) return true;
    return false;
  })) << deal << " " << wanted;
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

// A message stays only until the next action that succeeds; Copy Notes
// says what it copied.
TEST_F(TerminalInTmux, StatusMessagesClearAtTheNextSuccess) {
  const auto& first = appforms::sampleDeals().at(0);
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
  ASSERT_TRUE(t.waitFor("[ Paste Notes ]")) << t.screen();
  clickOn(t, "[ Edit ]");
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  clickOn(t, "[ Paste Notes ]");
  ASSERT_TRUE(t.waitFor("The clipboard holds no text.")) << t.screen();
  clickOn(t, "[ Copy Notes ]");
  ASSERT_TRUE(t.waitFor("Copied the notes of " + first.name)) << t.screen();
  EXPECT_EQ(t.screen().find("The clipboard holds no text."), std::string::npos) << t.screen();
  t.keys("Down");
  EXPECT_TRUE(t.waitForGone("Copied the notes")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

// Every dialog of the deals form, and a question box, answered by clicks
// through the terminal's own mouse road: Cancel changes nothing, OK does
// what the dialog is for; No keeps the link, Yes deletes it.
TEST_F(TerminalInTmux, ClicksAnswerEveryDialogAndQuestion) {
  struct DialogCase {
    const char* button;  // the form's button that opens it
    const char* shows;   // a text of the dialog
    const char* keys;    // keys sent in it ("" none)
    const char* typed;   // text typed in it ("" none)
    const char* table;   // where OK adds a record
  };
  const DialogCase kDialogs[] = {
      {"[ New Deal ]", "Title of the new record", "", "Nordic Timber", appforms::DealsTable},
      {"[ New Investor ]", "Name of the new investor", "", "Fjord Partners", appforms::InvestorsTable},
      {"[ Link Investor ]", "Pick the investor", "Down Down Down Down Down", "", appforms::LinksTable},
  };
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
  ASSERT_TRUE(t.waitFor("[ Link Investor ]")) << t.screen();
  clickOn(t, "[ Edit ]");
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  for (const DialogCase& c : kDialogs) {
    for (const std::string answer : {"[ Cancel ]", "[ OK ]"}) {
      SCOPED_TRACE(std::string(c.button) + " " + answer);
      const size_t before = rowsOf(db(), c.table).size();
      clickOn(t, c.button);
      ASSERT_TRUE(t.waitFor(c.shows)) << t.screen();
      if (*c.keys) t.keys(c.keys);
      if (*c.typed) {
        t.literal(c.typed);
        ASSERT_TRUE(t.waitFor(c.typed)) << t.screen();
      }
      clickOn(t, answer);
      ASSERT_TRUE(t.waitForGone(c.shows)) << t.screen();
      const size_t after = answer == "[ OK ]" ? before + 1 : before;
      EXPECT_TRUE(eventually([&] { return rowsOf(db(), c.table).size() == after; })) << t.screen();
    }
  }

  // Unlink asks: No keeps the link, Yes deletes it.
  const size_t links = rowsOf(db(), appforms::LinksTable).size();
  clickOn(t, "[ Unlink ]");
  ASSERT_TRUE(t.waitFor("[ Yes ]  [ No ]")) << t.screen();
  clickOn(t, "[ No ]");
  ASSERT_TRUE(t.waitForGone("[ Yes ]  [ No ]")) << t.screen();
  EXPECT_EQ(rowsOf(db(), appforms::LinksTable).size(), links);
  clickOn(t, "[ Unlink ]");
  ASSERT_TRUE(t.waitFor("[ Yes ]  [ No ]")) << t.screen();
  clickOn(t, "[ Yes ]");
  ASSERT_TRUE(t.waitForGone("[ Yes ]  [ No ]")) << t.screen();
  EXPECT_TRUE(eventually([&] { return rowsOf(db(), appforms::LinksTable).size() == links - 1; }));

  // The memo notepad: Cancel keeps the notes, OK takes the typing into them.
  auto notesOf = [&](const std::string& name) {
    for (const host::Row& r : rowsOf(db(), appforms::DealsTable))
      if (r.at(5).toString() == name) return r.at(6).toString();
    return std::string("no deal");
  };
  const std::string notes = notesOf("Nordic Timber");
  for (const std::string answer : {"[ Cancel ]", "[ OK ]"}) {
    SCOPED_TRACE("[ Memo ] " + answer);
    clickOn(t, "[ Memo ]");
    ASSERT_TRUE(t.waitFor("Deal: Nordic Timber")) << t.screen();
    t.literal("Signed.");
    ASSERT_TRUE(t.waitFor("Signed.")) << t.screen();
    clickOn(t, answer);
    ASSERT_TRUE(t.waitForGone("Deal: Nordic Timber")) << t.screen();
  }
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_EQ(notesOf("Nordic Timber"), notes + "Signed.");
}

TEST_F(TerminalInTmux, TheInvestorsFormOpensByName) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form investors --create --db " + db()));
  EXPECT_TRUE(t.waitFor("Investors  View")) << t.screen();
  const auto& investors = appforms::sampleInvestors();
  auto first = std::min_element(investors.begin(), investors.end());
  EXPECT_TRUE(t.waitFor(first->first + "           " + first->second)) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

// Two users in two terminals of their own, on each engine: one user's lock
// is marked in the other's terminal before the other types (on the row, and
// on the status line with the holder's name when the cursor stands there),
// and it goes, with the change shown, as soon as it is posted.
class TwoTerminals : public TerminalInTmux, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    TerminalInTmux::SetUp();
    if (IsSkipped()) return;
    if (GetParam() == "postgres") {
#ifdef TESTS_WITH_POSTGRES
      scratch_ = std::make_unique<pgtest::Scratch>();
      ASSERT_EQ(scratch_->error(), "");
      location_ = scratch_->conninfo();
#else
      GTEST_SKIP() << "built without PostgreSQL";
#endif
    } else {
      location_ = db();
    }
    host::Error e;
    ASSERT_TRUE(appforms::ensureSampleDatabase(location_, e)) << e.text;
  }
  // user: the program run by `name` on this test's database.
  std::string user(const std::string& name) const {
    return "env USER=" + name + " XDG_DATA_HOME=" + quoted(dir.path()) + " " + kDeals + " --db " + quoted(location_);
  }

  std::string location_;
#ifdef TESTS_WITH_POSTGRES
  std::unique_ptr<pgtest::Scratch> scratch_;
#endif
};

TEST_P(TwoTerminals, AnotherUsersLockIsMarkedBeforeTheUserTypesAndGoesWithTheirPost) {
  const auto& deal = appforms::sampleDeals().at(0);
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(user("ann")));
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit")) << t.screen();
  ASSERT_TRUE(t.also("bob", user("bob")));
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit", "bob")) << t.screen("bob");

  // ann changes the first deal and keeps it.
  t.keys("Tab");
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  Edit")) << t.screen();
  t.literal(" (A)");
  // (The field edited in place scrolls to show its cursor.)
  const std::string changed = deal.name.substr(deal.name.size() - 6) + " (A)";
  ASSERT_TRUE(t.waitFor(changed)) << t.screen();

  // bob sees the mark on that deal's row without a key.
  ASSERT_TRUE(t.waitFor("■", "bob")) << t.screen("bob");
  std::string seen = t.screen("bob");
  EXPECT_EQ(cellOf(seen, "■").second, cellOf(seen, deal.name).second) << seen;
  EXPECT_EQ(seen.find("Recapitalisation ("), std::string::npos) << "not posted yet";
  // On the record, the status line says who holds it; typing there names
  // the record and ann.
  t.keys("Tab", "bob");
  EXPECT_TRUE(t.waitFor("Locked by ann  Record 1 of 12  Tab Switch  View", "bob")) << t.screen("bob");
  t.keys("F9", "bob");
  t.literal("?", "bob");
  EXPECT_TRUE(t.waitFor("is locked by another user, ann", "bob")) << t.screen("bob");
  t.keys("Enter", "bob");
  ASSERT_TRUE(t.waitForGone("is locked by another user", "bob")) << t.screen("bob");

  // ann moves on, which posts: bob sees her change and the mark goes.
  t.keys("Down");
  EXPECT_TRUE(t.waitFor("Recapitalisation (", "bob")) << t.screen("bob");  // as far as the field shows
  EXPECT_TRUE(t.waitForGone("■", "bob")) << t.screen("bob");
  EXPECT_TRUE(t.waitForGone("Locked by", "bob")) << t.screen("bob");

  t.keys("F10", "bob");
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoTerminals, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
}  // namespace apptest
