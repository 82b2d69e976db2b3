// Configuration and diagnostics: initLib, setTCNextID, setDetailTable,
// setDetailField, testLib, reasonTest; the library's one state per session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/library_fixture.h"

namespace {

using libtest::LibraryFixture;

// `self` stays unassigned throughout, as the methods called here work without a real object.
// state() returns a reference, so a value read after a call is the current one.
class StateTest : public LibraryFixture {
 protected:
  utils::State& state() { return user->utils()->state; }
  host::UIObject self;
};

TEST_F(StateTest, InitLibStoresEveryValueAndEmptiesTheLastKey) {
  // A key left from before, so that its being emptied by initLib can be seen.
  state().globalNewKey = std::string("Old00Key000001");
  // The string arguments all differ, so two that were stored in each other's place would fail the
  // checks below.
  user->utils()->initLib(self, "DEALS.DB", "Kind", "Deal Index", "DEA-INV.DB", "Investor Index", "Kind Field",
                        user->nextID, "Add Deal", true, ":WORK:ADDDLG");

  EXPECT_EQ(state().globalNewKey.value(), "");
  EXPECT_EQ(state().detailTable.value(), "DEALS.DB");
  EXPECT_EQ(state().typeRef.value(), "Kind");
  EXPECT_EQ(state().detailIndex.value(), "Deal Index");
  EXPECT_EQ(state().XRefTable.value(), "DEA-INV.DB");
  EXPECT_EQ(state().detailIndexField.value(), "Investor Index");
  EXPECT_EQ(state().typeRefField.value(), "Kind Field");
  EXPECT_EQ(state().dlgTitle.value(), "Add Deal");
  EXPECT_TRUE(state().makeDetail.value());
  EXPECT_EQ(state().dialogFormName.value(), ":WORK:ADDDLG");
  EXPECT_TRUE(state().tcNextID.isAssigned());
  EXPECT_TRUE(user->shownBoxes().empty());

  // A second call replaces all nine, empty strings included.
  user->utils()->initLib(self, "", "", "", "", "", "", user->nextID, "", false, "");
  // Eight strings, with makeDetail below as the ninth value. An empty argument overwrites the old
  // value; it does not mean "leave as it is".
  for (const host::String* s : {&state().detailTable, &state().typeRef, &state().detailIndex, &state().XRefTable,
                                &state().detailIndexField, &state().typeRefField, &state().dlgTitle,
                                &state().dialogFormName})
    EXPECT_EQ(s->value(), "");
  EXPECT_FALSE(state().makeDetail.value());
}

// The caller may close its cursor straight after initLib, because the library attaches one of its
// own. Drawing number 42 afterwards proves that this one still works.
TEST_F(StateTest, TheNextIdCursorIsTheLibrarysOwn) {
  host::TCursor mine;
  ASSERT_TRUE(mine.open(user->session, "NEXTID.DB"));
  user->utils()->initLib(self, "DEALS.DB", "", "Deal Index", "", "", "", mine, "Add", false, ":WORK:ADDDLG");
  mine.close();

  // Closing the caller's cursor leaves the library's attached: it still draws.
  utils::parameters reply;
  reply.set("Title", "Acme Holdings");
  EXPECT_EQ(user->utils()->generateKey(self, reply), "Acme00Hol000042");
}

// An unassigned cursor is passed over without a message, and the counter stays reachable through
// the cursor of the first call. This differs from setTCNextID, which shows a box for the same
// input.
TEST_F(StateTest, InitLibWithACursorNotAssignedKeepsTheEarlierOne) {
  user->utils()->initLib(self, "DEALS.DB", "", "Deal Index", "", "", "", user->nextID, "Add", false, "");
  host::TCursor notAssigned;
  user->utils()->initLib(self, "DEALS.DB", "", "Deal Index", "", "", "", notAssigned, "Add", false, "");

  EXPECT_TRUE(user->shownBoxes().empty());
  utils::parameters reply;
  reply.set("Title", "Zenith");
  EXPECT_EQ(user->utils()->generateKey(self, reply), "Zenith000000042");
  EXPECT_EQ(user->counter(), 42);
}

// The failed attach is reported but does no lasting harm: a later call with an open cursor
// attaches, and keys can be drawn.
TEST_F(StateTest, SetTCNextIdAttachesOrShowsTheAttachFailure) {
  host::TCursor notAssigned;
  user->utils()->setTCNextID(self, notAssigned);
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Stop:attach failure|couldn't attach to NEXTID table"});

  user->clearLog();
  user->utils()->setTCNextID(self, user->nextID);
  EXPECT_TRUE(user->shownBoxes().empty());
  utils::parameters reply;
  reply.set("Title", "Zenith");
  EXPECT_EQ(user->utils()->generateKey(self, reply), "Zenith000000042");
}

// The two setters fill the COMMON fields, which are separate from the detailTable that initLib
// sets. Mixing them up would send new keys to the wrong table, so the last check is that
// INVESTOR.DB is still there.
TEST_F(StateTest, DetailNamesAreStoredApartFromTheKeyConfiguration) {
  user->utils()->initLib(self, "INVESTOR.DB", "", "Investor Index", "", "", "", user->nextID, "Add", true, "");
  std::string table = "#PAGE2.#BOX19.LIST_TABLE";
  std::string field = "Investor_Index";
  user->utils()->setDetailTable(self, table);
  user->utils()->setDetailField(self, field);

  EXPECT_EQ(state().COMMONdetailTableStr.value(), "#PAGE2.#BOX19.LIST_TABLE");
  EXPECT_EQ(state().COMMONdetailFieldStr.value(), "Investor_Index");
  EXPECT_EQ(state().detailTable.value(), "INVESTOR.DB");
}

TEST_F(StateTest, TestLibShowsThatTheLibraryIsCallable) {
  user->utils()->testLib(self);
  EXPECT_EQ(user->shownBoxes(),
            std::vector<std::string>{"Info:Library Visible|This library method was successfully executed."});
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Info);
}

// The library remembers the last text between calls, so the order of the steps matters.
// StartupValue, EditValue and FieldValue set a new text; the other reasons repeat the one before.
// HandlerMove therefore shows "Edit", and None after FieldValue shows "Field".
TEST_F(StateTest, ReasonTestNamesTheReasonAndKeepsItsTextForOthers) {
  struct Step {
    host::Reason reason;
    const char* text;
  };
  const Step steps[] = {
      {host::Reason::UserMove, ""},  // nothing shown before: an empty text
      {host::Reason::StartupValue, "Startup"},
      {host::Reason::EditValue, "Edit"},
      {host::Reason::HandlerMove, "Edit"},  // another reason: the previous text
      {host::Reason::FieldValue, "Field"},
      {host::Reason::None, "Field"},
  };
  for (const Step& step : steps) {
    // Empties the log so that each step is compared with its own single box.
    user->clearLog();
    host::Event e;
    e.reasonCode = step.reason;
    user->utils()->reasonTest(self, e);
    EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{std::string("Info:eventInfo.reason = |") + step.text});
  }
}

TEST_F(StateTest, EveryFormOfASessionSharesOneStateAndUsersHaveTheirOwn) {
  host::Library again;
  ASSERT_TRUE(again.open(user->session, ":WORK:utils"));
  // Compares addresses: a second handle opened in the same session must reach the very same
  // object, and so the same configuration and last key. The other user's object must be a
  // different one.
  EXPECT_EQ(&*again.get<utils::Utils>(), &*user->utils());
  EXPECT_NE(&*second().utils(), &*user->utils());
}

}  // namespace
