// The looks and the guards of the tab-stop form: record marks, field
// frames, suppressed inserts and deletes, keys handed to the table frame,
// double clicks.
#include "host/store/store.h"
#include "tests/tabswitch/fixture.h"

namespace tstest {
namespace {

class FeedbackTest : public TabswitchTest {
 protected:
  void SetUp() override { openForm(); }

  int storedRecords(const std::string& table) {
    std::vector<host::Row> rows;
    host::Status st = session->store().scan(table, {}, {}, false, host::Direction::Forward, 100000, rows);
    EXPECT_TRUE(st.ok()) << st.error.text;
    return static_cast<int>(rows.size());
  }
};

// --- Record colours and marks ------------------------------------------

TEST_F(FeedbackTest, LeavingTheDetailTableFrameForRadbutMarksItsCurrentRecord) {
  focusDetail("Investor_Index", 2);
  ASSERT_EQ(detailColors(), "WGWWWWW");
  click(object("RADBUT"));
  EXPECT_EQ(focused(), "RADBUT");
  EXPECT_EQ(detailColors(), "WGWWWWW");
  // Its depart made the record white first; the mark made it grey again.
  const auto log = events();
  auto depart = std::find(log.rbegin(), log.rend(), "depart(#RECORD8-2)");
  auto mark = std::find(log.rbegin(), log.rend(), "removeFocus(LIST_TABLE)");
  ASSERT_NE(depart, log.rend());
  ASSERT_NE(mark, log.rend());
  EXPECT_GT(depart - log.rbegin(), mark - log.rbegin());  // depart ran first
}

TEST_F(FeedbackTest, TheMasterRecordStaysMarkedWhileTheFocusIsInTheDetail) {
  focusDealname(2);
  ASSERT_EQ(masterColors(), "WGWW");
  focusDetail("Investor_Index", 1);
  EXPECT_EQ(masterColors(), "WGWW");
  EXPECT_EQ(detailColors(), "GWWWWWW");
  // Coming back, the mark is cleared and the record coloured as current.
  focusDealname(2);
  EXPECT_EQ(masterColors(), "WGWW");
}

TEST_F(FeedbackTest, MovingWithinTheDetailMovesTheGreyRecord) {
  focusDetail("Investor_Index", 1);
  press("VK_DOWN");
  EXPECT_EQ(detailColors(), "WGWWWWW");
  press("VK_DOWN");
  EXPECT_EQ(detailColors(), "WWGWWWW");
}

TEST_F(FeedbackTest, LeavingTheDetailForDealnameMarksTheDetailRecordToo) {
  focusDetail("Investor", 3);
  focusDealname(1);
  EXPECT_EQ(focused(), "#RECORD5.Dealname");
  EXPECT_EQ(detailColors(), "WWGWWWW");
  EXPECT_EQ(masterColors(), "GWWW");
}

TEST_F(FeedbackTest, LeavingTheDetailForNoObjectKeepsTheLastDestinationAndLeavesTheMarkAlone) {
  focusDetail("Investor_Index", 2);
  focusDealname(1);                  // the detail frame's last destination: Dealname of #RECORD5
  focusDetail("Investor_Index", 3);  // the record that last received canArrive: #RECORD8-3
  detailRecord(3).props["color"] = host::White;
  clearEvents();
  // The focus leaves the frame for no object, as when the user leaves the
  // form: canDepart has no destination to take.
  host::Object& frame = object("LIST_TABLE");
  for (host::EventKind kind : {host::EventKind::CanDepart, host::EventKind::RemoveFocus}) {
    host::Event e;
    e.kind = kind;
    e.target = &frame;
    ASSERT_TRUE(session->dispatch(frame, e));
  }
  // The mark test still sees Dealname of #RECORD5, not the record that last
  // received canArrive: the mark is left alone.
  EXPECT_EQ(color(detailRecord(3)), host::White);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(FeedbackTest, ATableFrameReachedWhileOpeningKeepsItsMark) {
  const struct {
    host::Reason reason;
    const char* master;
    const char* detail;
  } cases[] = {
      {host::Reason::StartupValue, "GGWW", "GWGWWWW"},  // the marks stay
      {host::Reason::HandlerMove, "WGWW", "WWGWWWW"},       // the marks are cleared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::reasonName(c.reason));
    focusDealname(1);
    click(object("RADBUT"));  // master record 1 marked
    ASSERT_TRUE(session->moveTo(dealname(2), c.reason));
    EXPECT_EQ(masterColors(), c.master);
    focusDetail("Investor_Index", 1);
    click(object("RADBUT"));  // detail record 1 marked
    ASSERT_TRUE(session->moveTo(detailField(3, "Investor_Index"), c.reason));
    EXPECT_EQ(detailColors(), c.detail);
    focusDealname(1);
    click(object("RADBUT"));
    for (int row = 1; row <= 4; ++row) masterRecord(row).props["color"] = host::White;
    for (int row = 1; row <= detailRows(); ++row) detailRecord(row).props["color"] = host::White;
  }
}

// --- Field frames --------------------------------------------------------

struct FrameCase {
  const char* field;  // "Dealname" (master row 1) or a detail field (row 2)
  host::Reason reason;
  bool edit;
  const char* style;
  bool translucent;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.field << " by " << host::reasonName(c.reason) << (c.edit ? " in edit mode" : " in view mode");
}

class FrameTest : public FeedbackTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, ArrivalFrameFollowsTheDetailTableFramesEditMode) {
  const FrameCase& c = GetParam();
  focusDetail("Investor", 4);  // somewhere else first
  if (c.edit) {
    ASSERT_TRUE(form.edit());
  }
  host::Object& target = std::string(c.field) == "Dealname" ? dealname(1) : detailField(2, c.field);
  ASSERT_TRUE(session->moveTo(target, c.reason));
  EXPECT_EQ(prop(target, "frame.style").toString(), c.style);
  EXPECT_EQ(prop(target, "frame.thickness").toNumber(), 50);
  EXPECT_EQ(prop(target, "translucent").toLogical(), c.translucent);
}

using host::Reason;
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTest,
    ::testing::Values(FrameCase{"Investor_Index", Reason::RefreshMove, true, host::Outside3DFrame, true},
                      FrameCase{"Investor_Index", Reason::HandlerMove, true, host::Inside3DFrame, false},
                      FrameCase{"Investor_Index", Reason::UserMove, false, host::Outside3DFrame, true},
                      FrameCase{"Investor", Reason::RefreshMove, true, host::Inside3DFrame, false},
                      FrameCase{"Investor", Reason::UserMove, false, host::Outside3DFrame, true},
                      FrameCase{"Dealname", Reason::RefreshMove, true, host::Inside3DFrame, false},
                      FrameCase{"Dealname", Reason::UserMove, false, host::Outside3DFrame, true}));

TEST_F(FeedbackTest, TheFieldLeftLosesItsFrame) {
  ASSERT_TRUE(form.edit());
  focusDetail("Investor_Index", 1);
  ASSERT_EQ(prop(detailField(1, "Investor_Index"), "frame.style").toString(), host::Inside3DFrame);
  focusDetail("Investor", 1);
  EXPECT_EQ(prop(detailField(1, "Investor_Index"), "frame.style").toString(), host::NoFrame);
  EXPECT_TRUE(prop(detailField(1, "Investor_Index"), "translucent").toLogical());
  focusDealname(1);
  EXPECT_EQ(prop(detailField(1, "Investor"), "frame.style").toString(), host::NoFrame);
}

// --- Inserts, deletes and the keys handed to the table frame -------------

struct KeyCase {
  const char* field;  // as in FrameCase
  const char* key;
  bool ctrl;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << (c.ctrl ? "Ctrl+" : "") << c.key << " on " << c.field; }

class InsertDeleteTest : public FeedbackTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(InsertDeleteTest, KeyReachesTheFieldsActionWhichSuppressesIt) {
  const KeyCase& c = GetParam();
  ASSERT_TRUE(form.edit());
  const bool master = std::string(c.field) == "Dealname";
  host::Object& target = master ? dealname(1) : detailField(2, c.field);
  const std::string frame = master ? "DEALS" : "LIST_TABLE";
  object(frame).on(host::EventKind::KeyPhysical, [](host::UIObject&, host::Event&) {});  // the frame listens
  click(target);
  const std::string at = focused();
  const int links = storedRecords("DEA-INV.DB");
  const int deals = storedRecords("DEALS.DB");
  clearEvents();
  press(c.key, c.ctrl);
  // keyPhysical handed the key on to the field's record and so to the
  // table frame; the host raised the data action on the active field,
  // whose handler kept the default from running.
  EXPECT_EQ(events(), (std::vector<std::string>{std::string("keyPhysical(") + c.field + ")",
                                                "keyPhysical(" + frame + ")",
                                                std::string("action(") + c.field + ")"}));
  EXPECT_EQ(focused(), at);
  EXPECT_FALSE(host::UIObject(*session, target.shared_from_this()).inserting());
  EXPECT_TRUE(form.endEdit()) << session->pendingError().text;
  EXPECT_EQ(storedRecords("DEA-INV.DB"), links);
  EXPECT_EQ(storedRecords("DEALS.DB"), deals);
  EXPECT_TRUE(boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, InsertDeleteTest,
                         ::testing::Values(KeyCase{"Dealname", "VK_INSERT", false},
                                           KeyCase{"Dealname", "VK_DELETE", true},
                                           KeyCase{"Investor_Index", "VK_INSERT", false},
                                           KeyCase{"Investor_Index", "VK_DELETE", true},
                                           KeyCase{"Investor", "VK_INSERT", true},
                                           KeyCase{"Investor", "VK_DELETE", true}));

TEST_F(FeedbackTest, OtherKeysStayWithTheField) {
  object("LIST_TABLE").on(host::EventKind::KeyPhysical, [](host::UIObject&, host::Event&) {});  // the frame listens
  focusDetail("Investor_Index", 1);
  clearEvents();
  press("VK_DELETE");  // without Ctrl
  press("a", true);
  EXPECT_EQ(events(), (std::vector<std::string>{"keyPhysical(Investor_Index)", "keyPhysical(Investor_Index)"}));
  press("VK_TAB");
  EXPECT_EQ(focused(), "#RECORD8-2.Investor_Index");  // the next tab stop: Investor has none
}

TEST_F(FeedbackTest, DataActionsAimedAtTheFieldsAreSuppressed) {
  ASSERT_TRUE(form.edit());
  focusDetail("Investor_Index", 1);
  const int links = storedRecords("DEA-INV.DB");
  host::UIObject field = form.object("Investor_Index");
  field.action(host::act::DataDeleteRecord);
  field.action(host::act::DataInsertRecord);
  EXPECT_FALSE(field.inserting());
  ASSERT_TRUE(form.endEdit());
  EXPECT_EQ(storedRecords("DEA-INV.DB"), links);
}

// --- Double clicks ---------------------------------------------------------

TEST_F(FeedbackTest, DoubleClickOnDealnameRunsItsHandlerAndChangesNothing) {
  focusDealname(1);
  clearEvents();
  doubleClick(dealname(1));
  EXPECT_EQ(count("mouseDouble(Dealname)"), 1);
  EXPECT_FALSE(form.isEdit());
  EXPECT_EQ(focused(), "#RECORD5.Dealname");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(FeedbackTest, DetailFieldsHaveNoDoubleClickHandler) {
  focusDetail("Investor", 2);
  clearEvents();
  doubleClick(detailField(2, "Investor"));
  EXPECT_EQ(count("mouseDouble(Investor)"), 0);
  EXPECT_EQ(focused(), "#RECORD8-2.Investor");
}

}  // namespace
}  // namespace tstest
