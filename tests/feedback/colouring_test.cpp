// colorField, unColorField and setcolorvars on the fields form.
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host/core/error.h"
#include "tests/feedback/feedback_fixture.h"

namespace feedbacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how colorField highlights a field and unColorField puts its colours back, by comparing
// the property writes of each call with an expected list. An L_ field has a separate label and
// edit area, which take the writes; a U_ field is written itself. colorField saves the old colours
// in three slots of the library before it changes them, and unColorField writes back whatever the
// slots hold. The slots belong to no field, so the last field coloured decides what the next one
// restored receives. setcolorvars sets the list of names to leave out.
class Colouring : public FeedbackTest {
 protected:
  Colouring() : form(open(FieldsForm)) {}

  Log colour(const std::string& field) {
    host::UIObject ui = obj(form, field);
    // The field serves both as the calling object and as the one to colour. The returned log holds
    // the writes in order, along with lines added by `note`.
    return call(ui, [&](host::UIObject& self) { lib()->colorField(self, ui); });
  }
  Log uncolour(const std::string& field) {
    host::UIObject ui = obj(form, field);
    return call(ui, [&](host::UIObject& self) { lib()->unColorField(self, ui); });
  }
  void omit(const std::vector<std::pair<std::string, std::string>>& entries) {
    utils::strDynArray list;
    for (const auto& [k, v] : entries) list.set(k, v);
    host::UIObject page = obj(form, "#PAGE2");
    lib()->setcolorvars(page, list);
  }
  // slots: the three saved colours, "-" for a slot that holds none.
  std::vector<std::string> slots() {
    auto show = [](const host::String& s) { return s.isAssigned() ? s.value() : std::string("-"); };
    // By what is saved in them, `lc` is the label's font colour, `ec` the edit area's font colour
    // and `fc` the edit area's own colour. Expected lists follow this order.
    return {show(lib()->state.lc), show(lib()->state.ec), show(lib()->state.fc)};
  }

  host::Form form;
};

// --- The labelled road ------------------------------------------------------

struct FieldTypeCase {
  std::string type;
  bool editColoured;  // colorField colours the edit area
  bool editRestored;  // unColorField writes it back
};

// Used for both roads, with the type as the end of the field's name, as in "L_ALPHA" and
// "U_ALPHA". In the memo rows the flags differ: the edit area is coloured and its colours saved,
// but they are not written back.
const FieldTypeCase kTypeCases[] = {
    {"ALPHA", true, true},    {"NUMBER", true, true},    {"MEMO", true, false},
    {"FMTMEMO", true, false}, {"GRAPHIC", false, false}, {"OLEOBJ", false, false},
};

TEST_F(Colouring, LabelledFieldOfEachTypeGreysItsLabelAndColoursItsEditAreaByType) {
  for (const FieldTypeCase& c : kTypeCases) {
    SCOPED_TRACE(c.type);
    const std::string f = "L_" + c.type;
    // The slots outlast a pass. Left alone, the GRAPHIC row would still show Maroon and Yellow
    // from the memo rows instead of "-".
    lib()->state.lc.clear();
    lib()->state.ec.clear();
    lib()->state.fc.clear();

    Log expectColour = {"#LABEL_" + f + ".font.color=Gray"};
    if (c.editColoured) expectColour.push_back("#EDIT_" + f + ".color=White");
    EXPECT_EQ(colour(f), expectColour);
    // Navy is the label's colour from before the call; saving after the write would give Gray.
    const std::vector<std::string> saved =
        c.editColoured ? std::vector<std::string>{"Navy", "Maroon", "Yellow"} : std::vector<std::string>{"Navy", "-", "-"};
    EXPECT_EQ(slots(), saved);

    Log expectUncolour = {"#LABEL_" + f + ".font.color=Navy"};
    if (c.editRestored) {
      expectUncolour.push_back("#EDIT_" + f + ".font.color=Maroon");
      expectUncolour.push_back("#EDIT_" + f + ".color=Yellow");
    }
    EXPECT_EQ(uncolour(f), expectUncolour);
    // A memo's edit area stays White; a picture's was never touched.
    EXPECT_EQ(obj(form, "#EDIT_" + f).get("color").toString(), c.editColoured ? (c.editRestored ? "Yellow" : "White")
                                                                               : "Yellow");
  }
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(Colouring, LabelledRoadLeavesWarningTrappingAlone) {
  session.errorTrapOnWarnings(true);
  colour("L_ALPHA");
  EXPECT_TRUE(session.trappingWarnings());
}

TEST_F(Colouring, LabelledRoadIsNotTrappedSoAWarningDoesNotStopIt) {
  session.errorTrapOnWarnings(true);
  failWrite("#LABEL_L_ALPHA", "font.color", host::err::BadPropertyValue, /*warning=*/true);
  // The failed write is logged as well. The second entry is the proof that the road went on after
  // the warning.
  EXPECT_THAT(colour("L_ALPHA"), ElementsAre("#LABEL_L_ALPHA.font.color=Gray", "#EDIT_L_ALPHA.color=White"));
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(Colouring, LabelledFieldWithoutPartsEndsInTheHostsReport) {
  // Gives unColorField a label colour to write; with an empty slot it would skip the label and
  // report nothing. It also shows that the failed colorField saved nothing over it.
  lib()->state.lc = std::string("Olive");
  EXPECT_THAT(colour("L_BROKEN"), IsEmpty());
  EXPECT_THAT(uncolour("L_BROKEN"), IsEmpty());
  const std::vector<std::string> shown = boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].rfind("Error:", 0), 0u) << shown[0];
  EXPECT_EQ(slots(), (std::vector<std::string>{"Olive", "-", "-"}));
}

TEST_F(Colouring, ReadOnlyFieldsAreColouredLikeWritableOnes) {
  EXPECT_THAT(colour("L_RO"), ElementsAre("#LABEL_L_RO.font.color=Gray", "#EDIT_L_RO.color=White"));
  EXPECT_THAT(colour("U_RO"), ElementsAre("U_RO.color=White"));
}

// --- The unlabelled road ----------------------------------------------------

TEST_F(Colouring, UnlabelledFieldOfEachTypeIsColouredAndRestoredByType) {
  for (const FieldTypeCase& c : kTypeCases) {
    SCOPED_TRACE(c.type);
    const std::string f = "U_" + c.type;
    lib()->state.ec.clear();
    lib()->state.fc.clear();
    // Switched on before each call so that the check afterwards means something: the unlabelled
    // road leaves trapping off, whatever it was before.
    session.errorTrapOnWarnings(true);

    Log expectColour;
    if (c.editColoured) expectColour.push_back(f + ".color=White");
    EXPECT_EQ(colour(f), expectColour);
    EXPECT_FALSE(session.trappingWarnings());
    const std::vector<std::string> saved =
        c.editColoured ? std::vector<std::string>{"-", "Maroon", "Yellow"} : std::vector<std::string>{"-", "-", "-"};
    EXPECT_EQ(slots(), saved);

    Log expectUncolour;
    if (c.editRestored) expectUncolour = {f + ".font.color=Maroon", f + ".color=Yellow"};
    session.errorTrapOnWarnings(true);
    EXPECT_EQ(uncolour(f), expectUncolour);
    EXPECT_FALSE(session.trappingWarnings());
  }
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(Colouring, RadioAndCheckBoxFieldsAreLeftAloneWithTrappingOffAfterwards) {
  // With empty slots unColorField would write nothing anyway. Filled ones make the empty log show
  // that the field itself was skipped.
  lib()->state.ec = std::string("Olive");
  lib()->state.fc = std::string("Lime");
  for (const std::string f : {"RADIO", "CHECK"}) {
    SCOPED_TRACE(f);
    session.errorTrapOnWarnings(true);
    EXPECT_THAT(colour(f), IsEmpty());
    EXPECT_FALSE(session.trappingWarnings());
    session.errorTrapOnWarnings(true);
    EXPECT_THAT(uncolour(f), IsEmpty());
    EXPECT_FALSE(session.trappingWarnings());
  }
  EXPECT_EQ(slots(), (std::vector<std::string>{"-", "Olive", "Lime"}));
}

TEST_F(Colouring, ObjectsThatAreNotFieldsAreLeftAlone) {
  lib()->state.lc = std::string("Olive");
  lib()->state.ec = std::string("Teal");
  lib()->state.fc = std::string("Lime");
  // The last two are the parts of a labelled field; handed in by themselves they do not count as
  // fields.
  for (const std::string f : {"BOX", "NOTE", "#LABEL_L_ALPHA", "#EDIT_L_ALPHA"}) {
    SCOPED_TRACE(f);
    EXPECT_THAT(colour(f), IsEmpty());
    EXPECT_THAT(uncolour(f), IsEmpty());
  }
  EXPECT_EQ(slots(), (std::vector<std::string>{"Olive", "Teal", "Lime"}));
  EXPECT_THAT(boxes(), IsEmpty());
}

// The failures of the unlabelled road are injected into the host's write
// of the field's colour.
struct FailureCase {
  const char* name;
  int code;
  bool warning;
  std::vector<std::string> boxes;
};

TEST_F(Colouring, UnlabelledRoadFailuresAreReportedExceptAMissingProperty) {
  // A missing property stays silent both as an error and as a warning, while other failures show
  // their code. The warnings reach the handler because the test switches trapping on before each
  // call.
  const FailureCase cases[] = {
      {"missing property", host::err::PropertyNotAvailable, false, {}},
      {"missing property as a warning", host::err::PropertyNotAvailable, true, {}},
      {"another error", host::err::BadPropertyValue, false, {"Info:errorcode|-31678"}},
      {"a trapped warning", host::err::ObjectNotFound, true, {"Info:errorcode|-31720"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    failWrite("U_ALPHA", "color", c.code, c.warning);
    session.errorTrapOnWarnings(true);
    // The old colours are saved before the failing write, so the first pass already leaves Maroon
    // for unColorField to try below.
    colour("U_ALPHA");
    EXPECT_EQ(boxes(), c.boxes) << "colorField";
    EXPECT_FALSE(session.trappingWarnings());

    // The failure on unColorField's first write ends the road before its
    // second.
    failWrite("U_ALPHA", "font.color", c.code, c.warning);
    session.errorTrapOnWarnings(true);
    EXPECT_THAT(uncolour("U_ALPHA"), ElementsAre("U_ALPHA.font.color=Maroon"));
    // One entry is expected again, not two: `boxes` gives only what was shown since it was last
    // asked.
    EXPECT_EQ(boxes(), c.boxes) << "unColorField";
    EXPECT_FALSE(session.trappingWarnings());
  }
}

TEST_F(Colouring, AMissingPropertyYieldsToWaitingEventsBeforeTheMethodReturns) {
  host::UIObject page = obj(form, "#PAGE2");
  page.object()->on(host::EventKind::Action, [this](host::UIObject&, host::Event&) { note("queued action"); });
  failWrite("U_ALPHA", "color", host::err::PropertyNotAvailable);
  host::UIObject ui = obj(form, "U_ALPHA");
  Log log = call(ui, [&](host::UIObject& self) {
    // The action is only queued here. It can run ahead of "returned" only if colorField lets
    // waiting events through while it handles the missing property.
    page.postAction(host::act::UserAction + 77);
    lib()->colorField(self, ui);
    note("returned");
  });
  EXPECT_THAT(log, ElementsAre("U_ALPHA.color=White", "queued action", "returned"));
}

// --- The saved colours ------------------------------------------------------

TEST_F(Colouring, SlotsHoldNoValueUntilTheFirstSaveSoUncolouringFirstWritesNothing) {
  EXPECT_EQ(slots(), (std::vector<std::string>{"-", "-", "-"}));
  EXPECT_THAT(uncolour("L_ALPHA"), IsEmpty());
  EXPECT_THAT(uncolour("U_ALPHA"), IsEmpty());
  EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(Colouring, AColourThatHoldsNoValueIsSavedAsNoValueAndNeverWrittenBack) {
  obj(form, "U_ALPHA").object()->props["font.color"] = host::Value();
  // An older colour in the slot shows that saving "no value" empties it. If the save were skipped,
  // Teal would be written to the field below.
  lib()->state.ec = std::string("Teal");
  EXPECT_THAT(colour("U_ALPHA"), ElementsAre("U_ALPHA.color=White"));
  EXPECT_EQ(slots(), (std::vector<std::string>{"-", "-", "Yellow"}));
  EXPECT_THAT(uncolour("U_ALPHA"), ElementsAre("U_ALPHA.color=Yellow"));
}

TEST_F(Colouring, OneSetOfSlotsServesEveryField) {
  colour("L_OTHER");
  // Replaces L_OTHER's saved Olive, Teal and Lime with L_ALPHA's Navy, Maroon and Yellow, which
  // L_OTHER then receives.
  colour("L_ALPHA");
  EXPECT_THAT(uncolour("L_OTHER"), ElementsAre("#LABEL_L_OTHER.font.color=Navy", "#EDIT_L_OTHER.font.color=Maroon",
                                               "#EDIT_L_OTHER.color=Yellow"));
  // The unlabelled road uses the same edit slots.
  colour("U_OTHER");
  EXPECT_THAT(uncolour("U_ALPHA"), ElementsAre("U_ALPHA.font.color=Teal", "U_ALPHA.color=Lime"));
}

TEST_F(Colouring, OneSetOfSlotsServesEveryForm) {
  host::Form second = open(FieldsForm);
  host::UIObject there = obj(second, "L_OTHER");
  call(there, [&](host::UIObject& self) { lib()->colorField(self, there); });
  // Olive, Teal and Lime were saved from the second form's L_OTHER, yet they land on a field of
  // the first form.
  EXPECT_THAT(uncolour("L_ALPHA"), ElementsAre("#LABEL_L_ALPHA.font.color=Olive", "#EDIT_L_ALPHA.font.color=Teal",
                                               "#EDIT_L_ALPHA.color=Lime"));
}

TEST_F(Colouring, ColouringTwiceSavesTheChangedColours) {
  colour("L_ALPHA");
  // The second call saves what the first one wrote: Gray replaces Navy and White replaces Yellow,
  // so the original colours are lost. Maroon survives because colorField does not change the edit
  // area's font colour.
  colour("L_ALPHA");
  EXPECT_THAT(uncolour("L_ALPHA"), ElementsAre("#LABEL_L_ALPHA.font.color=Gray", "#EDIT_L_ALPHA.font.color=Maroon",
                                               "#EDIT_L_ALPHA.color=White"));
}

// --- The omit list ------------------------------------------------------------

TEST_F(Colouring, OmittedLabelledFieldStillGreysItsLabelButNeverGetsItBack) {
  colour("L_OTHER");
  omit({{"L_ALPHA", ""}});
  EXPECT_THAT(colour("L_ALPHA"), ElementsAre("#LABEL_L_ALPHA.font.color=Gray"));
  // Navy is L_ALPHA's label, while Teal and Lime are still L_OTHER's. The omit list is therefore
  // consulted after the label is saved and greyed but before the edit area is saved.
  EXPECT_EQ(slots(), (std::vector<std::string>{"Navy", "Teal", "Lime"}));
  EXPECT_THAT(uncolour("L_ALPHA"), IsEmpty());
}

TEST_F(Colouring, OmittedUnlabelledFieldIsLeftAlone) {
  omit({{"U_ALPHA", ""}});
  EXPECT_THAT(colour("U_ALPHA"), IsEmpty());
  EXPECT_EQ(slots(), (std::vector<std::string>{"-", "-", "-"}));
  // Fills the edit slots, so that the omit list and not an empty slot is what stops unColorField.
  colour("U_OTHER");
  EXPECT_THAT(uncolour("U_ALPHA"), IsEmpty());
}

TEST_F(Colouring, ANameIsOmittedAsAKeyOrAsAValueWithoutRegardToCase) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> list;
    bool omitted;
  };
  // Names are compared whole: "U_ALPH" and "U_ALPHAS" do not omit U_ALPHA. The key and the value
  // of an entry count alike, and an empty list omits nothing.
  const Case cases[] = {
      {{{"U_ALPHA", ""}}, true},      {{{"1", "U_ALPHA"}}, true},       {{{"u_alpha", "x"}}, true},
      {{{"1", "u_Alpha"}}, true},     {{{"U_ALPH", "U_ALPHAS"}}, false}, {{}, false},
      {{{"1", "U_NUMBER"}, {"2", "U_ALPHA"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    omit(c.list);
    // The field may already be White from an earlier pass. Writing the same colour again is still
    // logged, so an empty log means omitted.
    EXPECT_EQ(colour("U_ALPHA").empty(), c.omitted);
  }
}

TEST_F(Colouring, SetcolorvarsReplacesTheWholeListWithACopy) {
  utils::strDynArray list;
  list.set("U_ALPHA", "");
  host::UIObject page = obj(form, "#PAGE2");
  lib()->setcolorvars(page, list);
  list.set("U_NUMBER", "");  // the caller's later change is not the library's
  EXPECT_THAT(colour("U_NUMBER"), ElementsAre("U_NUMBER.color=White"));
  EXPECT_THAT(colour("U_ALPHA"), IsEmpty());

  // U_ALPHA is missing from the new list and is coloured again, so the lists are not merged.
  omit({{"U_NUMBER", ""}});
  EXPECT_THAT(colour("U_ALPHA"), ElementsAre("U_ALPHA.color=White"));
  EXPECT_THAT(colour("U_NUMBER"), IsEmpty());
}

}  // namespace
}  // namespace feedbacktest
