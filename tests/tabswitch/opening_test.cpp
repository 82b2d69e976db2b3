// The tab-stop form as it stands after opening, and the objects and data it
// is made of.
#include <map>
#include <sstream>

#include "app/forms/sampledb.h"
#include "host/ui/forminstance.h"
#include "tests/tabswitch/fixture.h"

namespace tstest {
namespace {

using host::ObjectClass;

// --- The design -------------------------------------------------------

// outline: one line per object, indented by depth: name, class, x y w h.
void outline(const host::Object& o, int depth, std::ostringstream& out) {
  // Two spaces per level, so the text pins the nesting and the order of siblings as well as the
  // sizes.
  out << std::string(static_cast<size_t>(depth) * 2, ' ') << o.name << " " << host::className(o.cls) << " "
      << o.rect.x << " " << o.rect.y << " " << o.rect.w << " " << o.rect.h << "\n";
  for (const auto& c : o.children) outline(*c, depth + 1, out);
}

// Has no SetUp that opens the form: tests here can read the design alone, and one that needs live
// objects calls openForm itself.
class DesignTest : public TabswitchTest {};

TEST_F(DesignTest, ObjectsInSavedOrderWithTheirTwipsLayout) {
  // The design is built without opening the form, so each table frame holds its single record, not
  // yet the live rows such as #RECORD8-2.
  host::FormSpec spec = tabswitch::tabswitchDesign(*session);
  std::ostringstream out;
  outline(*spec.root, 0, out);
  // Positions count from the container: LIST_TABLE at x 270 inside #BOX19 at x 7920 stands 8190
  // twips from the left edge of the page.
  EXPECT_EQ(out.str(),
            "#FORM1 Form 0 0 14610 9030\n"
            "  #PAGE2 Page 0 0 14610 9030\n"
            "    RADBUT Field 11010 855 1545 1110\n"
            "      #BUTTON24 Button 60 145 1440 360\n"
            "        #TEXT23 Text 250 50 465 240\n"
            "      #BUTTON26 Button 60 605 1440 360\n"
            "        #TEXT25 Text 250 50 510 240\n"
            "    #BOX14 Box 390 1080 7110 3525\n"
            "      DEALS TableFrame 105 421 4290 2714\n"
            "        #RECORD5 Record 0 75 4154 585\n"
            "          Dealname Field 105 0 3855 405\n"
            "      #TEXT4 Text 195 120 1125 240\n"
            "    #BOX19 Box 7920 2220 6165 5865\n"
            "      LIST_TABLE TableFrame 270 391 5775 5279\n"
            "        #RECORD8 Record 0 75 5594 690\n"
            "          Investor_Index Field 105 0 1845 525\n"
            "          Investor Field 2190 0 2730 525\n"
            "      #TEXT10 Text 360 150 1530 240\n"
            "    #TEXT7 Text 9105 885 1440 480\n"
            "    #TEXT9 Text 645 5100 6795 3120\n"
            "    #TEXT11 Text 7935 8145 5460 240\n");
  EXPECT_EQ(spec.title, tabswitch::Title);
}

TEST_F(DesignTest, TextsAsTheyStand) {
  openForm();
  const struct {
    const char* object;
    const char* text;
  } cases[] = {
      {"#TEXT23", "Index"},
      {"#TEXT25", "Name"},
      {"#TEXT4", "Master Table"},
      {"#TEXT10", "Detail Table (1:M)"},
      {"#TEXT7", "Set tabstop True\nOn:"},
      {"#TEXT11", "Look especially at the action() method on the detail tableframe."},
      {"#TEXT9",
       "The techique: set the tabstop true or false for all live records on the tableframe\n\n"
       "Both the arrive() on the Master table's record and the newValue() on the radio buttons field must post an "
       "action to the Detail table. This action causes each live record object in the tableframe to be "
       "\"touched\", thus setting off each record object's arrive() method. The arrive method performs the "
       "setting of True and False, this accomodating the addition of new records.\n\n"
       "On a multiuser system, the postAction() should also be called by any DataRefresh or DataRefreshOutside "
       "actions.\n\n"
       "Note: this works as set shown only on detail tables where the Header object\nhas been detached."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(value(object(c.object)), c.text);
  }
  // The buttons' own values equal their label texts. These are the words that pick() takes and
  // that RADBUT then holds.
  EXPECT_EQ(value(object("#BUTTON24")), "Index");
  EXPECT_EQ(value(object("#BUTTON26")), "Name");
  EXPECT_EQ(prop(object("RADBUT"), "displayType").toString(), host::RadioButtonField);
}

TEST_F(DesignTest, DataModelBindsTheThreeTablesInOrder) {
  host::DataModelSpec dm = tabswitch::dataModelSpec();
  EXPECT_EQ(dm.tables, (std::vector<std::string>{"DEALS.DB", "DEA-INV.DB", "INVESTOR.DB"}));
  // Fatal, because both links are indexed right below.
  ASSERT_EQ(dm.links.size(), 2u);
  EXPECT_EQ(dm.links[0].master, "DEALS.DB");
  EXPECT_EQ(dm.links[0].detail, "DEA-INV.DB");
  EXPECT_EQ(dm.links[0].masterFields, std::vector<std::string>{"Deal Index"});
  EXPECT_EQ(dm.links[0].detailFields, std::vector<std::string>{"Deal Index"});
  // One deal leads to many link rows, which is why the detail frame has several rows to walk. The
  // second link is single: every link row leads to one investor.
  EXPECT_TRUE(dm.links[0].oneToMany);
  EXPECT_EQ(dm.links[1].master, "DEA-INV.DB");
  EXPECT_EQ(dm.links[1].detail, "INVESTOR.DB");
  EXPECT_EQ(dm.links[1].masterFields, std::vector<std::string>{"Investor Index"});
  EXPECT_FALSE(dm.links[1].oneToMany);

  host::FormSpec spec = tabswitch::tabswitchDesign(*session);
  const host::Object& page = *spec.root->children.at(0);
  const host::Object& deals = *page.child("#BOX14")->child("DEALS");
  const host::Object& list = *page.child("#BOX19")->child("LIST_TABLE");
  EXPECT_EQ(deals.boundTable, "DEALS.DB");
  EXPECT_EQ(list.boundTable, "DEA-INV.DB");
  const host::Object& dealnameField = *deals.child("#RECORD5")->child("Dealname");
  EXPECT_EQ(dealnameField.boundTable + "/" + dealnameField.boundField, "DEALS.DB/Dealname");
  // The frame is bound to DEA-INV.DB but its fields to INVESTOR.DB: a detail row stands for a link
  // row, and its index and name are read across the second link.
  const host::Object& record8 = *list.child("#RECORD8");
  EXPECT_EQ(record8.child("Investor_Index")->boundTable + "/" + record8.child("Investor_Index")->boundField,
            "INVESTOR.DB/Investor Index");
  EXPECT_EQ(record8.child("Investor")->boundTable + "/" + record8.child("Investor")->boundField,
            "INVESTOR.DB/Investor");
  // RADBUT is bound to no table, so its value belongs to the form and does not follow the current
  // deal.
  EXPECT_TRUE(page.child("RADBUT")->boundTable.empty());
}

// --- After opening -----------------------------------------------------

class OpeningTest : public TabswitchTest {
 protected:
  // When the form fails to open, the fatal failure in SetUp keeps the test body from running.
  void SetUp() override { openForm(); }
};

// The spy is in place before the form opens, so these counts take in the opening itself.
TEST_F(OpeningTest, RadioReadsIndexAndNoResetRan) {
  EXPECT_EQ(radbut(), "Index");
  EXPECT_EQ(count("action(LIST_TABLE)"), 0);
  EXPECT_EQ(count("newValue(RADBUT)"), 1);  // the opening value, which posts nothing
  EXPECT_TRUE(boxes().empty());
  // The form opens on its first tab stop.
  EXPECT_EQ(focused(), "RADBUT");
}

TEST_F(OpeningTest, OpenedASecondTimeRadbutHoldsNoValueUntilItsOpenSetsIndex) {
  // Leaves a value other than the opening one, so that a value surviving the close would show up
  // at the second opening.
  pick("Name");
  ASSERT_EQ(radbut(), "Name");
  ASSERT_TRUE(form.close());
  std::vector<std::string> atOpen;  // RADBUT's value when its open event arrives
  auto spy = session->eventSpy;
  // Wraps the fixture's spy and passes every event on, so the log and count() go on working. The
  // wrapper stays set after this body ends while atOpen does not; since only RADBUT's Open event
  // touches atOpen, the form must not be opened again later.
  session->eventSpy = [&atOpen, spy](const host::Object& o, const host::Event& e) {
    if (e.kind == host::EventKind::Open && host::sameName(o.name, "RADBUT")) {
      auto it = o.props.find("value");
      // A missing property and an unassigned one both read as "(no value)". Anything else is
      // recorded as text, so a leftover "Name" would appear in the failure message.
      atOpen.push_back(it == o.props.end() || !it->second.isAssigned() ? "(no value)" : it->second.toString());
    }
    spy(o, e);
  };
  // The pick above logged a newValue and a reset of its own; without this the counts below would
  // include them.
  clearEvents();

  openForm();

  EXPECT_EQ(atOpen, std::vector<std::string>{"(no value)"});
  EXPECT_EQ(radbut(), "Index");
  EXPECT_EQ(count("newValue(RADBUT)"), 1);
  EXPECT_EQ(count("action(LIST_TABLE)"), 0);
}

TEST_F(OpeningTest, PersistentFieldViewAndTheLibraryOpen) {
  EXPECT_TRUE(form.instance()->persistFieldView);
  auto it = session->libraries().find(":WORK:UTILS");
  ASSERT_NE(it, session->libraries().end());
  // Finding the entry is not enough, as it does not keep the library alive. It is unexpired only
  // while something else still holds the library.
  EXPECT_FALSE(it->second.expired());
}

TEST_F(OpeningTest, EnvironmentStringsNameTheDetailTableFrameAndTheLastDetailField) {
  EXPECT_EQ(session->readEnvironmentString("detailTable"), "#PAGE2.#BOX19.LIST_TABLE");
  // Investor opens after Investor_Index in every row, so its name wins.
  EXPECT_EQ(session->readEnvironmentString("detailField"), "Investor");
  // The strings reach the detail table frame's current record.
  host::UIObject detailField;
  // Joins the two strings into "#PAGE2.#BOX19.LIST_TABLE.Investor" and resolves it from the form's
  // root. The path names no row, so the frame's current one is taken.
  ASSERT_TRUE(detailField.attach(form.root(), session->readEnvironmentString("detailTable") + "." +
                                                  session->readEnvironmentString("detailField")));
  // Compares addresses: it must be the very live record, not one that reads the same.
  EXPECT_EQ(detailField.container().object(), &detailRecord(detailCurrentRow()));
}

TEST_F(OpeningTest, SavedAndOpeningColours) {
  EXPECT_EQ(color(object("#PAGE2")), host::LightGray);
  EXPECT_EQ(color(object("RADBUT")), host::LightGray);
  EXPECT_EQ(color(object("DEALS")), host::White);
  EXPECT_EQ(color(object("LIST_TABLE")), host::White);
  // One letter for each live record. None is grey yet, because the focus is still on RADBUT and
  // has been on no record.
  EXPECT_EQ(masterColors(), "WWWW");
  EXPECT_EQ(detailColors(), "WWWWWWW");
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(prop(masterRecord(row), "translucent").toLogical());
    EXPECT_EQ(color(dealname(row)), host::White);
    EXPECT_TRUE(prop(dealname(row), "translucent").toLogical());
  }
  for (int row = 1; row <= detailRows(); ++row) {
    SCOPED_TRACE(row);
    for (const char* f : {"Investor_Index", "Investor"}) {
      EXPECT_EQ(color(detailField(row, f)), host::White);
      EXPECT_TRUE(prop(detailField(row, f), "translucent").toLogical());
    }
  }
}

// The first live record keeps the design's name and the others add their row number. The names
// belong to places on the screen, not to data: after a scroll, #RECORD8-7 shows another investor.
// The counts agree with the design: seven rows of 690 from 75 end at 4905, within the frame's
// 5279, while an eighth would end at 5595.
TEST_F(OpeningTest, LiveRecordsAndVisibleRows) {
  std::vector<std::string> master, detail;
  for (auto& r : object("DEALS").children) master.push_back(r->name);
  for (auto& r : object("LIST_TABLE").children) detail.push_back(r->name);
  EXPECT_EQ(master, (std::vector<std::string>{"#RECORD5", "#RECORD5-2", "#RECORD5-3", "#RECORD5-4"}));
  EXPECT_EQ(detail, (std::vector<std::string>{"#RECORD8", "#RECORD8-2", "#RECORD8-3", "#RECORD8-4", "#RECORD8-5",
                                              "#RECORD8-6", "#RECORD8-7"}));
}

TEST_F(OpeningTest, DetailShowsTheFirstDealsInvestorsThenBlankRows) {
  EXPECT_EQ(currentDeal(), Acme);
  const appforms::SampleDeal& acme = appforms::sampleDeals().at(0);
  // Checks the sample data before relying on it: the loop below takes investors 0 to 3 by index.
  ASSERT_EQ(acme.key, Acme);
  ASSERT_EQ(acme.investors.size(), 4u);
  // Turns the list of index and name pairs into a lookup, so the expected names come from the
  // sample data; at() throws on an index that is not in it.
  std::map<std::string, std::string> names(appforms::sampleInvestors().begin(), appforms::sampleInvestors().end());
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    const std::string& key = acme.investors[static_cast<size_t>(row - 1)];
    EXPECT_FALSE(blank(detailRecord(row)));
    EXPECT_EQ(value(detailField(row, "Investor_Index")), key);
    EXPECT_EQ(value(detailField(row, "Investor")), names.at(key));
  }
  // Four investors in a frame of seven rows leave rows 5 to 7 blank.
  for (int row = 5; row <= 7; ++row) EXPECT_TRUE(blank(detailRecord(row))) << row;
  EXPECT_EQ(value(dealname(1)), acme.name);
}

TEST_F(OpeningTest, DetailTabStopsBeforeAnyArrivalFollowTheOpeningValue) {
  // The blank rows have the Index stop too. A reset walks only the rows that hold an investor, so
  // these stops were set while opening and not by a walk.
  EXPECT_EQ(detailTabStops(), (std::vector<std::string>{"I", "I", "I", "I", "i", "i", "i"}));
  EXPECT_TRUE(tabStop(dealname(1)));
}

}  // namespace
}  // namespace tstest
