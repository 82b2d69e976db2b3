// touchTableFrameRecords: the walk through the records of a table frame.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tests/feedback/feedback_fixture.h"

namespace feedbacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every test gets both forms freshly opened. walk() takes the form as an argument, since some
// tests walk frames of `pair` and others walk objects of `shelves`.
class Walk : public FeedbackTest {
 protected:
  // Members are initialised in the order they are declared, so `pair` opens before `shelves`.
  // Swapping the two fields would swap the order of opening too.
  Walk() : pair(open(PairForm)), shelves(open(WalkForm)) {}

  // Clicks in `pair` only. A test that walks `shelves` and needs a click first has to make it
  // itself.
  void clickOn(const std::string& path) { session.click(*obj(pair, path).object()); }

  // walk: the object at `path` of `form` walks its children, with warning
  // trapping on beforehand; returns the arrivals (and the delay) that the
  // walk caused.
  Log walk(const host::Form& form, const std::string& path) {
    // Trapping starts out on so that the check at the end means something: it can pass only if the
    // walk itself switched trapping off.
    session.errorTrapOnWarnings(true);
    watchEvents({host::EventKind::Arrive});
    Log log = call(obj(form, path), [&](host::UIObject& self) { lib()->touchTableFrameRecords(self); });
    watchEvents({});
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void and this one returns the log.
    EXPECT_FALSE(session.trappingWarnings()) << "warning trapping is off after the walk";
    return log;
  }

  host::Form pair;
  host::Form shelves;
};

TEST_F(Walk, VisitsEveryNonBlankLiveRecordOnceInRowOrder) {
  clickOn("#RECORD5.Code");  // M1: three detail records in seven rows
  // The handler runs in the middle of the walk, so its note lands in the log right behind the
  // arrival at the second record and shows the trapping state while records are being visited.
  obj(pair, "#RECORD8-2").object()->on(host::EventKind::Arrive, [this](host::UIObject&, host::Event&) {
    note(session.trappingWarnings() ? "trapping on" : "trapping off");
  });
  EXPECT_THAT(walk(pair, "DETAIL"), ElementsAre("delay", "arrive(DETAIL)", "arrive(#RECORD8)", "arrive(#RECORD8-2)",
                                                "trapping on", "arrive(#RECORD8-3)"));
  EXPECT_EQ(session.focus(), obj(pair, "#RECORD8-3").object()) << "the focus stays on the last record reached";
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(Walk, TrappingGoesOnBeforeTheScreenDelayAndOffLast) {
  clickOn("#RECORD5.Code");
  std::vector<std::string> modes;
  session.modeSpy = [&modes](const char* procedure, bool on) {
    modes.push_back(std::string(procedure) + (on ? "(Yes)" : "(No)"));
  };
  call(obj(pair, "DETAIL"), [&](host::UIObject& self) {
    modes.clear();  // what the walk does, not the preparation of the call
    lib()->touchTableFrameRecords(self);
  });
  // The spy holds a reference to the local `modes`, so it is taken out before that vector goes
  // away at the end of the test.
  session.modeSpy = nullptr;
  // Stops the test before the indexing below could reach outside a short list. Only the first two
  // entries and the last are fixed; mode changes in between are left open.
  ASSERT_GE(modes.size(), 3u);
  EXPECT_EQ(modes[0], "errorTrapOnWarnings(Yes)");
  EXPECT_EQ(modes[1], "delayScreenUpdates(Yes)");
  EXPECT_EQ(modes.back(), "errorTrapOnWarnings(No)");
}

TEST_F(Walk, OneRecordIsTheOnlyOneVisited) {
  clickOn("#RECORD5-2.Code");  // M2: one detail record
  EXPECT_THAT(walk(pair, "DETAIL"), ElementsAre("delay", "arrive(DETAIL)", "arrive(#RECORD8)"));
}

TEST_F(Walk, AFrameOfBlankRowsIsPassedOverWithoutAMove) {
  clickOn("#RECORD5-3.Code");  // M3: no detail records
  // Taken after the click, so it is the focus the walk starts from. Not even the frame itself may
  // be arrived at when all its rows are blank.
  host::Object* before = session.focus();
  EXPECT_THAT(walk(pair, "DETAIL"), ElementsAre("delay"));
  EXPECT_EQ(session.focus(), before);
}

TEST_F(Walk, VisitsTheLiveRecordsNotTheTableBehindThem) {
  clickOn("#RECORD5-4.Code");  // M4: nine detail records, seven rows
  Log expected = {"delay", "arrive(DETAIL)", "arrive(#RECORD8)"};
  // The first row has no suffix and the others run from -2 to -7, which gives nine entries with
  // the delay and the frame. The eighth and ninth records of the table have no row and so no
  // arrival.
  for (int row = 2; row <= 7; ++row) expected.push_back("arrive(#RECORD8-" + std::to_string(row) + ")");
  EXPECT_EQ(walk(pair, "DETAIL"), expected);
  EXPECT_EQ(value(pair, "#RECORD8.Item"), "I1") << "the walk does not scroll";
}

TEST_F(Walk, BlankChildrenArePassedOverAndTheOnesBehindThemVisited) {
  // The shelf's middle frame shows an empty table: its record is blank.
  session.click(*obj(shelves, "TWINS.F2").object());
  // After A_Code the log goes straight on to C. A walk that stopped at the first blank child would
  // lack the last three arrivals.
  EXPECT_THAT(walk(shelves, "SHELF"), ElementsAre("delay", "arrive(SHELF)", "arrive(A)", "arrive(#RECORD11)",
                                                  "arrive(A_Code)", "arrive(C)", "arrive(#RECORD13)",
                                                  "arrive(C_Id)"));
}

TEST_F(Walk, ARefusedMoveIsPassedOverAndTheWalkGoesOn) {
  clickOn("#RECORD5.Code");
  // Refusing CanArrive means no Arrive follows for this record, so it is missing from the log,
  // while the third record is still reached.
  obj(pair, "#RECORD8-2").object()->on(host::EventKind::CanArrive,
                                      [](host::UIObject&, host::Event& e) { e.refuse(); });
  EXPECT_THAT(walk(pair, "DETAIL"),
              ElementsAre("delay", "arrive(DETAIL)", "arrive(#RECORD8)", "arrive(#RECORD8-3)"));
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(Walk, ARecordWhoseHandlerFailsIsReportedByTheHostAndTheWalkGoesOn) {
  clickOn("#RECORD5.Code");
  // Looking up a child that does not exist makes the handler fail. The arrival is logged all the
  // same, and the failure shows up as one message box.
  obj(pair, "#RECORD8-2").object()->on(host::EventKind::Arrive,
                                      [](host::UIObject& self, host::Event&) { self.child("Nowhere"); });
  EXPECT_THAT(walk(pair, "DETAIL"), ElementsAre("delay", "arrive(DETAIL)", "arrive(#RECORD8)", "arrive(#RECORD8-2)",
                                                "arrive(#RECORD8-3)"));
  const std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with "Error:".
  EXPECT_EQ(shown[0].rfind("Error:", 0), 0u) << shown[0];
}

TEST_F(Walk, AFailedAttachEndsTheWalk) {
  // walk() also checks here that trapping is off again when the walk ends early, and no box may
  // appear.
  EXPECT_THAT(walk(shelves, "BROKEN"), ElementsAre("delay", "arrive(BROKEN)", "arrive(G1)"));
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(Walk, NeverLoopsEvenWhereNamesLeadBack) {
  int arrivals = 0;
  // Should the walk loop, closing the form after a few rounds ends it.
  obj(shelves, "TWINS.F1").object()->on(host::EventKind::Arrive, [&](host::UIObject& self, host::Event&) {
    // The sixth arrival closes the form, so a looping walk ends and fails the expectations below
    // instead of hanging the test run.
    if (++arrivals > 5) {
      host::Form f;
      f.attach(self);
      f.close();
    }
  });
  EXPECT_THAT(walk(shelves, "TWINS"), ElementsAre("delay", "arrive(TWINS)", "arrive(F1)", "arrive(F2)"));
  EXPECT_EQ(arrivals, 1);
}

}  // namespace
}  // namespace feedbacktest
