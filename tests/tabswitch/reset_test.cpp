// The tab reset: posted by a radio pick and by a user move to another master
// record; the walk over the live detail records; the return of the cursor.
#include "host/store/store.h"
#include "tests/tabswitch/fixture.h"

namespace tstest {
namespace {

using Rows = std::vector<std::string>;

class ResetTest : public TabswitchTest {
 protected:
  void SetUp() override { openForm(); }
};

// --- A reset under each radio value -------------------------------------

TEST_F(ResetTest, EveryNonBlankDetailRecordTakesTheTabStopsOfTheValue) {
  focusDealname(1);
  pick("Name");
  EXPECT_EQ(detailTabStops(), (Rows{"N", "N", "N", "N", "i", "i", "i"}));
  pick("Index");
  EXPECT_EQ(detailTabStops(), (Rows{"I", "I", "I", "I", "i", "i", "i"}));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ResetTest, AFullDetailFrameIsWalkedToItsLastRow) {
  moveMasterTo(Bayside);  // 9 investors: every row is live
  pick("Name");
  EXPECT_EQ(detailTabStops(), (Rows{"N", "N", "N", "N", "N", "N", "N"}));
  EXPECT_EQ(count("arrive(#RECORD8-7)"), 2);  // the walk after the master move and after the pick
}

TEST_F(ResetTest, ARecordReachedLaterTakesTheSameSetting) {
  moveMasterTo(Bayside);
  pick("Name");
  focusDetail("Investor", 7);
  const std::string seventh = value(detailField(7, "Investor_Index"));
  // Reset the live records' tab stops behind the form's back, then scroll:
  // row 7 now shows the eighth investor and takes the setting on arrival.
  for (int row = 1; row <= 7; ++row) detailField(row, "Investor").props["tabStop"] = false;
  press("VK_DOWN");
  ASSERT_EQ(detailCurrentRow(), 7);
  ASSERT_NE(value(detailField(7, "Investor_Index")), seventh);
  EXPECT_FALSE(tabStop(detailField(7, "Investor_Index")));
  EXPECT_TRUE(tabStop(detailField(7, "Investor")));
}

// --- The radio change -----------------------------------------------------

struct SwapCase {
  const char* from;
  const char* pickValue;
  const char* to;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.from << " -> " << c.to << " on " << c.pickValue; }

class FieldSwapTest : public ResetTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(FieldSwapTest, CursorReturnsToTheOtherDetailFieldOfTheSameRecord) {
  const SwapCase& c = GetParam();
  if (std::string(c.pickValue) == "Index") pick("Name");  // so that "Index" is a change
  focusDetail(c.from, 3);
  clearBoxes();
  pick(c.pickValue);
  EXPECT_EQ(focused(), std::string("#RECORD8-3.") + c.to);
  EXPECT_EQ(detailCurrentRow(), 3);
  EXPECT_EQ(detailColors(), "WWGWWWW");
  EXPECT_TRUE(boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(BothWays, FieldSwapTest,
                         ::testing::Values(SwapCase{"Investor_Index", "Name", "Investor"},
                                           SwapCase{"Investor", "Name", "Investor_Index"},
                                           SwapCase{"Investor_Index", "Index", "Investor"},
                                           SwapCase{"Investor", "Index", "Investor_Index"}));

TEST_F(ResetTest, RadioChangeFromDealnameReturnsToDealnameAndTheStoredDetailRecord) {
  focusDealname(1);
  press("VK_DOWN");  // a user move to Bayside: the detail record current now is stored
  ASSERT_EQ(currentDeal(), Bayside);
  ASSERT_EQ(detailCurrentRow(), 1);
  clearEvents();
  pick("Name");
  // The walk ends on the last row; the return brings the frame back.
  EXPECT_EQ(count("arrive(#RECORD8-7)"), 1);
  EXPECT_EQ(detailCurrentRow(), 1);
  EXPECT_EQ(focused(), "#RECORD5-2.Dealname");
  EXPECT_EQ(detailTabStops(), (Rows{"N", "N", "N", "N", "N", "N", "N"}));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ResetTest, StoredDetailRecordIsTheOneCurrentAtTheLastUserArrivalOnAMasterRecord) {
  moveMasterTo(Bayside);
  focusDetail("Investor_Index", 4);
  focusDealname(2);  // the user comes back to the deal: detail record 4 is stored
  ASSERT_EQ(focused(), "#RECORD5-2.Dealname");
  ASSERT_EQ(detailCurrentRow(), 4);
  pick("Name");
  EXPECT_EQ(detailCurrentRow(), 4);
  EXPECT_EQ(focused(), "#RECORD5-2.Dealname");
}

TEST_F(ResetTest, MasterBranchBeforeAnyUserMoveBetweenMasterRecordsShowsTheErrorAndGoesOn) {
  // A handler move onto Dealname stores no detail record.
  ASSERT_TRUE(session->moveTo(dealname(1), host::Reason::HandlerMove));
  clearBoxes();
  pick("Name");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, host::BoxKind::Error);
  // The last move of the return still ran.
  EXPECT_EQ(focused(), "#RECORD5.Dealname");
  EXPECT_EQ(detailTabStops(), (Rows{"N", "N", "N", "N", "i", "i", "i"}));
}

TEST_F(ResetTest, ResetBeforeTheCursorEverArrivedOnABoundFieldReturnsToWhereItWas) {
  ASSERT_EQ(focused(), "RADBUT");
  pick("Name");
  EXPECT_EQ(detailTabStops(), (Rows{"N", "N", "N", "N", "i", "i", "i"}));
  EXPECT_EQ(focused(), "RADBUT");
  EXPECT_TRUE(boxes().empty());
  // Leaving the detail table frame for RADBUT marked its current record.
  EXPECT_EQ(detailColors(), "WWWGWWW");
}

TEST_F(ResetTest, SpaceOnTheRadioButtonFieldIsARadioChange) {
  focusDealname(1);
  click(object("RADBUT"));
  press("VK_SPACE");
  EXPECT_EQ(radbut(), "Name");
  EXPECT_EQ(detailTabStops(), (Rows{"N", "N", "N", "N", "i", "i", "i"}));
  EXPECT_EQ(focused(), "#RECORD5.Dealname");
}

// --- The master move -------------------------------------------------------

TEST_F(ResetTest, MasterMovePostsTheResetThatWalksAndReturns) {
  focusDealname(1);
  press("VK_DOWN");  // Bayside
  clearEvents();
  press("VK_DOWN");  // Cedar: two investors
  ASSERT_EQ(currentDeal(), Cedar);
  const Rows moveAndReset = eventsFrom("canArrive(#RECORD5-3)");
  EXPECT_EQ(moveAndReset, (Rows{
                              // the user move between master records
                              "canArrive(#RECORD5-3)", "depart(Dealname)", "depart(#RECORD5-2)",
                              "arrive(#RECORD5-3)", "arrive(Dealname)",
                              // the reset, after the move
                              "action(LIST_TABLE)",
                              // the walk
                              "canArrive(LIST_TABLE)", "canArrive(#RECORD8)", "depart(Dealname)",
                              "depart(#RECORD5-3)", "removeFocus(DEALS)", "arrive(#RECORD8)",
                              "canArrive(#RECORD8-2)", "depart(#RECORD8)", "arrive(#RECORD8-2)",
                              // back to the detail record stored at the move
                              "canArrive(#RECORD8)", "depart(#RECORD8-2)", "arrive(#RECORD8)",
                              // back to Dealname
                              "canDepart(LIST_TABLE)", "canArrive(DEALS)", "canArrive(#RECORD5-3)",
                              "depart(#RECORD8)", "removeFocus(LIST_TABLE)", "arrive(#RECORD5-3)",
                              "arrive(Dealname)"}));
  EXPECT_EQ(focused(), "#RECORD5-3.Dealname");
  EXPECT_EQ(masterColors(), "WWGW");
  EXPECT_EQ(detailColors(), "GWWWWWW");  // marked: the focus left the detail table frame
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ResetTest, MasterRecordReachedByAHandlerMoveTurnsGreyAndPostsNothing) {
  focusDealname(1);
  clearEvents();
  ASSERT_TRUE(session->moveTo(dealname(3), host::Reason::HandlerMove));
  EXPECT_EQ(count("arrive(#RECORD5-3)"), 1);
  EXPECT_EQ(count("action(LIST_TABLE)"), 0);
  EXPECT_EQ(color(masterRecord(3)), host::Gray);
}

TEST_F(ResetTest, DealWithoutInvestorsChangesNoTabStopButTheReturnStillRuns) {
  pick("Name");
  moveMasterTo(Cedar);
  clearEvents();
  press("VK_DOWN");
  ASSERT_EQ(currentDeal(), Delta);
  // The blank rows keep what they had; nothing was walked.
  EXPECT_EQ(count("arrive(#RECORD8)"), 0);
  const Rows afterReset = eventsFrom("action(LIST_TABLE)");
  ASSERT_FALSE(afterReset.empty());
  EXPECT_EQ(focused(), "#RECORD5-4.Dealname");
  EXPECT_TRUE(boxes().empty());
  // Every row was live on Bayside, on the way, and took "Name" there.
  const Rows allBlankName{"n", "n", "n", "n", "n", "n", "n"};
  EXPECT_EQ(detailTabStops(), allBlankName);

  // A pick on a deal without investors walks nothing either.
  clearEvents();
  pick("Index");
  EXPECT_EQ(count("arrive(#RECORD8)"), 0);
  EXPECT_EQ(detailTabStops(), allBlankName);
  EXPECT_EQ(focused(), "#RECORD5-4.Dealname");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ResetTest, DealWithoutInvestorsInEditModeStoresNothing) {
  ASSERT_TRUE(form.edit());
  moveMasterTo(Cedar);
  clearEvents();
  press("VK_DOWN");
  ASSERT_EQ(currentDeal(), Delta);
  // The return reaches the blank detail record (a new record to insert
  // into), then Dealname; the untouched new record is not kept.
  EXPECT_EQ(count("arrive(#RECORD8)"), 1);
  EXPECT_EQ(focused(), "#RECORD5-4.Dealname");
  EXPECT_TRUE(boxes().empty());
  ASSERT_TRUE(form.endEdit()) << session->pendingError().text;
  std::vector<host::Row> links;
  ASSERT_TRUE(session->store()
                  .scan("DEA-INV.DB", host::Match{{"Deal Index"}, {host::Value(Delta)}}, {}, false,
                        host::Direction::Forward, 100, links)
                  .ok());
  EXPECT_TRUE(links.empty());
}

}  // namespace
}  // namespace tstest
