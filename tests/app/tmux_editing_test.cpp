// The real terminal program in tmux, as a user edits with it: keys that
// could destroy data ask first, ways out of a record that cannot be
// posted, Esc, editing inside a value, the memo notepad, the double click,
// and the mode every indicator shows. The database is read afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
  // clickOn: a click in the middle of `text` on the screen (the last place
  // it stands).
  void clickOn(Tmux& t, const std::string& text) {
    auto [x, y] = cellOf(t.screen(), text);
    ASSERT_GE(y, 0) << text << "\n" << t.screen();
    t.click(x, y);
  }
  // startDeals: the deals form in edit mode.
  void startDeals(Tmux& t) {
    ASSERT_TRUE(t.start(kDeals + " --form deals --create --db " + db()));
    ASSERT_TRUE(t.waitFor("[ Link Investor ]")) << t.screen();
    t.keys("F9");
    ASSERT_TRUE(t.waitFor("Edit Mode")) << t.screen();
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
  t.keys("Escape");
  std::this_thread::sleep_for(milliseconds(200));
  t.keys("Escape");
  ASSERT_TRUE(t.waitFor("The changes to the record were dropped.")) << t.screen();
  EXPECT_EQ(t.screen().find("Trap Deal"), std::string::npos) << t.screen();
  t.keys("F9");
  EXPECT_TRUE(t.waitFor("[ VIEW ]   View Mode")) << t.screen();
  EXPECT_TRUE(t.waitFor("Deals  View")) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(t.waitForEnd()) << t.screen();
  EXPECT_TRUE(noTrapStored());
}

}  // namespace
}  // namespace apptest
