// UI objects: live records, names and lookup, containership, first/next/
// prev, labelled fields and properties.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "host/ui/runtime.h"
#include "tests/host/twoframes.h"
#include "tests/support/host_fixture.h"

namespace hosttest {
namespace {

using host::EventKind;
using host::UIObject;
using Log = std::vector<std::string>;

// Opens the two-frame form with no tables behind it, so the tests here see only the objects
// themselves: their names, order, containers and properties.
class Objects : public HostFixture {
 protected:
  Objects() {
    registerForm(TwoFrames, [](host::Session&) { return twoFrames(); });
    form = openForm(TwoFrames);
  }
  // walk: the names of `parent`'s children by first/next.
  Log walk(std::string_view parent) {
    // `h` serves as the cursor: each name is attached with `parent` as the context, and only then
    // is the next name asked of it. An empty name ends the walk. A name that does not attach ends
    // it too, so a broken link shows as a list that is too short.
    Log out;
    UIObject p = ui(parent);
    UIObject h;
    std::string n = p.first();
    while (!n.empty() && h.attach(p, n)) {
      out.push_back(h.name());
      n = h.next();
    }
    return out;
  }
  host::Form form;
};

TEST_F(Objects, ATableFrameHasOneLiveRecordPerVisibleRowWalkedByFirstAndNext) {
  // The first record keeps its design name and the later ones add their row number, so seven rows
  // run from #RECORD8 to #RECORD8-7.
  EXPECT_EQ(walk("LIST_TABLE"), (Log{"#RECORD8", "#RECORD8-2", "#RECORD8-3", "#RECORD8-4", "#RECORD8-5", "#RECORD8-6",
                                     "#RECORD8-7"}));
  EXPECT_EQ(walk("DEALS"), (Log{"#RECORD5", "#RECORD5-2", "#RECORD5-3", "#RECORD5-4"}));
  EXPECT_EQ(walk("#RECORD8-3"), (Log{"Investor_Index", "Investor"}));
  // Records stand 690 apart from a start of 75, so the third one is two steps down: 75 + 2 * 690 =
  // 1455.
  EXPECT_EQ(ui("#RECORD8-3").get("y").toNumber(), 75 + 2 * 690);
  EXPECT_EQ(ui("#RECORD8-7").prev(), "#RECORD8-6");
  // Past either end the answer is an empty name and no error, which is what lets `walk` stop.
  EXPECT_EQ(ui("#RECORD8-7").next(), "");
  EXPECT_EQ(ui("#RECORD8").prev(), "");
  EXPECT_EQ(ui("Investor").first(), "");
}

// One lookup: `path` is attached with the object named by `context` as the starting point, and
// `fullName` is the whole path of the object it must find.
struct LookupCase {
  const char* context;
  const char* path;
  const char* fullName;
};

TEST_F(Objects, NamesResolveFromTheContextOutwardsThenInTheWholeForm) {
  // Row 4 is made current before any lookup, so an answer that wrongly fell back to the first row
  // would show as #RECORD8.
  ui("#RECORD8-4").moveTo();  // the detail frame's current row is row 4
  // The context's row counts only inside its own frame: from #RECORD8-2 "Investor" is row 2's
  // field, but from #RECORD5-2, a row of the other frame, it is row 4's. Letter case in a path
  // does not matter, and the full name comes back in the object's own spelling.
  const LookupCase cases[] = {
      // From inside a record: that record's field.
      {"#RECORD8-2.Investor_Index", "Investor", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-2.Investor"},
      {"#RECORD8-6", "INVESTOR_INDEX", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-6.Investor_Index"},
      // From elsewhere: the field in the frame's current row.
      {"RADBUT", "investor", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor"},
      {"LIST_TABLE", "Investor_Index", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor_Index"},
      {"#RECORD5-2.Dealname", "Investor", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor"},
      // Records by their live names; dotted paths segment by segment.
      {"RADBUT", "#record8-5", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-5"},
      {"RADBUT", "LIST_TABLE.Investor", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor"},
      {"Dealname", "#PAGE2.#BOX19.LIST_TABLE", "#PAGE2.#BOX19.LIST_TABLE"},
      {"Dealname", "#PAGE2.#BOX19.LIST_TABLE.Investor_Index", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-4.Investor_Index"},
      {"NOTE", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7.Investor", "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7.Investor"},
      {"NOTE", "#BOX14.DEALS", "#PAGE2.#BOX14.DEALS"},
      {"NOTE", "#FORM1", "#FORM1"},
      {"NOTE", "#TEXT31", "#PAGE2.NOTE.#TEXT31"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.context) + " -> " + c.path);
    UIObject h;
    ASSERT_TRUE(h.attach(ui(c.context), c.path));
    EXPECT_EQ(h.fullName(), c.fullName);
  }
  // An unknown name, an unknown name after a good segment, an empty segment, an empty path, and
  // the row after the last of seven. `attach` answers each with false and an error code, where
  // `child` throws.
  for (const char* bad : {"NOPE", "LIST_TABLE.NOPE", "#PAGE2..LIST_TABLE", "", "#RECORD8-8"}) {
    SCOPED_TRACE(bad);
    UIObject h;
    EXPECT_FALSE(h.attach(ui("NOTE"), bad));
    EXPECT_EQ(session.errorCode(), host::err::ObjectNotFound);
    EXPECT_FALSE(h.isAssigned());
  }
}

TEST_F(Objects, AFullNameResolvesToItsObject) {
  // With row 3 current, "Investor" means that row's field, and its full name must carry #RECORD8-3
  // to lead back to it.
  ui("#RECORD8-3").moveTo();
  for (const char* name : {"Investor", "LIST_TABLE", "#BOX19", "#RECORD5-4", "#BUTTON26", "NOTE"}) {
    SCOPED_TRACE(name);
    UIObject h = ui(name), back;
    ASSERT_TRUE(back.attach(ui("RADBUT"), h.fullName()));
    // Two handles attached separately are equal when they stand for the same object.
    EXPECT_TRUE(back == h);
  }
}

TEST_F(Objects, ChildOfATableFrameIsTheFieldInItsCurrentRow) {
  EXPECT_EQ(ui("LIST_TABLE").child("INVESTOR").container().name(), "#RECORD8");
  // Moving to a field makes the record around it the frame's current one.
  ui("#RECORD8-6.Investor").moveTo();
  EXPECT_EQ(ui("LIST_TABLE").child("Investor").container().name(), "#RECORD8-6");
  // Asked of a record, `child` stays in that record, although row 6 is the current one.
  EXPECT_EQ(ui("#RECORD8-2").child("investor_index").fullName(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-2.Investor_Index");
  EXPECT_EQ(ui("Investor").container().container().name(), "LIST_TABLE");
  EXPECT_FALSE(ui("#FORM1").container().isAssigned());
  // Dealname belongs to the other frame: `child` looks inside its object and does not go outwards
  // as `attach` does.
  EXPECT_THROW(ui("LIST_TABLE").child("Dealname"), host::HandlerEnd);
}

// Each way of naming an object once more after what it named changed: the
// answer is the one a first search gives.
TEST_F(Objects, ANameInsideATableFrameFollowsItsCurrentRecordWhenNamedAgain) {
  // A new handle for each naming, so the answer cannot come from what an earlier handle was
  // attached to.
  auto attached = [this](const char* from, const char* path) {
    UIObject h;
    EXPECT_TRUE(h.attach(ui(from), path));
    return h;
  };
  // Functions and not handles, because each naming has to be carried out again after the current
  // row has moved.
  const std::pair<const char*, std::function<UIObject()>> namings[] = {
      {"attach from outside the frame", [&] { return attached("RADBUT", "Investor"); }},
      {"attach by a dotted path", [&] { return attached("NOTE", "LIST_TABLE.Investor"); }},
      {"child of the table frame", [&] { return ui("LIST_TABLE").child("Investor"); }},
      {"child of the box", [&] { return ui("#BOX19").child("Investor"); }},
  };
  for (auto& [what, name] : namings) {
    SCOPED_TRACE(what);
    // The name is resolved once at row 2 first, so an answer remembered from then would show as
    // #RECORD8-2 after the move to row 5.
    ui("#RECORD8-2.Investor").moveTo();
    EXPECT_EQ(name().container().name(), "#RECORD8-2");
    ui("#RECORD8-5").moveTo();
    EXPECT_EQ(name().container().name(), "#RECORD8-5");
  }
}

TEST_F(Objects, AnObjectMadeIsFoundWhenNamedAgain) {
  // #BOX14 comes before #BOX19 in saved order: an "Investor" there is the
  // one found from outside both boxes.
  UIObject h;
  // Resolved once before the new object exists, so that the second lookup has an earlier answer to
  // get wrong.
  ASSERT_TRUE(h.attach(ui("RADBUT"), "Investor"));
  EXPECT_EQ(h.container().name(), "#RECORD8");
  host::Object& made = ui("#BOX14").object()->add(host::ObjectClass::Text, "Investor", {0, 0, 100, 100});
  ASSERT_TRUE(h.attach(ui("RADBUT"), "Investor"));
  // Both objects are called "Investor", so the address tells them apart.
  EXPECT_EQ(h.object(), &made);
}

TEST_F(Objects, ARenamedObjectIsFoundByItsNewNameAndNotByItsOldOne) {
  UIObject h, text;
  ASSERT_TRUE(h.attach(ui("RADBUT"), "Investor_Index"));
  EXPECT_EQ(h.container().name(), "#RECORD8");
  ASSERT_TRUE(text.attach(ui("RADBUT"), "#TEXT4"));  // in #BOX14, before #BOX19
  // `text` stays attached through the rename, which is why it can be compared below and renamed a
  // second time.
  text.set("name", "Investor_Index");
  ASSERT_TRUE(h.attach(ui("RADBUT"), "Investor_Index"));
  EXPECT_TRUE(h == text);
  EXPECT_FALSE(h.attach(ui("RADBUT"), "#TEXT4"));
  // Once the text gives the name up, the same lookup must reach the field in the record again.
  text.set("name", "Caption");
  ASSERT_TRUE(h.attach(ui("RADBUT"), "Investor_Index"));
  EXPECT_EQ(h.container().name(), "#RECORD8");
}

TEST_F(Objects, ALabelledFieldReportsItsEditRegionAsItsFirstPart) {
  UIObject note = ui("NOTE");
  EXPECT_EQ(note.get("displayType").toString(), "LabeledField");
  // The label stands before the edit region, yet `first` passes over it; it is reached with `prev`
  // from the region.
  EXPECT_EQ(note.first(), "#EDITREGION32");
  UIObject region;
  ASSERT_TRUE(region.attach(note, note.first()));
  EXPECT_EQ(region.className(), "EditRegion");
  EXPECT_EQ(region.prev(), "#TEXT31");
  UIObject label;
  ASSERT_TRUE(label.attach(region, region.prev()));
  EXPECT_EQ(label.className(), "Label");
  EXPECT_EQ(ui("Investor").get("displayType").toString(), "UnlabeledField");
  EXPECT_EQ(ui("Investor").first(), "");
}

TEST_F(Objects, PropertiesReadTheirDefaultsAndKeepWhatIsWritten) {
  UIObject inv = ui("#RECORD8-2.Investor");
  EXPECT_EQ(inv.get("class").toString(), "Field");
  EXPECT_EQ(ui("LIST_TABLE").get("class").toString(), "TableFrame");
  EXPECT_EQ(ui("#RECORD8").className(), "Record");
  EXPECT_EQ(inv.get("color").toString(), "White");
  EXPECT_FALSE(inv.get("translucent").toLogical());
  EXPECT_EQ(inv.get("frame.style").toString(), "NoFrame");
  EXPECT_TRUE(inv.get("tabStop").toLogical());
  EXPECT_FALSE(ui("#RECORD8").get("tabStop").toLogical());
  EXPECT_EQ(inv.get("fieldType").toString(), "ALPHA");
  EXPECT_FALSE(inv.get("value").isAssigned());
  EXPECT_FALSE(inv.get("blankRecord").toLogical());  // rows of an unbound frame
  EXPECT_FALSE(inv.get("Inserting").toLogical());
  EXPECT_EQ(inv.get("width").toNumber(), 2730);
  // Property names ignore letter case, dotted ones too: "FRAME.THICKNESS" is written here and
  // "frame.thickness" is read back.
  inv.set("Color", host::Gray);
  inv.set("frame.style", host::Inside3DFrame);
  inv.set("FRAME.THICKNESS", 50);
  EXPECT_EQ(inv.get("color").toString(), "Gray");
  EXPECT_EQ(inv.get("frame.style").toString(), "Inside3DFrame");
  EXPECT_EQ(inv.get("frame.thickness").toNumber(), 50);
  // Each row is its own object.
  EXPECT_EQ(ui("#RECORD8-3.Investor").get("color").toString(), "White");
  // Values of unbound fields are held by each row's object.
  ui("#RECORD8-3.Investor").set("value", "Ames");
  EXPECT_EQ(ui("#RECORD8-3.Investor").get("value").toString(), "Ames");
  EXPECT_FALSE(inv.get("value").isAssigned());
  EXPECT_THROW(inv.set("class", "Box"), host::HandlerEnd);
  EXPECT_THROW(inv.get("noSuchProperty"), host::HandlerEnd);
  // This is the code left by the unknown property, the last of the two calls that threw.
  EXPECT_EQ(session.errorCode(), host::err::PropertyNotAvailable);
}

TEST_F(Objects, APropertySpySeesEveryWriteInOrder) {
  Log writes;
  // The spy gets the live object, so a write to the second row is noted as #RECORD8-2, while a
  // field is noted by its own name without its record.
  session.propertySpy = [&](const host::Object& o, const std::string& p, const host::Value& v) {
    writes.push_back(o.name + "." + p + "=" + v.toString());
  };
  ui("#RECORD8-2").set("color", host::Gray);
  ui("Investor").set("translucent", false);
  ui("NOTE").set("value", "x");
  EXPECT_EQ(writes, (Log{"#RECORD8-2.color=Gray", "Investor.translucent=False", "NOTE.value=x"}));
}

TEST_F(Objects, AHandleOnAClosedFormIsAttachedToNothing) {
  // Attached while the form is still open: closing must turn this handle into an unassigned one,
  // and using it then throws with its own error code.
  UIObject inv = ui("Investor");
  form.close();
  EXPECT_FALSE(inv.isAssigned());
  EXPECT_THROW(inv.get("color"), host::HandlerEnd);
  EXPECT_EQ(session.errorCode(), host::err::NotAttached);
}

}  // namespace
}  // namespace hosttest
