// The real terminal program in tmux, as a user edits with it: keys that
// could destroy data ask first, ways out of a record that cannot be
// posted, Esc, editing inside a value, the memo notepad, the double click,
// and the mode every indicator shows. The database is read afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/store/store.h"
#include "tests/app/tmux.h"

namespace apptest {
namespace {

using std::chrono::milliseconds;

class EditingInTmux : public TerminalInTmux {
 protected:
  void SetUp() override {
    TerminalInTmux::SetUp();
    if (IsSkipped()) return;
    host::Error e;
    ASSERT_TRUE(appforms::ensureSampleDatabase(db(), e)) << e.text;
  }
  // rows: the records of `table` as stored now.
  std::vector<host::Row> rows(const std::string& table) {
    host::Error e;
    auto store = host::openStore(db(), e);
    EXPECT_TRUE(store) << e.text;
    std::vector<host::Row> out;
    EXPECT_TRUE(store && store->scan(table, {}, {}, false, host::Direction::Forward, 1000, out).ok());
    return out;
  }
  // trapped: no stored deal is named as the test's new records are.
  bool noTrapStored() {
    for (const host::Row& r : rows(appforms::DealsTable))
      if (r.at(5).toString().rfind("Trap", 0) == 0) return false;
    return true;
  }
  // startDeals: the deals form in edit mode.
  void startDeals(Tmux& t) {
    ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
    ASSERT_TRUE(t.waitFor("[ Link Investor ]")) << t.screen();
    t.keys("F9");
    ASSERT_TRUE(t.waitFor("Edit Mode")) << t.screen();
  }
  // escape: Esc by itself: the program reads a lone escape byte as Esc
  // only after a short wait, so the next key does not follow at once (it
  // would be read as part of one sequence).
  void escape(Tmux& t) {
    t.keys("Escape");
    std::this_thread::sleep_for(milliseconds(150));
  }
  // newTrap: a new deal with a name and no key, which cannot be posted.
  void newTrap(Tmux& t, const std::string& name) {
    t.keys("IC");
    t.literal(name);
    ASSERT_TRUE(t.waitFor(name)) << t.screen();
  }
};

// --- A record that cannot be posted ------------------------------------------

TEST_F(EditingInTmux, EveryQuitKeyAsksGoBackOrDiscard) {
  const size_t deals = rows(appforms::DealsTable).size();
  for (const char* quit : {"F10", "C-q", "C-c"}) {
    SCOPED_TRACE(quit);
    Tmux t(dir.path());
    startDeals(t);
    newTrap(t, "Trap Deal");
    t.keys(quit);
    ASSERT_TRUE(t.waitFor("Discard its changes")) << t.screen();
    // No: back to the record, still there and still being changed.
    t.keys("n");
    for (int i = 0; i < 100 && t.screen().find("Discard its") != std::string::npos; ++i)
      std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(t.alive());
    EXPECT_TRUE(t.waitFor("Trap Deal")) << t.screen();
    EXPECT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
    // Yes: the record goes and the program ends.
    t.keys(quit);
    ASSERT_TRUE(t.waitFor("Discard its changes")) << t.screen();
    t.keys("y");
    ASSERT_TRUE(t.waitForEnd()) << t.screen();
  }
  EXPECT_EQ(rows(appforms::DealsTable).size(), deals);
  EXPECT_TRUE(noTrapStored());
}

TEST_F(EditingInTmux, F9AndClicksSayHowToLeaveARecordThatCannotBePosted) {
  Tmux t(dir.path());
  startDeals(t);
  newTrap(t, "Trap Deal");
  const auto& other = appforms::sampleDeals().back();  // shown beside the new record
  struct Way {
    const char* name;
    std::function<void()> send;
  };
  const Way ways[] = {
      {"F9", [&] { t.keys("F9"); }},
      {"a click on another deal", [&] { clickOn(t, other.name); }},
      {"a click on a button", [&] { clickOn(t, "[ Memo ]"); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.send();
    ASSERT_TRUE(t.waitFor("has no value")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("Esc undoes the change to the field")) << t.screen();
    // Every indicator tells the one mode: the form's own and the status line.
    EXPECT_TRUE(t.waitFor("[ EDIT ]   Edit Mode")) << t.screen();
    EXPECT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
    EXPECT_TRUE(t.waitFor("Trap Deal")) << t.screen();
    EXPECT_EQ(t.screen().find("Deal Memo"), std::string::npos) << t.screen();
  }
  // Esc, Esc: out of it.
  escape(t);
  escape(t);
  ASSERT_TRUE(t.waitFor("The changes to the record were dropped.")) << t.screen();
  EXPECT_EQ(t.screen().find("Trap Deal"), std::string::npos) << t.screen();
  t.keys("F9");
  EXPECT_TRUE(t.waitFor("[ VIEW ]   View Mode")) << t.screen();
  EXPECT_TRUE(t.waitFor("Deals  View")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_TRUE(noTrapStored());
}

// --- Esc ---------------------------------------------------------------------

TEST_F(EditingInTmux, EscUndoesTheFieldThenTheRecordAndLeavesWhatWasPostedAlone) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --db " + db()));
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit")) << t.screen();
  const auto& first = appforms::sampleDeals().at(0);
  const auto& second = appforms::sampleDeals().at(1);
  t.keys("Tab");
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  Edit")) << t.screen();
  // Esc once: the field as it was (the end of a long name shows while it
  // is typed in); the record is still being changed.
  const std::string tail = first.name.substr(first.name.size() - 12);
  t.literal("XYZ");
  ASSERT_TRUE(t.waitFor(tail + "XYZ")) << t.screen();
  escape(t);
  ASSERT_TRUE(t.waitForGone(tail + "XYZ")) << t.screen();
  // Esc again: the record's changes go.
  t.literal("Q");
  ASSERT_TRUE(t.waitFor(tail + "Q")) << t.screen();
  escape(t);
  ASSERT_TRUE(t.waitForGone(tail + "Q")) << t.screen();
  escape(t);
  ASSERT_TRUE(t.waitFor("The changes to the record were dropped.")) << t.screen();
  // A change posted by a move stays, whatever Esc does afterwards.
  t.keys("Down");
  t.literal("!");
  ASSERT_TRUE(t.waitFor(second.name + "!")) << t.screen();
  t.keys("Up");
  t.keys("Down");
  escape(t);
  escape(t);
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_EQ(storedName(db(), first), first.name);
  EXPECT_EQ(storedName(db(), second), second.name + "!");
}

// --- Editing a field ---------------------------------------------------------

TEST_F(EditingInTmux, ALongTextScrollsInsideTheFieldAndTheFieldsLengthIsKeptAtTheKey) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --db " + db()));
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit")) << t.screen();
  const auto& deal = appforms::sampleDeals().at(0);
  t.keys("Tab");
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  Edit")) << t.screen();
  auto [fx, fy] = cellOf(t.screen(), deal.name);
  const int left = fx - static_cast<int>(deal.name.size()) / 2;
  std::string erase;
  for (size_t i = 0; i < deal.name.size(); ++i) erase += " BSpace";
  t.keys(erase);
  ASSERT_TRUE(t.waitForGone(deal.name)) << t.screen();
  // 40 characters in a field 32 wide: the end of the text shows, the
  // cursor after it.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  t.literal(text);
  ASSERT_TRUE(t.waitFor("9abcdefghijklmnopqrstuvwxyzABCD")) << t.screen();
  EXPECT_EQ(t.screen().find("0123456789"), std::string::npos) << t.screen();
  EXPECT_EQ(t.cursor(), std::make_pair(left + 31, fy));
  // The 41st character is refused at the key, with one message.
  t.literal("EF");
  ASSERT_TRUE(t.waitFor("The field \"Dealname\" holds at most 40 characters.")) << t.screen();
  EXPECT_EQ(t.screen().find("Error"), std::string::npos) << t.screen();
  // Home: the beginning shows, the cursor on it; typing goes in there.
  t.keys("Home");
  ASSERT_TRUE(t.waitFor("0123456789abcdefghijklmnopqrstuv")) << t.screen();
  EXPECT_EQ(t.cursor(), std::make_pair(left, fy));
  t.keys("Right Delete");
  ASSERT_TRUE(t.waitFor("023456789abcdefghijklmnopqrstuvw")) << t.screen();
  t.literal("-");
  ASSERT_TRUE(t.waitFor("0-23456789abcdefghijklmnopqrstuv")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_EQ(storedName(db(), deal), "0-23456789abcdefghijklmnopqrstuvwxyzABCD");
}

TEST_F(EditingInTmux, TheNotepadIsEditedInsideItsTextAndKeptOnQuitting) {
  const std::string key = appforms::sampleDeals().at(0).key;
  auto notes = [&] {
    for (const host::Row& r : rows(appforms::DealsTable))
      if (r.at(0).toString() == key) return r.at(6).toString();
    return std::string("(none)");
  };
  const std::string before = notes();
  ASSERT_GT(before.size(), 3u);
  {
    Tmux t(dir.path());
    startDeals(t);
    clickOn(t, "[ Memo ]");
    ASSERT_TRUE(t.waitFor("Deal Memo")) << t.screen();
    t.keys("Home");
    t.literal("[");
    t.keys("Delete End Left BSpace Right");
    t.literal("]");
    clickOn(t, "[ OK ]");
    ASSERT_TRUE(t.waitForGone("Deal Memo")) << t.screen();
    t.keys("F10");
    ASSERT_TRUE(t.waitForEnd()) << t.screen();
  }
  const std::string edited = "[" + before.substr(1, before.size() - 3) + before.substr(before.size() - 1) + "]";
  EXPECT_EQ(notes(), edited);
  // Quitting with the notepad open keeps what was typed in it.
  Tmux t(dir.path());
  startDeals(t);
  clickOn(t, "[ Memo ]");
  ASSERT_TRUE(t.waitFor("Deal Memo")) << t.screen();
  t.literal(" Kept.");
  ASSERT_TRUE(t.waitFor("] Kept.")) << t.screen();
  t.keys("C-q");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_EQ(notes(), edited + " Kept.");
}

TEST_F(EditingInTmux, ADoubleClickEditsInPlaceExceptOnTheDealsName) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --db " + db()));
  ASSERT_TRUE(t.waitFor("F10/Ctrl+Q quit")) << t.screen();
  const auto& deal = appforms::sampleDeals().at(0);
  t.keys("Tab");
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("Tab Switch  Edit")) << t.screen();
  // On the deal's name the form says no: Home does nothing, typing appends.
  auto [dx, dy] = cellOf(t.screen(), deal.name);
  t.doubleClick(dx, dy);
  t.keys("Home");
  t.literal(">");
  ASSERT_TRUE(t.waitFor(deal.name + ">")) << t.screen();
  escape(t);
  escape(t);
  ASSERT_TRUE(t.waitFor("The changes to the record were dropped.")) << t.screen();
  ASSERT_TRUE(t.waitForGone(deal.name + ">")) << t.screen();
  // On an investor's name the double click puts the field into in-place
  // editing: Home goes to the start of the value.
  auto [ix, iy] = cellOf(t.screen(), "Atlas Mutual");
  t.doubleClick(ix, iy);
  t.keys("Home");
  t.literal(">");
  ASSERT_TRUE(t.waitFor(">Atlas Mutual")) << t.screen();
  escape(t);
  escape(t);
  ASSERT_TRUE(t.waitForGone(">Atlas Mutual")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_EQ(storedName(db(), deal), deal.name);
}

// --- The mode ----------------------------------------------------------------

TEST_F(EditingInTmux, EveryIndicatorShowsTheOneModeAndADialogNone) {
  Tmux t(dir.path());
  ASSERT_TRUE(t.start(kDeals + " --form deals --db " + db()));
  ASSERT_TRUE(t.waitFor("[ VIEW ]   View Mode")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  View")) << t.screen();
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("[ EDIT ]   Edit Mode")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  Edit")) << t.screen();
  // The add dialog holds no table: while the user types in it the status
  // line names it and shows no mode. Its field is edited at the cursor.
  clickOn(t, "[ New Deal ]");
  ASSERT_TRUE(t.waitFor("Title of the new record")) << t.screen();
  t.literal("Nordic");
  t.keys("Home");
  t.literal("Grand ");
  ASSERT_TRUE(t.waitFor("Grand Nordic")) << t.screen();
  std::string status;
  {
    std::istringstream lines(t.screen());
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);) all.push_back(l);
    ASSERT_GE(all.size(), 2u);
    status = all[all.size() - 2];
  }
  EXPECT_NE(status.find("New Deal"), std::string::npos) << status;
  EXPECT_EQ(status.find("View"), std::string::npos) << status;
  EXPECT_EQ(status.find("Edit"), std::string::npos) << status;
  escape(t);
  ASSERT_TRUE(t.waitForGone("Title of the new record")) << t.screen();
  t.keys("F9");
  ASSERT_TRUE(t.waitFor("[ VIEW ]   View Mode")) << t.screen();
  ASSERT_TRUE(t.waitFor("Deals  View")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
}

// --- Deleting an investor ----------------------------------------------------

TEST_F(EditingInTmux, ALinkedInvestorIsNotDeletedFromThePickInvestorDialog) {
  auto investors = appforms::sampleInvestors();
  std::sort(investors.begin(), investors.end());
  const auto& [key, name] = investors.front();
  auto stored = [&] {
    for (const host::Row& r : rows(appforms::InvestorsTable))
      if (r.at(0).toString() == key) return true;
    return false;
  };
  Tmux t(dir.path());
  startDeals(t);
  clickOn(t, "[ Link Investor ]");
  ASSERT_TRUE(t.waitFor("Pick the investor")) << t.screen();
  t.keys("F9");
  t.keys("C-DC");
  ASSERT_TRUE(t.waitFor("The investor \"" + name + "\" is linked to")) << t.screen();
  EXPECT_EQ(t.screen().find("Delete the investor"), std::string::npos) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(t.waitForGone("is linked to")) << t.screen();
  escape(t);
  ASSERT_TRUE(t.waitForGone("Pick the investor")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_TRUE(stored());
}

}  // namespace
}  // namespace apptest
