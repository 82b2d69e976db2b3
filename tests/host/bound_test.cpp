// Table frames bound to the tables of a form's data model: rows from the
// data, blank rows, the detail following the master, scrolling with the
// focus, inserting into the first blank row, posting on leaving a record,
// deletes, resync and record locks, on a small SQLite database.
#include <gtest/gtest.h>

#include "host/data/datamodel.h"
#include "host/ui/runtime.h"
#include "host/data/table.h"
#include "tests/host/twoframes_fixture.h"

namespace hosttest {
namespace {

using host::EventKind;
using host::UIObject;
using host::Value;
using Log = std::vector<std::string>;

// The constructor prepares the tables and the form's design but opens nothing. Each test calls
// open() itself, which leaves room to set `adjust` first.
class Bound : public HostFixture {
 protected:
  Bound() {
    createBoundTables(session.store());
    // The lambda looks at `adjust` when it runs, not when it is created. The test for empty
    // matters because calling an empty std::function throws.
    registerForm(TwoFrames, twoFramesDesign([this](host::Object& root) { if (adjust) adjust(root); }, true));
  }
  // A failed ASSERT returns from this helper only; the test that called it carries on with its
  // next line.
  void ok(const host::Status& s) { ASSERT_TRUE(s.ok()) << s.error.text; }
  // Clearing the spy drops the events that opening the form caused, so logs taken later hold only
  // what the test itself set off.
  void open() {
    form = openForm(TwoFrames);
    spy.clear();
  }
  // column: the values that `field` shows in every row, "-" for a blank row.
  Log column(const std::string& frame, const std::string& field) { return rowValues(ui(frame), field); }
  // Reads the field through the frame and not through a row, which gives the value in the frame's
  // current record, wherever that record is shown.
  std::string current(const std::string& frame, const std::string& field) {
    return ui(frame).child(field).get("value").toString();
  }
  // Optional change to the form's design. It has to be set before open() to have an effect on the
  // form under test.
  std::function<void(host::Object&)> adjust;
  host::Form form;
};

TEST_F(Bound, RowsShowTheRecordsAndTheDetailFollowsTheMaster) {
  open();
  EXPECT_EQ(column("DEALS", "Dealname"), (Log{"Deal 1", "Deal 2", "Deal 3", "Deal 4"}));
  // The first deal has three investors and the frame seven rows, so rows 4 to 7 are blank.
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "-", "-", "-", "-"}));
  EXPECT_EQ(column("LIST_TABLE", "Investor"), (Log{"Investor 1", "Investor 2", "Investor 3", "-", "-", "-", "-"}));
  // The record and the fields inside it both report a blank row, and a field there has no assigned
  // value.
  EXPECT_TRUE(ui("#RECORD8-4").blankRecord());
  EXPECT_TRUE(ui("#RECORD8-4.Investor").get("blankRecord").toLogical());
  EXPECT_FALSE(ui("#RECORD8-4.Investor").get("value").isAssigned());
  EXPECT_FALSE(ui("#RECORD8-3").blankRecord());
  EXPECT_NE(host::dataModelOf(ui("Investor")), nullptr);

  // The focus starts in the first row of DEALS, so one step down changes the master. The detail is
  // refilled without being touched itself.
  press("VK_DOWN");  // to Deal 2: no investors
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"-", "-", "-", "-", "-", "-", "-"}));
  press("VK_DOWN");  // Deal 3: more investors than rows
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "I4", "I5", "I6", "I7"}));
}

TEST_F(Bound, TheFocusScrollsTheFrameAtItsLastRowAndTheSameRecordObjectIsLeftAndReached) {
  open();
  // Three steps lead from row 1 to row 4, the last one, without scrolling. The next step down is
  // the one that has to scroll.
  press("VK_DOWN");
  press("VK_DOWN");
  press("VK_DOWN");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5-4.Dealname");
  spy.only({EventKind::CanDepart, EventKind::CanArrive, EventKind::Depart, EventKind::RemoveFocus, EventKind::Arrive});
  spy.clear();
  std::vector<std::string> atArrive;
  // The capture copies the spy installed so far before it is replaced, and calling it first keeps
  // the normal log going. The added part reads the value at the moment of arrival, skipping the
  // record's own Arrive by the name test.
  session.eventSpy = [&, inner = session.eventSpy](const host::Object& o, const host::Event& e) {
    inner(o, e);
    if (e.kind == EventKind::Arrive && o.name == "Dealname") atArrive.push_back(current("DEALS", "Dealname"));
  };
  press("VK_DOWN");
  // The same record object appears on both sides of the move because the row stays and the data
  // moves under it. Both permission rounds, canDepart and canArrive, finish before the first
  // depart.
  EXPECT_EQ(spy.take(), (Log{"canDepart(Dealname)", "canDepart(#RECORD5-4)", "canArrive(#RECORD5-4)",
                             "canArrive(Dealname)", "depart(Dealname)", "depart(#RECORD5-4)", "removeFocus(Dealname)",
                             "removeFocus(#RECORD5-4)", "arrive(#RECORD5-4)", "arrive(Dealname)"}));
  // By the time Arrive is sent the row already shows the new record, so a handler reads Deal 5 and
  // not Deal 4.
  EXPECT_EQ(atArrive, (Log{"Deal 5"}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5-4.Dealname");
  EXPECT_EQ(column("DEALS", "Dealname"), (Log{"Deal 2", "Deal 3", "Deal 4", "Deal 5"}));
  press("VK_DOWN");
  // The first of these two steps scrolls to Deals 3 to 6; the second finds no further record and
  // changes nothing.
  press("VK_DOWN");  // past the last record in view mode: nothing
  EXPECT_EQ(column("DEALS", "Dealname"), (Log{"Deal 3", "Deal 4", "Deal 5", "Deal 6"}));
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal 6");
  press("VK_HOME");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
  EXPECT_EQ(column("DEALS", "Dealname"), (Log{"Deal 1", "Deal 2", "Deal 3", "Deal 4"}));
  press("VK_END");
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal 6");
  // A page is the four rows of the frame: from Deal 6 back by four gives Deal 2.
  press("VK_PRIOR");
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal 2");
}

TEST_F(Bound, BlankRowsTakeNoFocusInViewMode) {
  open();
  // Three ways onto a blank row are tried: a click, moveTo and an arrow key from the last filled
  // row. Each leaves the focus where it was.
  click("#RECORD8-5.Investor");
  EXPECT_EQ(focusName(), "Dealname");
  EXPECT_FALSE(ui("#RECORD8-5.Investor").moveTo());
  click("#RECORD8-3.Investor");
  press("VK_DOWN");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor");
}

TEST_F(Bound, InEditModeMovingPastTheLastRecordInsertsIntoTheFirstBlankRow) {
  open();
  form.edit();
  click("#RECORD8-3.Investor_Index");
  // Row 3 holds the last record, so the step down lands in row 4, the first blank row, and starts
  // a new record there.
  press("VK_DOWN");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor_Index");
  EXPECT_TRUE(ui("#RECORD8-4").inserting());
  EXPECT_TRUE(ui("#RECORD8-4.Investor_Index").get("Inserting").toLogical());
  // The new record still counts as blank while nothing has been entered, so blankRecord and
  // inserting are both true.
  EXPECT_TRUE(ui("#RECORD8-4").blankRecord());
  press("VK_TAB");  // within the new record
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor");
  // Moving between fields of the same record does not end the insert. The click brings the focus
  // back to the index field, where the typing below has to go.
  click("#RECORD8-4.Investor_Index");
  EXPECT_TRUE(ui("LIST_TABLE").inserting());
  type("I5");
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 5");  // the lookup follows
  press("VK_UP");  // leaving the new record posts it
  EXPECT_FALSE(ui("LIST_TABLE").inserting());
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "I5", "-", "-", "-"}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor_Index");
  // A new record left untouched is dropped.
  press("VK_DOWN");
  // From row 3 the first step reaches I5 in row 4, and the second starts another new record in row
  // 5.
  press("VK_DOWN");
  EXPECT_TRUE(ui("LIST_TABLE").inserting());
  press("VK_UP");
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "I5", "-", "-", "-"}));
}

TEST_F(Bound, InsertAndCtrlDeleteActOnTheActiveFieldsFrame) {
  open();
  click("#RECORD8-2.Investor_Index");
  press("VK_DELETE", true);  // view mode: refused
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "-", "-", "-", "-"}));
  form.edit();
  spy.withReason(true);
  spy.only({EventKind::Arrive});
  spy.clear();
  // With I2 gone, I3 moves up into row 2. The focus stays on that row, yet the record and the
  // field both get an Arrive with reason RefreshMove, since they now show another record.
  press("VK_DELETE", true);
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I3", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(spy.take(), (Log{"arrive(#RECORD8-2, RefreshMove)", "arrive(Investor_Index, RefreshMove)"}));
  // Two records are left after the delete, so the insert goes to row 3.
  press("VK_INSERT");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor_Index");
  EXPECT_TRUE(ui("LIST_TABLE").inserting());
}

TEST_F(Bound, AFieldThatSuppressesTheDataActionsKeepsRecordsFromBeingInsertedOrDeleted) {
  // Set before open(), so the handlers are part of the form when it is opened.
  adjust = [](host::Object& root) {
    auto& f = *host::lookup(root, "Investor_Index");
    // Disabling the default for just these two action ids leaves the field's other actions as they
    // were.
    f.on(EventKind::Action, [](UIObject&, host::Event& e) {
      if (e.id() == host::act::DataInsertRecord || e.id() == host::act::DataDeleteRecord) e.disableDefault();
    });
    // The insert key and Ctrl with the delete key are handed to passEvent; other keys, and delete
    // without Ctrl, are not.
    f.on(EventKind::KeyPhysical, [](UIObject& self, host::Event& e) {
      if (e.vChar() == "VK_INSERT" || (e.vChar() == "VK_DELETE" && e.isControlKeyDown())) host::passEvent(self, e);
    });
  };
  open();
  form.edit();
  click("#RECORD8-2.Investor_Index");
  // The same keys in edit mode do delete and insert in the test above, so the handlers make the
  // difference here.
  press("VK_DELETE", true);
  press("VK_INSERT");
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "-", "-", "-", "-"}));
  EXPECT_FALSE(ui("LIST_TABLE").inserting());
}

TEST_F(Bound, AFailedPostRefusesTheMoveAndShowsTheError) {
  open();
  form.edit();
  click("#RECORD8-3.Investor_Index");
  press("VK_DOWN");
  type("I1");  // D1 has I1 already
  // Leaving the record tries to post it. The key of D1 and I1 exists already, so the post fails,
  // the focus stays in row 4 and the insert stays open for correction.
  press("VK_UP");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, host::BoxKind::Error);
  EXPECT_EQ(session.errorCode(), host::err::KeyViolation);
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor_Index");
  EXPECT_TRUE(ui("LIST_TABLE").inserting());
  // Ending edit mode has to post the pending record as well, so it fails for the same reason.
  EXPECT_FALSE(form.endEdit());  // still unstorable: edit mode stays
  EXPECT_TRUE(form.isEdit());
  // Backspace turns I1 into I, and the 9 makes it I9, a key that D1 does not have yet.
  press("VK_BACK");
  type("9");
  EXPECT_TRUE(form.endEdit());
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "I9", "-", "-", "-"}));
}

TEST_F(Bound, ChangingAValueNeedsEditModeAndIsPostedOnLeavingTheRecord) {
  open();
  ui("#RECORD5-2.Dealname").moveTo();
  // Outside edit mode the keystroke is dropped and the value stays Deal 2. After edit() the same
  // keystroke is appended.
  type("X");
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal 2");
  form.edit();
  type("X");
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal 2X");
  press("VK_DOWN");
  host::Row r;
  bool found = false;
  // Reads the record straight from the store, past the form, to prove that it was posted. `found`
  // is separate from the status, so a missing record is caught by its own check.
  ok(session.store().get(DealsDb, {Value("D2")}, r, found));
  ASSERT_TRUE(found);
  EXPECT_EQ(r[1].toString(), "Deal 2X");
}

TEST_F(Bound, ResyncMovesTheFrameToTheCursorsRecord) {
  open();
  host::TCursor tc;
  ASSERT_TRUE(tc.open(session, DealsDb));
  ASSERT_TRUE(tc.locate("Deal Index", Value("D6")));
  spy.withReason(true);
  spy.only({EventKind::Arrive});
  spy.clear();
  // D6 is the last of the six deals and not among the four rows shown, so the frame has to scroll
  // to it.
  EXPECT_TRUE(ui("DEALS").resync(tc));
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal 6");
  EXPECT_EQ(focusName(), "Dealname");
  Log log = spy.take();
  // The reason is HandlerMove because the move was asked for by code. Only the last entry is
  // checked; what comes before it is left open.
  EXPECT_EQ(log.back(), "arrive(Dealname, HandlerMove)");
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"-", "-", "-", "-", "-", "-", "-"}));
  // A cursor on another table is refused.
  host::TCursor other;
  ASSERT_TRUE(other.open(session, InvestorsDb));
  EXPECT_FALSE(ui("DEALS").resync(other));
}

TEST_F(Bound, TheFocusFollowsWhenTheDetailRangeChangesUnderIt) {
  open();
  // The focus sits in the third row of the detail while the master is moved under it.
  click("#RECORD8-3.Investor");
  host::TCursor tc;
  ASSERT_TRUE(tc.open(session, DealsDb));
  ASSERT_TRUE(tc.locate("Deal Index", Value("D3")));
  spy.withReason(true);
  spy.only({EventKind::Arrive});
  spy.clear();
  ui("DEALS").resync(tc);  // the frame without the focus moves at once
  // The refill puts the focus on the first row of the new range, not on the third, which would
  // have shown I3 of deal D3. The reason is RefreshMove because the focused frame was only
  // refilled.
  EXPECT_EQ(spy.take(), (Log{"arrive(#RECORD8, RefreshMove)", "arrive(Investor, RefreshMove)"}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8.Investor");
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 1");
}

TEST_F(Bound, ANameInsideTheFrameFollowsItsCurrentRecordAfterARefill) {
  open();
  click("#RECORD8-3.Investor");  // I3 of deal D1, in row 3
  UIObject h;
  // The name gives the frame and the field but no row, so it resolves to the current record, which
  // is in row 3 here.
  ASSERT_TRUE(h.attach(ui("RADBUT"), "LIST_TABLE.Investor"));
  EXPECT_EQ(h.container().name(), "#RECORD8-3");
  // Another user takes the first link away: the refill shows I3 in row 2.
  auto bob = newUser();
  ok(bob->session.store().remove(LinksDb, {Value("D1"), Value("I1")}));
  ASSERT_TRUE(session.refreshRecords());
  // The name is resolved afresh after the refill. With I1 gone, I2 and I3 fill rows 1 and 2, and
  // the current record is still I3, found by its key rather than by its old row.
  ASSERT_TRUE(h.attach(ui("RADBUT"), "LIST_TABLE.Investor"));
  EXPECT_EQ(h.container().name(), "#RECORD8-2");
  EXPECT_EQ(h.get("value").toString(), "Investor 3");
}

TEST_F(Bound, LockRecordLocksTheShownRecordAgainstOtherUsers) {
  open();
  auto bob = newUser();
  host::Form his;
  ASSERT_TRUE(his.open(bob->session, TwoFrames));
  // Both forms have just been opened and stand on the first deal, so the two users compete for the
  // same record.
  EXPECT_TRUE(ui("#RECORD5.Dealname").lockRecord());
  EXPECT_FALSE(his.object("Dealname").lockRecord());
  // The refusal is recorded in the session of the user who was refused, not in that of the lock's
  // holder.
  EXPECT_EQ(bob->session.errorCode(), host::err::RecordLocked);
  EXPECT_TRUE(ui("Dealname").unlockRecord());
  EXPECT_TRUE(his.object("Dealname").lockRecord());
  his.close();
}

TEST_F(Bound, TypingIntoARecordAnotherUserHoldsShowsTheError) {
  open();
  auto bob = newUser();
  host::Form his;
  ASSERT_TRUE(his.open(bob->session, TwoFrames));
  // The other user's lock has to be in place before the typing starts, since the keystroke is what
  // runs into it.
  ASSERT_TRUE(his.object("Dealname").lockRecord());
  form.edit();
  type("x");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, host::BoxKind::Error);
  EXPECT_EQ(session.errorCode(), host::err::RecordLocked);
  // The typed character is not kept: the error comes at the first keystroke, not at posting, and
  // the field still shows the old value.
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal 1");
  his.close();
}

}  // namespace
}  // namespace hosttest
