// The door for front ends (host/ui/inspect.h): what a front end reads of
// the open forms, on the bound two-frames form over a small SQLite
// database: titles and modes, the forms open, rows, blank rows, the current
// row, and objects found by name and row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ui/inspect.h"
#include "tests/host/twoframes_fixture.h"

namespace hosttest {
namespace {

namespace inspect = host::inspect;
using host::Object;

class Door : public HostFixture {
 protected:
  Door() {
    createBoundTables(session.store());
    registerForm(TwoFrames, twoFramesDesign({}, true));
    form = openForm(TwoFrames);
  }
  const Object& root() const { return *inspect::activeRoot(session); }
  const Object& object(std::string_view name, int row = 0) const {
    const Object* o = inspect::findObject(root(), name, row);
    EXPECT_NE(o, nullptr) << name << " in row " << row;
    return o ? *o : root();  // the failure is reported; the checks go on
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const Object* r : inspect::openForms(session)) out.push_back(inspect::formTitle(*r));
    return out;
  }
  host::Form form;
};

TEST_F(Door, AFormsTitleAndModeAreReadFromAnyOfItsObjects) {
  const Object& field = object("Dealname");
  EXPECT_EQ(inspect::formTitle(field), "Two Frames");
  EXPECT_STREQ(inspect::modeName(field), "View");
  EXPECT_FALSE(inspect::isEditing(root()));

  form.setTitle("Deals and investors");
  ASSERT_TRUE(form.edit());
  EXPECT_EQ(inspect::formTitle(field), "Deals and investors");
  EXPECT_STREQ(inspect::modeName(field), "Edit");
  EXPECT_TRUE(inspect::isEditing(root()));
}

TEST_F(Door, TheOpenFormsAreListedInOpeningOrderAndAClosedOneIsGone) {
  registerForm(":WORK:SECOND", twoFramesDesign([](Object&) {}, true));
  host::Form second = openForm(":WORK:SECOND");
  second.setTitle("Second");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Two Frames", "Second"}));
  EXPECT_EQ(inspect::formTitle(root()), "Second") << "the form opened last takes the keys";

  second.close();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Two Frames"}));
  EXPECT_EQ(inspect::formTitle(root()), "Two Frames");
}

TEST_F(Door, AFramesRowsShowWhichAreBlankAndWhichIsCurrent) {
  const Object& list = object("LIST_TABLE");
  std::vector<const Object*> rows = inspect::liveRecords(list);
  ASSERT_EQ(rows.size(), 7u);
  std::vector<bool> blank;
  for (const Object* r : rows) blank.push_back(inspect::isBlankRecord(session, *r));
  EXPECT_EQ(blank, (std::vector<bool>{false, false, false, true, true, true, true})) << "D1 has three investors";
  EXPECT_EQ(inspect::rowOf(*rows[2]), 3);
  EXPECT_EQ(inspect::currentRow(list), 1);
  EXPECT_EQ(inspect::currentRow(object("Dealname")), 0) << "a field is no table frame";

  press(host::vk::Down);  // the focus is in DEALS: to Deal 2
  EXPECT_EQ(inspect::currentRow(object("DEALS")), 2);
  EXPECT_EQ(inspect::fieldValue(session, object("Dealname")).toString(), "Deal 2");
}

TEST_F(Door, AnObjectIsFoundByNameInARowOrInTheCurrentRow) {
  press(host::vk::Down);
  EXPECT_EQ(inspect::fieldValue(session, object("Dealname", 3)).toString(), "Deal 3");
  EXPECT_EQ(inspect::rowOf(object("Dealname")), 2) << "without a row: the current one";
  EXPECT_EQ(object("#RECORD5", 3).name, "#RECORD5-3") << "a record by its design name";
  EXPECT_EQ(inspect::findObject(root(), "NoSuchObject"), nullptr);
}

}  // namespace
}  // namespace hosttest
