// Focus moves: the order of the events of one move, refusals, the tab
// order and moves onto records.
#include <gtest/gtest.h>

#include "host/ui/runtime.h"
#include "tests/host/twoframes_fixture.h"

namespace hosttest {
namespace {

using host::EventKind;
using Log = std::vector<std::string>;

// Open is left out, so a spy narrowed to this set reports only the steps of a focus move.
const std::set<EventKind> moveKinds = {EventKind::CanDepart, EventKind::CanArrive, EventKind::Depart,
                                       EventKind::RemoveFocus, EventKind::Arrive, EventKind::SetFocus};

class FocusMoves : public TwoFramesTest {
 protected:
  // open: the test form, after `adjust` has had its say on the design;
  // the spy records the moves from there on.
  void open(Adjust adjust = {}) {
    // Opening the form already moves the focus to the first field. The spy is therefore cleared
    // after this call, and the first entry a test sees belongs to its own move.
    TwoFramesTest::open(std::move(adjust));
    spy.only(moveKinds);
    spy.clear();
  }
};

TEST_F(FocusMoves, OpeningRunsOpenOnContainersBeforeContentsThenArrivesOnTheFirstTabStop) {
  // Set before the form is opened, so that the entries recorded during the opening carry their
  // reason.
  spy.withReason(true);
  registerForm(TwoFrames, [](host::Session&) { return twoFrames(); });
  openForm(TwoFrames);
  Log log = spy.take();
  // An ASSERT, because the next check builds a range from begin() to begin() + 8, which would run
  // past the end of a shorter log.
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(Log(log.begin(), log.begin() + 8),
            (Log{"open(#FORM1, StartupValue)", "open(#PAGE2, StartupValue)", "open(#BOX14, StartupValue)",
                 "open(DEALS, StartupValue)", "open(#RECORD5, StartupValue)", "open(Dealname, StartupValue)",
                 "open(#RECORD5-2, StartupValue)", "open(Dealname, StartupValue)"}));
  // Every live record and its fields opened: 4 master rows, 7 detail rows.
  EXPECT_EQ(std::count(log.begin(), log.end(), "open(Investor, StartupValue)"), 7);
  EXPECT_EQ(std::count(log.begin(), log.end(), "open(Dealname, StartupValue)"), 4);
  // If the entry is missing, find() returns end() and `tail` is empty, so the comparison fails
  // cleanly. As the tail runs to the end of the log, it also shows that nothing comes after
  // setFocus.
  Log tail(std::find(log.begin(), log.end(), "canArrive(#FORM1, StartupValue)"), log.end());
  // Every container is asked with canArrive, from the form inwards, before the first arrive runs.
  // Only the field at the end gets setFocus.
  EXPECT_EQ(tail, (Log{"canArrive(#FORM1, StartupValue)", "canArrive(#PAGE2, StartupValue)",
                       "canArrive(#BOX14, StartupValue)", "canArrive(DEALS, StartupValue)",
                       "canArrive(#RECORD5, StartupValue)", "canArrive(Dealname, StartupValue)",
                       "arrive(#FORM1, StartupValue)", "arrive(#PAGE2, StartupValue)", "arrive(#BOX14, StartupValue)",
                       "arrive(DEALS, StartupValue)", "arrive(#RECORD5, StartupValue)",
                       "arrive(Dealname, StartupValue)", "setFocus(Dealname, StartupValue)"}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
}

TEST_F(FocusMoves, ARecordMoveWithinAFrameLeavesAndReachesRecordAndField) {
  open();
  press("VK_DOWN");
  // The fixed order of a move: canDepart from the field outwards, canArrive inwards, then depart,
  // removeFocus, arrive and setFocus. DEALS holds both rows, so it is neither left nor reached and
  // gets no event.
  EXPECT_EQ(spy.take(), (Log{"canDepart(Dealname)", "canDepart(#RECORD5)", "canArrive(#RECORD5-2)",
                             "canArrive(Dealname)", "depart(Dealname)", "depart(#RECORD5)", "removeFocus(Dealname)",
                             "removeFocus(#RECORD5)", "arrive(#RECORD5-2)", "arrive(Dealname)", "setFocus(Dealname)"}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5-2.Dealname");
}

TEST_F(FocusMoves, AMoveBetweenFramesRunsTheFramesAndBoxesToo) {
  open();
  click("#RECORD8-3.Investor");
  // The nearest container of both fields is #PAGE2, so everything below it takes part: four
  // objects are left (field, record, frame, box) and four are reached, in the opposite order.
  EXPECT_EQ(spy.take(),
            (Log{"canDepart(Dealname)", "canDepart(#RECORD5)", "canDepart(DEALS)", "canDepart(#BOX14)",
                 "canArrive(#BOX19)", "canArrive(LIST_TABLE)", "canArrive(#RECORD8-3)", "canArrive(Investor)",
                 "depart(Dealname)", "depart(#RECORD5)", "depart(DEALS)", "depart(#BOX14)", "removeFocus(Dealname)",
                 "removeFocus(#RECORD5)", "removeFocus(DEALS)", "removeFocus(#BOX14)", "arrive(#BOX19)",
                 "arrive(LIST_TABLE)", "arrive(#RECORD8-3)", "arrive(Investor)", "setFocus(Investor)"}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor");
}

TEST_F(FocusMoves, AMoveToAFieldOutsideTheFramesLeavesOnlyWhatItLeaves) {
  open();
  // Only puts the focus in a detail row; its events are cleared so that the log holds just the
  // move to NOTE.
  click("#RECORD8-2.Investor_Index");
  spy.clear();
  click("NOTE");
  EXPECT_EQ(spy.take(),
            (Log{"canDepart(Investor_Index)", "canDepart(#RECORD8-2)", "canDepart(LIST_TABLE)", "canDepart(#BOX19)",
                 "canArrive(NOTE)", "depart(Investor_Index)", "depart(#RECORD8-2)", "depart(LIST_TABLE)",
                 "depart(#BOX19)", "removeFocus(Investor_Index)", "removeFocus(#RECORD8-2)",
                 "removeFocus(LIST_TABLE)", "removeFocus(#BOX19)", "arrive(NOTE)", "setFocus(NOTE)"}));
  // A move within one record leaves only the field.
  click("#RECORD8-2.Investor");
  spy.clear();
  click("#RECORD8-2.Investor_Index");
  // Both fields share the record #RECORD8-2, so neither the record nor the frame is asked or told
  // anything.
  EXPECT_EQ(spy.take(), (Log{"canDepart(Investor)", "canArrive(Investor_Index)", "depart(Investor)",
                             "removeFocus(Investor)", "arrive(Investor_Index)", "setFocus(Investor_Index)"}));
}

TEST_F(FocusMoves, TheMoveEventsTellTheDestinationAndTheReason) {
  std::vector<std::string> seen;
  open([&](host::Object& root) {
    // Runs only when the focus leaves the frame. The click into row 4 enters it and adds nothing,
    // so `seen` holds one entry, from the click on RADBUT.
    in(root, "LIST_TABLE").on(EventKind::CanDepart, [&](host::UIObject& self, host::Event& e) {
      host::UIObject dest;
      ASSERT_TRUE(host::getDestination(self, e, dest));
      seen.push_back(dest.fullName() + " " + host::reasonName(e.reason()));
    });
  });
  click("#RECORD8-4.Investor");
  click("RADBUT");
  EXPECT_EQ(seen, (Log{"#PAGE2.RADBUT UserMove"}));
}

TEST_F(FocusMoves, CanDepartRefusesTheMoveAndNothingElseRuns) {
  open([](host::Object& root) {
    // The refusal comes from the frame, the third object asked. #BOX14 is then not asked, and no
    // canArrive or depart follows.
    in(root, "DEALS").on(EventKind::CanDepart, [](host::UIObject&, host::Event& e) { e.refuse(); });
  });
  click("NOTE");
  EXPECT_EQ(spy.take(), (Log{"canDepart(Dealname)", "canDepart(#RECORD5)", "canDepart(DEALS)"}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
  // A click gives no result, so the move is tried again from code, where the refusal shows as a
  // false return and a MoveRefused error.
  EXPECT_FALSE(ui("NOTE").moveTo());
  EXPECT_EQ(session.errorCode(), host::err::MoveRefused);
}

TEST_F(FocusMoves, CanArriveRefusesTheMoveBeforeAnythingIsLeft) {
  open([](host::Object& root) {
    in(root, "Investor").on(EventKind::CanArrive, [](host::UIObject& self, host::Event& e) {
      // A handler set on Investor in the design works for the field in every row, so it has to
      // look at its container to refuse row 3 alone.
      if (self.container().name() == "#RECORD8-3") e.refuse();
    });
  });
  click("#RECORD8-3.Investor");
  // The refusal comes from the last object asked, yet the log holds no depart or removeFocus: the
  // old field still has the focus and nothing needs undoing.
  EXPECT_EQ(spy.take(), (Log{"canDepart(Dealname)", "canDepart(#RECORD5)", "canDepart(DEALS)", "canDepart(#BOX14)",
                             "canArrive(#BOX19)", "canArrive(LIST_TABLE)", "canArrive(#RECORD8-3)",
                             "canArrive(Investor)"}));
  EXPECT_EQ(focusName(), "Dealname");
  click("#RECORD8-2.Investor");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-2.Investor");
}

TEST_F(FocusMoves, MoveToOnARecordFocusesTheRecordItself) {
  open();
  // The target is the record and not a field in it, so the move stops there: setFocus goes to
  // #RECORD8-5, and no entry names either of the row's fields.
  EXPECT_TRUE(ui("#RECORD8-5").moveTo());
  Log log = spy.take();
  EXPECT_EQ(log.back(), "setFocus(#RECORD8-5)");
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& s) { return s.find("Investor") != std::string::npos; }), 0);
  EXPECT_EQ(focusName(), "#RECORD8-5");
  // The current row of the frame is that record's row.
  EXPECT_EQ(ui("LIST_TABLE").child("Investor").container().name(), "#RECORD8-5");
  // Moving onto the object that has the focus runs nothing.
  EXPECT_TRUE(ui("#RECORD8-5").moveTo());
  EXPECT_TRUE(spy.take().empty());
}

TEST_F(FocusMoves, AMoveToATableFrameLandsOnItsCurrentRowsFirstTabStop) {
  open();
  // Makes row 4 current, with the focus on its second field. The frame remembers the row after the
  // focus goes to NOTE, but not the field: moving back lands on Investor_Index.
  click("#RECORD8-4.Investor");
  click("NOTE");
  EXPECT_TRUE(ui("LIST_TABLE").moveTo());
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor_Index");
}

TEST_F(FocusMoves, MovesFromHandlersAreHandlerMovesAndFromTheUserUserMoves) {
  open();
  spy.withReason(true);
  // Replaces the set chosen in open(), so the log has one line for each object reached.
  spy.only({EventKind::Arrive});
  click("NOTE");
  // A move made by code counts as a HandlerMove even here, where no handler is running.
  ui("#RECORD5-3.Dealname").moveTo();
  EXPECT_EQ(spy.take(), (Log{"arrive(NOTE, UserMove)", "arrive(#BOX14, HandlerMove)", "arrive(DEALS, HandlerMove)",
                             "arrive(#RECORD5-3, HandlerMove)", "arrive(Dealname, HandlerMove)"}));
}

// --- Tab order

TEST_F(FocusMoves, TabGoesThroughTheCurrentRowThenTheNextRecordThenOnOutOfTheFrame) {
  open();
  click("#RECORD8-6.Investor_Index");
  std::vector<std::string> path;
  // Five tabs from the first field of row 6: the second field, both fields of row 7, then RADBUT
  // and NOTE, because row 7 is the last.
  for (int i = 0; i < 5; ++i) {
    press("VK_TAB");
    path.push_back(focusPath());
  }
  EXPECT_EQ(path, (Log{"#PAGE2.#BOX19.LIST_TABLE.#RECORD8-6.Investor",
                       "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7.Investor_Index",
                       "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7.Investor", "#PAGE2.RADBUT", "#PAGE2.NOTE"}));
  press("VK_TAB");  // wraps to the first tab stop: the master frame's current row
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
}

TEST_F(FocusMoves, ShiftTabGoesBackTheSameWay) {
  open();
  click("#RECORD8-2.Investor");
  std::vector<std::string> path;
  for (int i = 0; i < 4; ++i) {
    // The second argument is Ctrl and the third is Shift.
    press("VK_TAB", false, true);
    path.push_back(focusPath());
  }
  // Going back, a row is entered at its last tab stop, so row 2 leads to Investor in the first
  // row. From the first field of the first row, the next stop is the current row of the master
  // frame.
  EXPECT_EQ(path, (Log{"#PAGE2.#BOX19.LIST_TABLE.#RECORD8-2.Investor_Index",
                       "#PAGE2.#BOX19.LIST_TABLE.#RECORD8.Investor", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8.Investor_Index",
                       "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname"}));
  press("VK_TAB", false, true);  // wraps backwards to the last tab stop
  EXPECT_EQ(focusPath(), "#PAGE2.NOTE");
}

TEST_F(FocusMoves, TabSkipsObjectsWhoseTabStopIsFalse) {
  open();
  // Only row 2's Investor loses its tab stop: the rows are separate objects.
  ui("#RECORD8-2.Investor").set("tabStop", false);
  click("#RECORD8-2.Investor_Index");
  // With Investor out of the tab order, Investor_Index is row 2's last stop, so Tab goes on to row
  // 3. The next Tab does stop on Investor there, as that row kept its own setting.
  press("VK_TAB");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor_Index");
  press("VK_TAB");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor");
}

TEST_F(FocusMoves, ATabMoveRefusedLeavesTheFocus) {
  open([](host::Object& root) {
    // Tab would go to the next master row, which means leaving this record, so the record's
    // refusal blocks it just as it would block a click.
    in(root, "#RECORD5").on(EventKind::CanDepart, [](host::UIObject&, host::Event& e) { e.refuse(); });
  });
  press("VK_TAB");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
}

}  // namespace
}  // namespace hosttest
