// Field frames, record colours, record marks and the detail record colour.
#include <gmock/gmock.h>

#include <functional>
#include <string>

#include "tests/feedback/feedback_fixture.h"

namespace feedbacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- Field frames ---------------------------------------------------------------

class Frames : public FeedbackTest {
 protected:
  // The base constructor has registered the form by the time this initializer opens it.
  Frames() : form(open(FieldsForm)) {}

  // Runs one library method with the named field as self and returns the log, so a case needs to
  // state nothing but the method and its expected writes.
  Log run(const std::string& name, const std::function<void(utils::Utils&, host::UIObject&)>& method) {
    return call(obj(form, name), [&](host::UIObject& self) { method(*lib(), self); });
  }

  host::Form form;
};

// Whole logs are compared, so a missing, extra or reordered write fails. fieldOpenColorSet is the
// one look here that must not delay screen updates; the three frame methods delay before their
// first write.
TEST_F(Frames, EachLookIsWrittenInOrderWithTheDelayOnlyWhereAsked) {
  struct Case {
    const char* method;
    std::function<void(utils::Utils&, host::UIObject&)> run;
    Log writes;
  };
  const Case cases[] = {
      {"fieldOpenColorSet", [](utils::Utils& u, host::UIObject& s) { u.fieldOpenColorSet(s); },
       {"U_ALPHA.color=White", "U_ALPHA.translucent=True"}},
      {"fieldFrameSet", [](utils::Utils& u, host::UIObject& s) { u.fieldFrameSet(s); },
       {"delay", "U_ALPHA.frame.style=Inside3DFrame", "U_ALPHA.frame.thickness=50"}},
      {"fieldFrameSetRO", [](utils::Utils& u, host::UIObject& s) { u.fieldFrameSetRO(s); },
       {"delay", "U_ALPHA.frame.style=Outside3DFrame", "U_ALPHA.frame.thickness=50"}},
      {"fieldFrameClear", [](utils::Utils& u, host::UIObject& s) { u.fieldFrameClear(s); },
       {"delay", "U_ALPHA.translucent=True", "U_ALPHA.frame.style=NoFrame"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The cases share one field without resetting it. Writes are logged as they are made, and call
    // starts from an empty log, so no case sees the entries of the one before.
    EXPECT_EQ(run("U_ALPHA", c.run), c.writes);
  }
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(Frames, ToggleAsksTheObjectHandedInForItsEditState) {
  // The same form is open twice, once in edit mode and once in view mode. Each call below pairs a
  // field of one with the page of the other, so a method that asked the field instead of the
  // object handed in would pick the wrong frame.
  host::Form editing = open(FieldsForm);
  ASSERT_TRUE(editing.edit());
  host::UIObject inEdit = obj(editing, "#PAGE2");
  host::UIObject inView = obj(form, "#PAGE2");

  // Opaque first, to show that the view-mode frame leaves translucency alone.
  obj(form, "U_ALPHA").set("translucent", false);
  // The field is in view mode and the page in edit mode: the page decides, which gives the inside
  // frame and an opaque field.
  EXPECT_THAT(run("U_ALPHA", [&](utils::Utils& u, host::UIObject& s) { u.fieldFrameToggle(s, inEdit); }),
              ElementsAre("U_ALPHA.translucent=False", "delay", "U_ALPHA.frame.style=Inside3DFrame",
                          "U_ALPHA.frame.thickness=50"));

  // The field of the form in edit mode, handed an object in view mode.
  EXPECT_THAT(call(obj(editing, "U_NUMBER"),
                   [&](host::UIObject& s) { lib()->fieldFrameToggle(s, inView); }),
              ElementsAre("delay", "U_NUMBER.frame.style=Outside3DFrame", "U_NUMBER.frame.thickness=50"));
  EXPECT_FALSE(obj(form, "U_ALPHA").get("translucent").toLogical());
}

// The two edit actions are the ones that change the look: begin gives an opaque field with an
// inside frame, end a translucent one with an outside frame. Neither logs "delay", unlike
// fieldFrameSet. A read-only target and the other actions must leave an empty log.
TEST_F(Frames, SetFieldFrameWorksOnTheTargetOfAnEditActionUnlessItIsReadOnly) {
  struct Case {
    int id;
    const char* target;
    Log writes;
  };
  const Case cases[] = {
      {host::act::DataBeginEdit, "U_ALPHA",
       {"U_ALPHA.translucent=False", "U_ALPHA.frame.style=Inside3DFrame", "U_ALPHA.frame.thickness=50"}},
      {host::act::DataEndEdit, "U_ALPHA",
       {"U_ALPHA.translucent=True", "U_ALPHA.frame.style=Outside3DFrame", "U_ALPHA.frame.thickness=50"}},
      {host::act::DataBeginEdit, "U_RO", {}},
      {host::act::DataEndEdit, "U_RO", {}},
      {host::act::DataPostRecord, "U_ALPHA", {}},
      {host::act::MoveEnd, "U_ALPHA", {}},
      {host::act::UserAction + utils::ListItemMoveTo, "U_ALPHA", {}},
  };
  // The handler belongs to the page; the action is aimed at a field.
  host::UIObject page = obj(form, "#PAGE2");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " on " + c.target);
    // The event aims at the field while call dispatches to the page, so self and target differ and
    // the writes must carry the field's name.
    host::Event e = actionEvent(c.id, obj(form, c.target));
    EXPECT_EQ(call(page, [&](host::UIObject& self) { lib()->setFieldFrame(self, e); }), c.writes);
    // The event must stay enabled, so that the host still carries out the edit action itself.
    EXPECT_FALSE(e.defaultDisabled);
  }
}

// --- Records, marks and the detail record ------------------------------------

class Records : public FeedbackTest {
 protected:
  Records() : form(open(PairForm)) {}

  // clickOn: the user clicks the object at `path` ("#RECORD5-2.Code").
  void clickOn(const std::string& path) { session.click(*obj(form, path).object()); }
  // The detail colour methods get no object to colour. They find the record through these two
  // strings, the frame's full name and a field inside it, so a test sets them before the call.
  void showDetailTo(const std::string& field) {
    session.writeEnvironmentString("detailTable", obj(form, "DETAIL").fullName());
    session.writeEnvironmentString("detailField", field);
  }

  host::Form form;
};

// Here self is the record itself, so no field name or current row is involved: row 2 turns Gray,
// then White.
TEST_F(Records, RecordColourIsWrittenOnTheCallingRecordAfterTheDelay) {
  host::UIObject record = obj(form, "#RECORD5-2");
  EXPECT_THAT(call(record, [&](host::UIObject& s) { lib()->recordColorSet(s); }),
              ElementsAre("delay", "#RECORD5-2.color=Gray"));
  EXPECT_THAT(call(record, [&](host::UIObject& s) { lib()->recordColorClear(s); }),
              ElementsAre("delay", "#RECORD5-2.color=White"));
}

// Self is the frame and the string names a field in it; the record to colour is the one around
// that field in the current row. The click on row 2 therefore decides that #RECORD5-2 is written.
TEST_F(Records, MarkColoursTheRecordOfTheFramesCurrentRow) {
  clickOn("#RECORD5-2.Code");
  host::UIObject master = obj(form, "MASTER");
  EXPECT_THAT(call(master, [&](host::UIObject& s) { lib()->recordMarkSet(s, "Title"); }),
              ElementsAre("delay", "#RECORD5-2.color=Gray"));
  // Marking again leaves the row Gray.
  EXPECT_THAT(call(master, [&](host::UIObject& s) { lib()->recordMarkSet(s, "Title"); }),
              ElementsAre("delay", "#RECORD5-2.color=Gray"));

  // The detail frame marks its own current row through one of its fields.
  clickOn("#RECORD5.Code");  // M1: three detail records
  // The master click has to come first, because the detail rows follow it: under M1 the third row
  // holds a record, under M2 it would be blank.
  clickOn("#RECORD8-3.Item");
  EXPECT_THAT(call(obj(form, "DETAIL"), [&](host::UIObject& s) { lib()->recordMarkSet(s, "Note"); }),
              ElementsAre("delay", "#RECORD8-3.color=Gray"));
}

// Clearing keeps no memory of what was marked. Row 2 is marked, row 3 becomes current, and the
// clear whitens row 3 while row 2 stays Gray, so a caller has to clear before the row changes.
TEST_F(Records, MarkClearFollowsTheRowThatIsCurrentAtTheMomentOfTheCall) {
  host::UIObject master = obj(form, "MASTER");
  clickOn("#RECORD5-2.Code");
  call(master, [&](host::UIObject& s) { lib()->recordMarkSet(s, "Title"); });
  clickOn("#RECORD5-3.Code");
  EXPECT_THAT(call(master, [&](host::UIObject& s) { lib()->recordMarkClear(s, "Title"); }),
              ElementsAre("delay", "#RECORD5-3.color=White"));
  EXPECT_EQ(obj(form, "#RECORD5-2").get("color").toString(), "Gray");
}

TEST_F(Records, MarkThroughANameThatIsNoChildColoursNothingAndEndsInTheHostsReport) {
  host::UIObject master = obj(form, "MASTER");
  // Both methods have the same signature, so one loop covers them through member pointers. The
  // lone "delay" shows that the delay is switched on before the name is looked up.
  for (auto mark : {&utils::Utils::recordMarkSet, &utils::Utils::recordMarkClear}) {
    EXPECT_THAT(call(master, [&](host::UIObject& s) { ((*lib()).*mark)(s, "Nowhere"); }), ElementsAre("delay"));
    const std::vector<std::string> shown = boxes();
    // Stops the test here when the count is wrong, since the next line reads shown[0].
    ASSERT_EQ(shown.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(shown[0].rfind("Error:", 0), 0u) << shown[0];
  }
}

TEST_F(Records, DetailRecordColourFollowsTheEnvironmentStringsWithoutDelay) {
  clickOn("#RECORD5-4.Code");  // M4: nine detail records
  clickOn("#RECORD8-5.Note");
  // The strings name Note, but what is coloured is the record around it in the current detail row,
  // the fifth after the click above.
  showDetailTo("Note");
  // Any object may call: here a field of the master frame, then one outside.
  EXPECT_THAT(call(obj(form, "#RECORD5-4.Title"), [&](host::UIObject& s) { lib()->recordColorSetDetail(s); }),
              ElementsAre("#RECORD8-5.color=Gray", "#RECORD8-5.translucent=False"));
  EXPECT_THAT(call(obj(form, "OUTSIDE"), [&](host::UIObject& s) { lib()->recordColorClearDetail(s); }),
              ElementsAre("#RECORD8-5.color=White", "#RECORD8-5.translucent=True"));
}

// With no click the first detail row is current, and its record has no number after its name.
// After the click on row 2 the same strings lead to #RECORD8-2, so no handle may be kept from the
// first call.
TEST_F(Records, DetailRecordColourIsFoundAgainOnEveryCall) {
  showDetailTo("Item");
  host::UIObject outside = obj(form, "OUTSIDE");
  EXPECT_THAT(call(outside, [&](host::UIObject& s) { lib()->recordColorSetDetail(s); }),
              ElementsAre("#RECORD8.color=Gray", "#RECORD8.translucent=False"));
  clickOn("#RECORD8-2.Item");
  EXPECT_THAT(call(outside, [&](host::UIObject& s) { lib()->recordColorSetDetail(s); }),
              ElementsAre("#RECORD8-2.color=Gray", "#RECORD8-2.translucent=False"));
}

TEST_F(Records, DetailRecordColourWithStringsThatNameNoFieldEndsInTheHostsReport) {
  host::UIObject outside = obj(form, "OUTSIDE");
  // The second pair names an existing frame with an unknown field, the third an unknown frame, so
  // each half of the lookup fails by itself.
  for (const auto& [table, field] : {std::pair<std::string, std::string>{"", ""}, {"#PAGE2.DETAIL", "Nowhere"},
                                     {"#PAGE2.NOFRAME", "Item"}}) {
    SCOPED_TRACE(table + "." + field);
    session.writeEnvironmentString("detailTable", table);
    session.writeEnvironmentString("detailField", field);
    // Not even "delay" is logged, unlike the mark methods, because these two never delay. Each of
    // the two calls leaves one box, hence the two expected below.
    EXPECT_THAT(call(outside, [&](host::UIObject& s) { lib()->recordColorSetDetail(s); }), IsEmpty());
    EXPECT_THAT(call(outside, [&](host::UIObject& s) { lib()->recordColorClearDetail(s); }), IsEmpty());
    const std::vector<std::string> shown = boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].rfind("Error:", 0), 0u) << shown[0];
  }
}

}  // namespace
}  // namespace feedbacktest
