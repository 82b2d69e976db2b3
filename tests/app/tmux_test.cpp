// The real terminal program in tmux: what the screen shows, and keys and
// mouse clicks as a user sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/forms/sampledb.h"
#include "host/store/store.h"
#include "tests/app/tmux.h"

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
  auto click = [&](const std::string& label) {
    auto [x, y] = cellOf(t.screen(), label);
    ASSERT_GE(y, 0) << label << "\n" << t.screen();
    t.click(x, y);
  };
  // In view mode the lookup says it needs edit mode: a click on the box's
  // [ OK ] answers it.
  click("[ Link Investor ]");
  ASSERT_TRUE(t.waitFor("You must be in Edit Mode")) << t.screen();
  click("[ OK ]");
  // The status line reads "Deals  View" with the box open too: the box must go.
  EXPECT_TRUE(t.waitForGone("You must be in Edit Mode")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  View")) << t.screen();

  click("[ Edit ]");
  ASSERT_TRUE(t.waitFor("Edit Mode")) << t.screen();
  // Cancel closes the lookup and links nothing.
  click("[ Link Investor ]");
  ASSERT_TRUE(t.waitFor("Pick the investor")) << t.screen();
  click("[ Cancel ]");
  ASSERT_TRUE(t.waitForGone("Pick the investor")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  // OK links the investor that the lookup stands on (the first one, which
  // the first deal has already: the library says so in a box).
  click("[ Link Investor ]");
  ASSERT_TRUE(t.waitFor("Pick the investor")) << t.screen();
  click("[ OK ]");
  ASSERT_TRUE(t.waitFor("is already assigned")) << t.screen();
  click("[ OK ]");
  ASSERT_TRUE(t.waitForGone("is already assigned")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

TEST_F(TerminalInTmux, AnotherUsersLockIsMarkedBeforeTheUserTypes) {
  // ann, in a process of her own, changes the first deal and keeps it.
  const auto& deal = appforms::sampleDeals().at(0);
  std::string script = dir.path() + "/ann.txt";
  {
    std::ofstream(script) << "click Dealname 1\nkey F9\ntype  (A)\nwait 20000\n";
  }
  Tmux t(dir.path());
  host::Error e;
  ASSERT_TRUE(appforms::ensureSampleDatabase(db(), e)) << e.text;
  ASSERT_TRUE(t.also("ann", "env USER=ann " + kDeals + " --db " + db() + " --script " + script));
  // bob opens the form in the terminal: the mark is there before he does
  // anything, on the first deal's row.
  ASSERT_TRUE(t.start("env USER=bob " + kDeals + " --db " + db()));
  ASSERT_TRUE(t.waitFor("■")) << t.screen();
  auto [x, y] = cellOf(t.screen(), "■");
  auto [nx, ny] = cellOf(t.screen(), deal.name);
  EXPECT_EQ(y, ny) << t.screen();
  // On the record, the status line says who holds it.
  t.keys("Tab");
  EXPECT_TRUE(t.waitFor("Locked by ann  Record 1 of 12  Tab Switch  View")) << t.screen();
  // Typing there names the record and ann.
  t.keys("F9");
  t.literal("?");
  EXPECT_TRUE(t.waitFor("is locked by another user, ann")) << t.screen();
  t.keys("Enter");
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

}  // namespace
}  // namespace apptest
