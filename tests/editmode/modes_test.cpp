// setEditButton and endEditOpenForms: view and edit mode across the open
// forms of a user, and the three indicators of each form.
#include <gtest/gtest.h>

#include "host/ui/forminstance.h"
#include "tests/editmode/fixture.h"

namespace edittest {
namespace {

using Lines = std::vector<std::string>;

// Presses edit buttons across several open forms and checks which forms are in edit mode and what
// their indicators show. A press that enters edit mode first ends it on the user's other forms,
// marking those "Protected Mode", and then switches the caller; a press that leaves edit mode
// touches the caller alone. endEditOpenForms ends the others without switching the caller. Calling
// edit() on a form changes its mode but not its indicators, so a form can be editing while `mode`
// still gives "off on View Mode".
class Modes : public EditModeFixture {
 protected:
  // TWINA repeats MODEA's title because the library tells forms apart by title. BARE and NOTEXT
  // lack indicators, to show when the library needs them. The two records give makeUnpostable a
  // second key to collide with.
  Modes() {
    registerModeForm(":WORK:MODEA", {.title = "Deals A"});
    registerModeForm(":WORK:MODEB", {.title = "Deals B"});
    registerModeForm(":WORK:MODEC", {.title = "Deals C"});
    registerModeForm(":WORK:TWINA", {.title = "Deals A"});
    registerModeForm(":WORK:BARE", {.title = "Bare", .editOn = false, .editOff = false, .modeText = false});
    registerModeForm(":WORK:NOTEXT", {.title = "No Text", .modeText = false});
    registerModeForm(":WORK:BOUND", {.title = "Bound", .bound = true});
    addNote("AAA", "Alpha", "");
    addNote("BBB", "Beta", "");
  }

  // spy: records every write of an indicator as "title:name.prop=value".
  void spy() {
    // Recording starts here, so tests call this after opening and preparing their forms; earlier
    // writes would otherwise join the expected list.
    user->session.propertySpy = [this](const host::Object& o, const std::string& prop, const host::Value& v) {
      if (!host::sameName(prop, "visible") && !host::sameName(prop, "value")) return;
      writes.push_back((o.form ? o.form->title : std::string("?")) + ":" + o.name + "." + prop + "=" + v.toString());
    };
  }
  // unpostable: `form` in edit mode with a change that cannot be posted
  // (the current deal's key changed to one that exists).
  void makeUnpostable(host::Form& form) {
    // Also called on a form that a press has already put in edit mode; edit() reports success
    // there too.
    ASSERT_TRUE(form.edit());
    host::UIObject key = form.object("Deal_Index");
    ASSERT_TRUE(key.moveTo());
    key = form.object("Deal_Index");
    // The form stands on AAA, so BBB is a duplicate key. The clash surfaces when the record is
    // posted, which makes a later endEdit() fail.
    key.set("value", host::Value("BBB"));
  }

  Lines writes;
};

// --- setEditButton ----------------------------------------------------------

TEST_F(Modes, SwitchingToEditAndBackShowsEditModeThenViewMode) {
  host::Form a = open(":WORK:MODEA");
  EXPECT_EQ(mode(a), "off on View Mode");
  press(a);
  EXPECT_TRUE(a.isEdit());
  EXPECT_EQ(mode(a), "on off Edit Mode");
  press(a);
  EXPECT_FALSE(a.isEdit());
  EXPECT_EQ(mode(a), "off on View Mode");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Modes, IndicatorsAreWrittenInOrder) {
  host::Form a = open(":WORK:MODEA");
  spy();
  press(a);
  press(a);
  // In both directions the indicator to be shown is written before the other is hidden, so at no
  // point are both hidden. The text comes last.
  EXPECT_EQ(writes, (Lines{"Deals A:editOn.visible=True", "Deals A:editOff.visible=False",
                           "Deals A:modeText.value=Edit Mode", "Deals A:editOff.visible=True",
                           "Deals A:editOn.visible=False", "Deals A:modeText.value=View Mode"}));
}

TEST_F(Modes, AnotherFormInEditModeIsProtected) {
  host::Form b = open(":WORK:MODEB");
  press(b);
  host::Form a = open(":WORK:MODEA");
  press(a);
  EXPECT_TRUE(a.isEdit());
  EXPECT_FALSE(b.isEdit());
  EXPECT_EQ(mode(a), "on off Edit Mode");
  EXPECT_EQ(mode(b), "off on Protected Mode");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Modes, TheOtherFormsAreEndedBeforeTheCallerEntersEditMode) {
  host::Form b = open(":WORK:MODEB");
  host::Form c = open(":WORK:MODEC");
  press(b);
  ASSERT_TRUE(c.edit());
  host::Form a = open(":WORK:MODEA");
  bool callerEditingWhileOthersEnded = false;
  user->session.propertySpy = [&](const host::Object& o, const std::string& prop, const host::Value& v) {
    // The text is the last indicator written on a form whose edit mode was ended, so this is the
    // moment to look at the caller. The |= keeps a hit from either form.
    if (host::sameName(prop, "value") && v.toString() == "Protected Mode") {
      writes.push_back(o.form->title);
      callerEditingWhileOthersEnded |= a.isEdit();
    }
  };
  press(a);
  EXPECT_EQ(writes, (Lines{"Deals B", "Deals C"}));  // in the order the forms were opened
  EXPECT_FALSE(callerEditingWhileOthersEnded);
  EXPECT_EQ(mode(b), "off on Protected Mode");
  EXPECT_EQ(mode(c), "off on Protected Mode");
}

TEST_F(Modes, SwitchingBackToViewModeLeavesTheOtherFormsAlone) {
  host::Form a = open(":WORK:MODEA");
  press(a);
  host::Form b = open(":WORK:MODEB");
  // edit() does not end other forms' edit mode as a press does, so both forms are editing before
  // the next press.
  ASSERT_TRUE(b.edit());
  press(a);  // a leaves edit mode; b is not touched
  EXPECT_EQ(mode(a), "off on View Mode");
  EXPECT_TRUE(b.isEdit());
  EXPECT_EQ(mode(b), "off on View Mode");
}

TEST_F(Modes, AFormInViewModeIsLeftUntouchedAndNeedsNoIndicators) {
  host::Form bare = open(":WORK:BARE");
  host::Form b = open(":WORK:MODEB");
  host::Form a = open(":WORK:MODEA");
  // The spy catches what `mode` cannot: rewriting "View Mode" on B would leave its indicators
  // looking the same. BARE would raise an error if its missing indicators were looked up.
  spy();
  press(a);
  EXPECT_FALSE(bare.isEdit());
  EXPECT_EQ(mode(b), "off on View Mode");
  EXPECT_EQ(writes, (Lines{"Deals A:editOn.visible=True", "Deals A:editOff.visible=False",
                           "Deals A:modeText.value=Edit Mode"}));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Modes, AFormWithTheCallersTitleIsSkippedWhateverItsMode) {
  host::Form twin = open(":WORK:TWINA");
  ASSERT_TRUE(twin.edit());
  host::Form a = open(":WORK:MODEA");
  press(a);
  EXPECT_TRUE(twin.isEdit());
  // The twin is editing, yet its indicators never moved: edit() does not set them and the walk
  // passed it over.
  EXPECT_EQ(mode(twin), "off on View Mode");
  EXPECT_TRUE(a.isEdit());
}

TEST_F(Modes, AFormWhoseEditModeCannotBeEndedStaysInEditMode) {
  host::Form bound = open(":WORK:BOUND");
  press(bound);
  makeUnpostable(bound);
  // Opened after the bound form, so B is reached only if the walk continues past the failed
  // endEdit().
  host::Form b = open(":WORK:MODEB");
  ASSERT_TRUE(b.edit());
  host::Form a = open(":WORK:MODEA");
  press(a);
  EXPECT_EQ(boxes(), (Lines{"endEdit() failed|Couldn't issue endEdit() on form Bound"}));
  EXPECT_TRUE(bound.isEdit());
  EXPECT_EQ(mode(bound), "on off Edit Mode");  // its indicators stay
  EXPECT_EQ(mode(b), "off on Protected Mode");  // the walk went on
  EXPECT_TRUE(a.isEdit());                      // two forms are in edit mode now
  EXPECT_EQ(mode(a), "on off Edit Mode");
}

TEST_F(Modes, TheCallersIndicatorsFollowWhateverEndEditReports) {
  host::Form bound = open(":WORK:BOUND");
  press(bound);
  makeUnpostable(bound);
  press(bound);  // endEdit() fails: the record cannot be posted
  EXPECT_TRUE(bound.isEdit());
  // The caller's indicators are written without regard to the outcome. This differs from the walk
  // over the other forms, where a failed endEdit() leaves the indicators as they were.
  EXPECT_EQ(mode(bound), "off on View Mode");
}

TEST_F(Modes, TheCallersIndicatorsFollowWhateverEditReports) {
  host::Form a = open(":WORK:MODEA");
  a.root().object()->on(host::EventKind::Action, [](host::UIObject&, host::Event& e) {
    if (e.id() == host::act::DataBeginEdit) e.disableDefault();  // edit mode refused
  });
  press(a);
  EXPECT_FALSE(a.isEdit());
  EXPECT_EQ(mode(a), "on off Edit Mode");
  EXPECT_TRUE(boxes().empty());  // setEditButton does not look at edit()'s result
}

TEST_F(Modes, AFormInEditModeLackingAnIndicatorEndsTheHandler) {
  host::Form noText = open(":WORK:NOTEXT");
  ASSERT_TRUE(noText.edit());
  host::Form a = open(":WORK:MODEA");
  spy();
  press(a);
  EXPECT_FALSE(noText.isEdit());  // its edit mode was ended first
  // Both visibility writes are made before the missing modeText is reached, and they are not
  // undone when the error ends the handler.
  EXPECT_EQ(writes, (Lines{"No Text:editOff.visible=True", "No Text:editOn.visible=False"}));
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
  EXPECT_NE(user->desktop.boxes[0].text.find("modeText"), std::string::npos) << user->desktop.boxes[0].text;
  EXPECT_FALSE(a.isEdit());  // the handler ended before the caller's switch
  EXPECT_EQ(log->lines, Lines{});
}

// --- endEditOpenForms -------------------------------------------------------

TEST_F(Modes, OnlyTheCallersFormOpenShowsAndChangesNothing) {
  host::Form a = open(":WORK:MODEA");
  ASSERT_TRUE(a.edit());
  spy();
  host::UIObject button = a.object("EDIT_BUTTON");
  user->utils()->endEditOpenForms(button);
  EXPECT_TRUE(a.isEdit());
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Modes, EndsEveryOtherFormsEditModeAndLeavesTheCallersOwn) {
  host::Form b = open(":WORK:MODEB");
  host::Form c = open(":WORK:MODEC");
  host::Form a = open(":WORK:MODEA");
  for (host::Form* f : {&a, &b, &c}) ASSERT_TRUE(f->edit());
  host::UIObject button = a.object("EDIT_BUTTON");
  user->utils()->endEditOpenForms(button);
  EXPECT_TRUE(a.isEdit());
  // These are the indicators from before the call; only the other forms' are written.
  EXPECT_EQ(mode(a), "off on View Mode");
  EXPECT_EQ(mode(b), "off on Protected Mode");
  EXPECT_EQ(mode(c), "off on Protected Mode");
  EXPECT_FALSE(b.isEdit());
  EXPECT_FALSE(c.isEdit());
}

TEST_F(Modes, AFormThatCannotBeAttachedIsReportedAndTheWalkGoesOn) {
  // B's mode text reacts to "Protected Mode" by renaming C, so the title
  // collected for C no longer names an open form.
  host::Form b = open(":WORK:MODEB");
  host::Form c = open(":WORK:MODEC");
  host::Form d = open(":WORK:BOUND");
  for (host::Form* f : {&b, &c, &d}) ASSERT_TRUE(f->edit());
  // The walk works from titles collected before it starts. B is handled first, so "Deals C"
  // matches no form when its turn comes, and C stays in edit mode. D, opened later, shows that the
  // walk continues.
  b.object("modeText").object()->on(host::EventKind::NewValue, [&c](host::UIObject&, host::Event&) {
    c.setTitle("Renamed C");
  });
  host::Form a = open(":WORK:MODEA");
  press(a);
  EXPECT_EQ(boxes(), (Lines{"Attach Failed|Couldn't attach to open form Deals C"}));
  EXPECT_TRUE(c.isEdit());
  EXPECT_EQ(mode(c), "off on View Mode");
  EXPECT_EQ(mode(d), "off on Protected Mode");
  EXPECT_TRUE(a.isEdit());
}

TEST_F(Modes, AnotherUsersFormsAreNotTouched) {
  libtest::User& other = second();
  host::Form theirs;
  // The other user's form has a title different from the caller's, so it is not spared as a twin
  // would be; being in another session is what keeps it out of the walk.
  ASSERT_TRUE(theirs.open(other.session, ":WORK:MODEB"));
  theirs.object("EDIT_BUTTON").action(PressEdit);
  host::Form a = open(":WORK:MODEA");
  press(a);
  EXPECT_TRUE(theirs.isEdit());
  EXPECT_EQ(mode(theirs), "on off Edit Mode");
}

}  // namespace
}  // namespace edittest
