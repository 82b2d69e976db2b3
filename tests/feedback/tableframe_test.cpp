// The two action processors and their parts, the master-field handles, the
// hot button, the key pass-through and clearSelection, on the pair form.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/core/error.h"
#include "tests/feedback/feedback_fixture.h"

namespace feedbacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using host::act::UserAction;

// Puts the pair form into a known state and adds handlers that write to the log: one on the page
// for the queued action, one on the master's second Title field for the arriving focus. Their
// entries show in which order the library empties, moves and lets waiting actions run.
class TableFrames : public FeedbackTest {
 protected:
  // The faults pointer goes to the base, which needs it before it creates the tables; the form is
  // opened after that.
  explicit TableFrames(const testsupport::Faults* faults = nullptr) : FeedbackTest(faults), form(open(PairForm)) {
    EXPECT_TRUE(answer.open(session, AnswerTable)) << session.pendingError().text;
    session.writeEnvironmentString("detailTable", obj(form, "DETAIL").fullName());
    session.writeEnvironmentString("detailField", "Item");
    // process posts an action to the page, and this entry marks the moment it is handled.
    obj(form, "#PAGE2").object()->on(host::EventKind::Action,
                                     [this](host::UIObject&, host::Event&) { note("queued"); });
    // The master field of the second row tells how full the answer table
    // is when the focus reaches it.
    obj(form, "#RECORD5-2.Title").object()->on(host::EventKind::Arrive, [this](host::UIObject&, host::Event&) {
      note("answer=" + std::to_string(countRecords(AnswerTable)));
    });
    standInDetail();
  }

  void clickOn(const std::string& path) { session.click(*obj(form, path).object()); }

  // standInDetail: the master on M2 (second row), the focus in the detail
  // frame, the answer table full.
  void standInDetail() {
    // The master click comes first because the detail rows depend on it, and the focus must end in
    // the detail so that a later move to the master produces arrive events. The path names a row,
    // not a record, so it means M2 as long as the frame's first row shows M1.
    clickOn("#RECORD5-2.Code");
    clickOn("#RECORD8.Item");
    // The results are ignored on purpose: a record that is still there refuses its duplicate key,
    // and one that was emptied away comes back. Either way three records remain.
    for (const char* id : {"A1", "A2", "A3"}) session.store().insert(AnswerTable, {host::Value(id)});
    boxes();
  }

  // process: the master frame's action handler hands an action with `id`
  // to processor 1 or 2; a queued action waits meanwhile.
  Log process(int processor, int id, std::string label = "Delta", std::string masterTable = "MASTER") {
    // Arrivals are watched for this call alone; the empty set further down keeps the clicks of
    // later setups out of the log.
    watchEvents({host::EventKind::Arrive});
    Log log = call(obj(form, "MASTER"), [&](host::UIObject& self) {
      // The action waits in the queue while the handler runs. If "queued" is logged before
      // "returned", the library let waiting actions run before it came back; otherwise the host
      // ran it afterwards.
      obj(form, "#PAGE2").postAction(UserAction + 77);
      host::UIObject ui;
      ui.attach(self, "Title");
      std::string masterField = "Title";
      host::Event e = actionEvent(id, self);
      if (processor == 1) {
        lib()->TF_AC_ProcessActions1(self, e, ui, masterField, masterTable, label);
      } else {
        lib()->TF_AC_ProcessActions2(self, answer, e, ui, masterField, masterTable, label);
      }
      // The processors react to the action but must not cancel it, so the host's default still
      // follows.
      EXPECT_FALSE(e.defaultDisabled);
      note("returned");
    });
    watchEvents({});
    return log;
  }

  host::Form form;
  host::TCursor answer;
};

// --- The processors -------------------------------------------------------------

struct ActionCase {
  const char* name;
  int id;
  Log first;            // TF_AC_ProcessActions1
  Log second;           // TF_AC_ProcessActions2
  bool secondEmpties;   // TF_AC_ProcessActions2 empties the answer table
};

// Arrivals go from the outside in: frame, record, field. All three occur because the focus comes
// from the other frame; from another field of the same row there would be fewer.
const Log kToMaster = {"arrive(MASTER)", "arrive(#RECORD5-2)", "arrive(Title)"};
Log concat(std::vector<Log> parts) {
  Log out;
  for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<ActionCase>& actionCases() {
  static const std::vector<ActionCase> cases = [] {
    // Processor 1 is given no cursor, so the answers are still there when the focus arrives.
    const Log scroll1 = concat({{"delay"}, kToMaster, {"answer=3", "queued", "returned"}});
    // The zero proves the order in processor 2: the table is emptied before the focus moves, not
    // after.
    const Log scroll2 = concat({{"delay"}, kToMaster, {"answer=0", "queued", "returned"}});
    // With no move the waiting action is not let through early, so it is handled after the
    // processor has returned.
    const Log untouched = {"returned", "queued"};
    // The same focus move as on a scroll, but without a delay and, in both processors, without
    // touching the answers.
    const Log moveTo = concat({kToMaster, {"answer=3", "queued", "returned"}});
    // The lists give what each processor must log, and the last value tells whether processor 2
    // empties the table. On UAClearRecord processor 2 also clears the detail record, which is
    // #RECORD8 because standInDetail clicks the first detail row.
    std::vector<ActionCase> c = {
        {"ListItemMoveTo", UserAction + utils::ListItemMoveTo, scroll1, scroll2, true},
        {"MoveScrollPageDown", host::act::MoveScrollPageDown, scroll1, scroll2, true},
        {"MoveScrollPageUp", host::act::MoveScrollPageUp, scroll1, scroll2, true},
        {"MoveScrollDown", host::act::MoveScrollDown, scroll1, scroll2, true},
        {"MoveScrollUp", host::act::MoveScrollUp, scroll1, scroll2, true},
        {"UAClearTable", UserAction + utils::UAClearTable, untouched, untouched, true},
        {"UAMasterMoveTo", UserAction + utils::UAMasterMoveTo, moveTo, moveTo, false},
        {"UAClearRecord", UserAction + utils::UAClearRecord, {"delay", "#RECORD5-2.color=White", "returned", "queued"},
         {"delay", "#RECORD5-2.color=White", "#RECORD8.color=White", "#RECORD8.translucent=True", "returned", "queued"},
         true},
        {"UAMarkRecord", UserAction + utils::UAMarkRecord, {"delay", "#RECORD5-2.color=Gray", "returned", "queued"},
         {"delay", "#RECORD5-2.color=Gray", "returned", "queued"}, false},
    };
    // Ids that match no test pass through without effect.
    for (int id : {UserAction + utils::UAIndustryMoveTo, UserAction + utils::UARegionMoveTo,
                   UserAction + utils::UADealMoveTo, UserAction + utils::UCRelocateRecord,
                   UserAction + utils::UAEditMemo, UserAction, UserAction + 2, host::act::MoveBegin,
                   host::act::MoveEnd, host::act::DataBeginEdit, 0}) {
      // Such an id must cause no write, no focus move and no emptying, in either processor.
      c.push_back({"unmatched", id, untouched, untouched, false});
    }
    return c;
  }();
  return cases;
}

TEST_F(TableFrames, EachProcessorRunsItsStepsForEachActionId) {
  for (const ActionCase& c : actionCases()) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.id));
    // Each run may move the focus, colour rows or empty the answers, so both processors start
    // again from the same state.
    standInDetail();
    EXPECT_EQ(process(1, c.id), c.first) << "TF_AC_ProcessActions1";
    EXPECT_EQ(countRecords(AnswerTable), 3) << "TF_AC_ProcessActions1 has no answer table";

    standInDetail();
    EXPECT_EQ(process(2, c.id), c.second) << "TF_AC_ProcessActions2";
    // This checks the stored records as well as the log, since on UAClearTable the log is the same
    // whether or not the table was emptied.
    EXPECT_EQ(countRecords(AnswerTable), c.secondEmpties ? 0 : 3) << "TF_AC_ProcessActions2";
    EXPECT_THAT(boxes(), IsEmpty());
  }
}

// The label is searched in the Title column: "Delta" is the title of M4, so the frame must stand
// on M4 and the detail must show that master's first note. Both processors leave the answers alone
// here.
TEST_F(TableFrames, RelocateMovesTheMasterFrameToTheFirstRecordHoldingTheValue) {
  for (int processor : {1, 2}) {
    SCOPED_TRACE(processor);
    standInDetail();
    process(processor, UserAction + utils::UARelocateRecord, "Delta");
    EXPECT_EQ(value(form, "MASTER.Code"), "M4");
    EXPECT_EQ(value(form, "DETAIL.Note"), "M4 note 1") << "the detail follows its master";
    EXPECT_THAT(boxes(), IsEmpty());
    EXPECT_EQ(countRecords(AnswerTable), 3);
  }
}

TEST_F(TableFrames, RelocateToAValueNoRecordHoldsSaysSoOnceAndStays) {
  for (int processor : {1, 2}) {
    SCOPED_TRACE(processor);
    standInDetail();
    process(processor, UserAction + utils::UARelocateRecord, "Nobody");
    // The single entry also shows that the miss is reported by this one message, with no error box
    // beside it.
    EXPECT_THAT(boxes(), ElementsAre("Info:new record not found|locate failed"));
    EXPECT_EQ(value(form, "MASTER.Code"), "M2");
  }
}

// The field handle is deliberately attached to nothing. Relocating must work from the frame and
// field names alone: "Gamma" leads to M3.
TEST_F(TableFrames, RelocateNeedsNoMasterFieldHandle) {
  host::UIObject master = obj(form, "MASTER");
  call(master, [&](host::UIObject& self) {
    host::UIObject none;
    std::string field = "Title", table = "MASTER", label = "Gamma";
    host::Event e = actionEvent(UserAction + utils::UARelocateRecord, self);
    lib()->TF_AC_ProcessActions1(self, e, none, field, table, label);
  });
  EXPECT_EQ(value(form, "MASTER.Code"), "M3");
  EXPECT_THAT(boxes(), IsEmpty());
}

// The frame is looked up by name, so an unknown name fails at the host, before any search, and the
// master stays on M2.
TEST_F(TableFrames, RelocateThroughANameThatIsNoFrameEndsInTheHostsReportAndLeavesTheMaster) {
  for (int processor : {1, 2}) {
    SCOPED_TRACE(processor);
    process(processor, UserAction + utils::UARelocateRecord, "Delta", "NOFRAME");
    EXPECT_EQ(value(form, "MASTER.Code"), "M2");
    EXPECT_THAT(boxes(), ElementsAre("Error:Error|The object handle is not attached to an object."));
  }
}

TEST_F(TableFrames, RelocateThroughANameThatIsNoFrameNeverUsesTheFrameOfAnEarlierCall) {
  for (int processor : {1, 2}) {
    SCOPED_TRACE(processor);
    standInDetail();
    process(processor, UserAction + utils::UARelocateRecord, "Delta");
    ASSERT_EQ(value(form, "MASTER.Code"), "M4");
    // "Beta" is the title of M2. If the frame found by the previous call were reused, the master
    // would move from M4 to M2, so staying on M4 shows that nothing was kept.
    process(processor, UserAction + utils::UARelocateRecord, "Beta", "NOFRAME");
    EXPECT_EQ(value(form, "MASTER.Code"), "M4");
    EXPECT_THAT(boxes(), ElementsAre("Error:Error|The object handle is not attached to an object."));
  }
}

// Another user holding a record of the answer table makes emptying fail.
class AnswerHeld : public TableFrames {
 protected:
  // One locked record is enough: the table cannot be emptied while A2 is held, and the tests then
  // expect all three records to remain, not just the locked one.
  AnswerHeld() {
    host::Status st = other.store().lock(AnswerTable, {host::Value("A2")});
    EXPECT_TRUE(st.ok()) << st.error.text;
  }
  // Declared before the session, which refers to it, so that it is built first and destroyed last.
  host::RecordingDesktop otherDesktop;
  host::Session other{host, otherDesktop};
};

TEST_F(AnswerHeld, ClearTableShowsTheHostsErrorWhenEmptyingFails) {
  process(2, UserAction + utils::UAClearTable);
  const std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Error:", 0), 0u) << shown[0];
  // A failed emptying must not have removed part of the records.
  EXPECT_EQ(countRecords(AnswerTable), 3);
}

TEST_F(TableFrames, ClearTableThroughACursorNeverOpenedShowsThatFailureNotAnOlderOne) {
  answer = host::TCursor();
  // Leaves an unrelated failure pending, so a box built from whatever error was recorded last
  // would show the key violation unless the cursor's own failure replaced it.
  session.fail(host::Error{host::err::KeyViolation, "an older failure"});
  process(2, UserAction + utils::UAClearTable);
  EXPECT_THAT(boxes(), ElementsAre("Error:Error|The table cursor is not open on a table"));
}

// The counterpart of the UAClearTable case above: the same lock makes emptying fail, but on a
// scroll or UAClearRecord the failure must not reach the user as a box.
TEST_F(AnswerHeld, EmptyingOnScrollAndOnClearRecordFailsSilently) {
  for (int id : {host::act::MoveScrollDown, UserAction + utils::UAClearRecord}) {
    SCOPED_TRACE(id);
    standInDetail();
    process(2, id);
    EXPECT_THAT(boxes(), IsEmpty());
    EXPECT_EQ(countRecords(AnswerTable), 3);
  }
}

// The store records every call, so a test sees whether the answer table
// was emptied at all, also when emptying it would change nothing.
class EmptyingCalls : public libtest::HoldsFaults, public TableFrames {
 protected:
  // HoldsFaults is the first base, so faults exists before TableFrames takes its address and is
  // destroyed after it.
  EmptyingCalls() : TableFrames(&faults) {}
  // Counts the calls made rather than their effect, because emptying an empty table leaves nothing
  // to see in its records.
  int emptyings() const {
    return static_cast<int>(std::count(faults.calls.begin(), faults.calls.end(), std::string("empty(ANSWER.DB)")));
  }
};

TEST_F(EmptyingCalls, AnAnswerTableAlreadyEmptyIsEmptiedOnlyOnClearTable) {
  struct Case {
    const char* name;
    int id;
    bool full;
    int emptyings;
  };
  // Scrolling and UAClearRecord skip the call when there is nothing to remove, while UAClearTable
  // makes it regardless. The last column is the number of calls expected.
  const Case cases[] = {
      {"scroll, full", host::act::MoveScrollDown, true, 1},
      {"scroll, already empty", host::act::MoveScrollDown, false, 0},
      {"UAClearRecord, full", UserAction + utils::UAClearRecord, true, 1},
      {"UAClearRecord, already empty", UserAction + utils::UAClearRecord, false, 0},
      {"UAClearTable, already empty", UserAction + utils::UAClearTable, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standInDetail();
    if (!c.full) {
      ASSERT_TRUE(session.store().empty(AnswerTable).ok());
    }
    // The setup inserts records and may empty the table itself, so the calls recorded so far must
    // go before the processor runs.
    faults.calls.clear();
    process(2, c.id);
    EXPECT_EQ(emptyings(), c.emptyings);
    EXPECT_EQ(countRecords(AnswerTable), 0);
    EXPECT_THAT(boxes(), IsEmpty());
  }
}

TEST_F(TableFrames, AScrollKeyOnTheMasterEmptiesTheAnswersAndTheHostStillScrolls) {
  // Unlike process, this handler passes on the event that the host itself sends, so the test
  // covers the whole path from the key to the scroll.
  obj(form, "MASTER").object()->on(host::EventKind::Action, [this](host::UIObject& self, host::Event& e) {
    host::UIObject ui;
    ui.attach(self, "Title");
    std::string field = "Title", table = "MASTER", label;
    lib()->TF_AC_ProcessActions2(self, answer, e, ui, field, table, label);
  });
  clickOn("#RECORD5-2.Title");
  session.key("VK_DOWN");
  // The down key takes the master from M2 to M3. That step is the host's default, so it happens
  // because the processor left the event enabled.
  EXPECT_EQ(value(form, "MASTER.Code"), "M3");
  EXPECT_EQ(countRecords(AnswerTable), 0);
  EXPECT_THAT(boxes(), IsEmpty());
}

// --- clearAnswerSet and highlightMaster alone --------------------------------------

TEST_F(TableFrames, ClearAnswerSetEmptiesOnlyOnAScrollAction) {
  // The first two ids do lead processor 2 to empty the table, but through steps other than this
  // method, which must ignore them.
  host::UIObject master = obj(form, "MASTER");
  for (int id : {UserAction + utils::UAClearTable, UserAction + utils::UAClearRecord, host::act::MoveEnd}) {
    host::Event e = actionEvent(id, master);
    call(master, [&](host::UIObject& self) { lib()->clearAnswerSet(self, e, answer); });
    EXPECT_EQ(countRecords(AnswerTable), 3) << id;
  }
  host::Event scroll = actionEvent(host::act::MoveScrollPageUp, master);
  // The empty log shows that this part by itself neither delays the screen nor moves the focus.
  EXPECT_THAT(call(master, [&](host::UIObject& self) { lib()->clearAnswerSet(self, scroll, answer); }), IsEmpty());
  EXPECT_EQ(countRecords(AnswerTable), 0);
  // Already empty: nothing more happens.
  EXPECT_THAT(call(master, [&](host::UIObject& self) { lib()->clearAnswerSet(self, scroll, answer); }), IsEmpty());
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(TableFrames, HighlightMasterMovesOnlyOnAScrollAction) {
  host::UIObject master = obj(form, "MASTER");
  host::UIObject ui = obj(form, "MASTER.Title");
  watchEvents({host::EventKind::Arrive});
  // UAMasterMoveTo moves the focus when a processor handles it, but not through this method, which
  // must ignore it.
  host::Event other = actionEvent(UserAction + utils::UAMasterMoveTo, master);
  EXPECT_THAT(call(master, [&](host::UIObject& self) { lib()->highlightMaster(self, other, ui); }), IsEmpty());
  host::Event scroll = actionEvent(UserAction + utils::ListItemMoveTo, master);
  // Alone, the method delays and moves without emptying, so the arrival still counts three
  // answers, as in processor 1.
  EXPECT_EQ(call(master, [&](host::UIObject& self) { lib()->highlightMaster(self, scroll, ui); }),
            concat({{"delay"}, kToMaster, {"answer=3"}}));
}

// --- TF_CA_getMasterField ---------------------------------------------------------

TEST_F(TableFrames, GetMasterFieldGivesTheFieldAndRecordOfTheCurrentRow) {
  // Both handles are outputs: ui receives the named field and previous the record around it, both
  // in the current row, here the second.
  host::UIObject ui, previous;
  call(obj(form, "MASTER"),
       [&](host::UIObject& self) { lib()->TF_CA_getMasterField(self, ui, previous, "Title"); });
  EXPECT_EQ(ui, obj(form, "#RECORD5-2.Title"));
  EXPECT_EQ(previous, obj(form, "#RECORD5-2"));
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(TableFrames, GetMasterFieldThroughANameThatIsNoFieldEndsInTheHostsReport) {
  host::UIObject ui, previous;
  call(obj(form, "MASTER"),
       [&](host::UIObject& self) { lib()->TF_CA_getMasterField(self, ui, previous, "Nowhere"); });
  EXPECT_FALSE(previous.isAssigned());
  const std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Error:", 0), 0u) << shown[0];
}

TEST_F(TableFrames, GetMasterFieldLeavesNoHandleOfAnEarlierCallWhenItFails) {
  host::UIObject ui, previous;
  host::UIObject master = obj(form, "MASTER");
  // The successful call fills both handles first, so the checks after the failing one show that
  // they were cleared and not merely never set.
  call(master, [&](host::UIObject& self) { lib()->TF_CA_getMasterField(self, ui, previous, "Title"); });
  ASSERT_TRUE(previous.isAssigned());
  call(master, [&](host::UIObject& self) { lib()->TF_CA_getMasterField(self, ui, previous, "Nowhere"); });
  EXPECT_FALSE(ui.isAssigned());
  EXPECT_FALSE(previous.isAssigned());
  EXPECT_EQ(boxes().size(), 1u);
}

// --- tableframeHotButton ----------------------------------------------------------

TEST_F(TableFrames, HotButtonMovesToTheNamedFieldOfItsOwnRow) {
  // Under M4 all detail rows are filled; under M2 the second row would be blank and the button
  // would do nothing.
  clickOn("#RECORD5-4.Code");  // M4: every detail row holds a record
  call(obj(form, "#RECORD8-2.HOT"), [&](host::UIObject& self) {
    std::string field = "Note";
    lib()->tableframeHotButton(self, field);
  });
  // The button's own row counts, not the current one: the click was in the master, yet the focus
  // goes to row 2 of the detail.
  EXPECT_EQ(session.focus(), obj(form, "#RECORD8-2.Note").object());
  EXPECT_EQ(value(form, "DETAIL.Note"), "M4 note 2");
}

TEST_F(TableFrames, HotButtonInABlankRowLeavesTheFocusAlone) {
  // M2 has one detail record: the third row is blank.
  host::Object* before = session.focus();
  call(obj(form, "#RECORD8-3.HOT"), [&](host::UIObject& self) {
    std::string field = "Note";
    lib()->tableframeHotButton(self, field);
  });
  // The focus stays on the very same object, and a blank row is not an error, so no box appears
  // either.
  EXPECT_EQ(session.focus(), before);
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(TableFrames, HotButtonToANameThatIsNoFieldEndsInTheHostsReportWithoutAMove) {
  clickOn("#RECORD5-4.Code");
  host::UIObject hot = obj(form, "#RECORD8-2.HOT");
  // This press succeeds and puts the focus in row 2. The click on row 5 then moves it away, so a
  // failing press that reused the earlier target would be noticed.
  call(hot, [&](host::UIObject& self) {
    std::string field = "Note";
    lib()->tableframeHotButton(self, field);
  });
  clickOn("#RECORD8-5.Item");
  call(hot, [&](host::UIObject& self) {
    std::string field = "Nowhere";
    lib()->tableframeHotButton(self, field);
  });
  EXPECT_EQ(session.focus(), obj(form, "#RECORD8-5.Item").object());
  const std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Error:", 0), 0u) << shown[0];
}

// --- tableLevelKeyStrokes ---------------------------------------------------------

TEST_F(TableFrames, KeyStrokesPassedToTheTableFrame) {
  struct Case {
    const char* key;
    bool ctrl;
    bool passed;
  };
  // Insert passes with or without Ctrl, Delete with Ctrl alone. The name must match exactly: lower
  // case or a trailing space is refused, and Ctrl makes no other key here pass.
  const Case cases[] = {
      {"VK_INSERT", false, true},  {"VK_INSERT", true, true},  {"VK_DELETE", false, false},
      {"VK_DELETE", true, true},   {"VK_TAB", false, false},   {"VK_TAB", true, false},
      {"VK_DOWN", true, false},    {"a", false, false},        {"a", true, false},
      {"", true, false},           {"vk_delete", true, false}, {"VK_INSERT ", false, false},
  };
  host::UIObject field = obj(form, "DETAIL.Item");
  for (const Case& c : cases) {
    host::Event e;
    e.kind = host::EventKind::KeyPhysical;
    e.key = c.key;
    e.ctrl = c.ctrl;
    EXPECT_EQ(lib()->tableLevelKeyStrokes(field, e), c.passed) << "\"" << c.key << "\" ctrl=" << c.ctrl;
  }
}

// --- clearSelection ---------------------------------------------------------------

TEST_F(TableFrames, ClearSelectionRunsThreeActionsOnTheCallerInOrder) {
  host::UIObject outside = obj(form, "OUTSIDE");
  // The handler logs each id as it arrives, which makes both the order and the number of actions
  // visible.
  outside.object()->on(host::EventKind::Action, [this](host::UIObject& self, host::Event& e) {
    note(self.name() + " action " + std::to_string(e.id()));
  });
  // Self is the object that must receive the actions, so each entry carries its name; a fourth
  // action or a changed order fails the match.
  EXPECT_THAT(call(outside, [&](host::UIObject& self) { lib()->clearSelection(self); }),
              ElementsAre("OUTSIDE action " + std::to_string(host::act::EditExitPersistFieldView),
                          "OUTSIDE action " + std::to_string(host::act::EditEnterPersistFieldView),
                          "OUTSIDE action " + std::to_string(host::act::MoveEnd)));
}

}  // namespace
}  // namespace feedbacktest
