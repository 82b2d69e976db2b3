// The data model of a form: deals, their link records and the investor each
// link names; current records, ranges that follow the master, lookups,
// windows, changes and their locks, new records that take the master key.
// And cursors attached to the table frames of a form that has the model.
#include <gtest/gtest.h>

#include "host/data/datamodel.h"
#include "host/ui/desktop.h"
#include "host/ui/session.h"
#include "host/data/table.h"
#include "tests/support/engines.h"
#include "tests/support/host_fixture.h"

using namespace host;

namespace {

using hosttest::User;  // a desktop of its own and a session on the shared host

// The deals database: D1 has three investors (one of them unknown to
// INVESTOR.DB), D2 one, D3 none.
void makeDeals(Store& s) {
  // The number after the field list is how many leading fields form the key. DEA-INV.DB has 2, so
  // its keys are pairs such as D1 and I2, and a deal can hold several links but not the same
  // investor twice.
  ASSERT_TRUE(s.create({"DEALS.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}}).ok());
  ASSERT_TRUE(s.create({"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {"Investor Index"}}).ok());
  ASSERT_TRUE(s.create({"INVESTOR.DB", {{"Investor Index", FieldType::Alpha, 15}, {"Investor", FieldType::Alpha, 40}}, 1, {}}).ok());
  // Just the first element spells out std::pair: the loop's element type is deduced from it, and
  // the bare braces after it convert to that type. Without it the list would not compile.
  for (auto [k, n] : {std::pair{"D1", "Alpha"}, {"D2", "Beta"}, {"D3", "Gamma"}}) ASSERT_TRUE(s.insert("DEALS.DB", {k, n}).ok());
  // I9 is the link without an investor, which the blank-lookup tests stand on.
  for (auto [d, i] : {std::pair{"D1", "I1"}, {"D1", "I2"}, {"D1", "I9"}, {"D2", "I2"}}) ASSERT_TRUE(s.insert("DEA-INV.DB", {d, i}).ok());
  // I3 is an investor that no link names, so tests can write it into a link of D1 without a key
  // violation and still find an investor for it.
  for (auto [k, n] : {std::pair{"I1", "Ann Investor"}, {"I2", "Bob Investor"}, {"I3", "Cy Investor"}})
    ASSERT_TRUE(s.insert("INVESTOR.DB", {k, n}).ok());
}

// The two links form a chain. The flag true makes DEA-INV.DB a range of records under the current
// deal; false makes INVESTOR.DB a lookup of one record. With D1 current the range is I1, I2, I9,
// and standing on its I2 gives the investor Bob.
DataModelSpec dealsSpec() {
  return {{"DEALS.DB", "DEA-INV.DB", "INVESTOR.DB"},
          {{"DEALS.DB", {"Deal Index"}, "DEA-INV.DB", {"Deal Index"}, true},
           {"DEA-INV.DB", {"Investor Index"}, "INVESTOR.DB", {"Investor Index"}, false}}};
}

// Ann's data model is under test, and Bob is a second user of the same host. His session shows
// what a test cannot learn from Ann's: whether a record is really locked against others, and what
// is stored as opposed to held in her buffer.
class DataModelTest : public ::testing::Test {
 protected:
  // The order matters: the tables must exist before the model is opened, since an open on a
  // missing table fails. The change counter is hooked up last, so nothing that happens during the
  // open is counted.
  DataModelTest() {
    host.setDatabase(dir.path());
    makeDeals(ann.session.store());
    dm = open(ann);
    dm->changed = [this] { ++changes; };
  }
  // A failed open gives a null pointer and fills the error. EXPECT is used because an ASSERT
  // cannot return from a function that has a result, so the caller receives the null pointer.
  std::unique_ptr<DataModel> open(User& u) {
    Error e;
    auto m = DataModel::open(u.session, dealsSpec(), e);
    EXPECT_TRUE(m) << e.text;
    return m;
  }
  // Reads a field of the model's current record. A table that stands on no record still answers,
  // with an unassigned value, which appears here as "(blank)"; a false result from dmGet is a test
  // failure.
  std::string cur(std::string_view table, std::string_view field) {
    Value v;
    EXPECT_TRUE(dm->dmGet(table, field, v)) << ann.session.pendingError().text;
    return v.isAssigned() ? v.toString() : "(blank)";
  }
  // rows: the detail window as a frame shows it: "link:investor" per row.
  std::string rows(const Key& from = {}, Direction dir = Direction::Forward, int n = 7) {
    // Field 1 is the Investor Index in a link row and the name in an investor row. For D1 the
    // result is "I1:Ann Investor I2:Bob Investor I9:-", and an empty range gives an empty string.
    std::string s;
    for (const RecordData& r : dm->window("DEA-INV.DB", from, dir, n)) {
      // The lookup is made for the row at hand, not for the current link, so the rows show
      // different investors while the current record stays where it is.
      RecordData inv = dm->lookupOf("INVESTOR.DB", r);
      s += (s.empty() ? "" : " ") + r.row[1].toString() + ":" + (inv.blank() ? "-" : inv.row[1].toString());
    }
    return s;
  }
  // Reads through Bob's store, so a change that Ann has not posted does not show. A missing record
  // gives "(none)", which tests use to prove that something was not written.
  Value stored(const std::string& table, const Key& key, size_t field) {
    Row r;
    bool found = false;
    EXPECT_TRUE(bob.session.store().get(table, key, r, found).ok());
    return found ? r[field] : Value("(none)");
  }
  // The code belongs to Ann's session, not to one model, so it also serves for a second model
  // opened on that session. Read it straight after the call that failed.
  int error() const { return ann.session.errorCode(); }

  // Members are destroyed in reverse order, so this order is needed: the model goes before the
  // sessions, the sessions before their host, and the directory with the database last.
  testsupport::TempDir dir;
  Host host;
  User ann{host};
  User bob{host};
  std::unique_ptr<DataModel> dm;
  int changes = 0;
};

// --- open ----------------------------------------------------------------------

TEST_F(DataModelTest, OpenStandsOnTheFirstDealItsFirstLinkAndThatLinksInvestor) {
  EXPECT_EQ(cur("DEALS.DB", "Dealname"), "Alpha");
  EXPECT_EQ(cur("DEA-INV.DB", "Investor Index"), "I1");
  // Table and field names are matched without regard to case.
  EXPECT_EQ(cur("investor.db", "investor"), "Ann Investor");
  EXPECT_EQ(dm->def("DEA-INV.DB").keyCount, 2);
  // The match is the restriction that makes the range: the detail's link field and the master's
  // current value for it, here Deal Index equal to D1. A table with no master above it has an
  // empty one.
  Match m = dm->matchOf("DEA-INV.DB");
  EXPECT_EQ(m.fields, std::vector<std::string>{"Deal Index"});
  EXPECT_EQ(m.values, std::vector<Value>{"D1"});
  EXPECT_TRUE(dm->matchOf("DEALS.DB").fields.empty());
}

// Each case breaks a different part of the spec: a listed table, a table named just by a link, and
// a link field on either side. The error must name the culprit as well as carry the right code.
TEST_F(DataModelTest, OpenFailsOnATableOrLinkFieldThatDoesNotExist) {
  struct Case {
    const char* why;
    DataModelSpec spec;
    int code;
  } cases[] = {
      {"table", {{"DEALS.DB", "NOPE.DB"}, {}}, err::TableNotFound},
      {"link table", {{"DEALS.DB"}, {{"DEALS.DB", {"Deal Index"}, "NOPE.DB", {"Deal Index"}, true}}}, err::TableNotFound},
      {"master field", {{"DEALS.DB", "DEA-INV.DB"}, {{"DEALS.DB", {"Nope"}, "DEA-INV.DB", {"Deal Index"}, true}}}, err::FieldNotFound},
      {"detail field", {{"DEALS.DB", "DEA-INV.DB"}, {{"DEALS.DB", {"Deal Index"}, "DEA-INV.DB", {"Nope"}, true}}}, err::FieldNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Error e;
    EXPECT_FALSE(DataModel::open(ann.session, c.spec, e));
    EXPECT_EQ(e.code, c.code);
    // The text is upper-cased first because the missing tables are spelled NOPE.DB and the missing
    // fields Nope.
    EXPECT_NE(upper(e.text).find("NOPE"), std::string::npos) << e.text;
  }
}

// --- master and detail ------------------------------------------------------------

TEST_F(DataModelTest, TheDetailRangeFollowsTheMastersCurrentRecord) {
  EXPECT_EQ(rows(), "I1:Ann Investor I2:Bob Investor I9:-");
  // One move carries down the whole chain: D2 has the single link I2, which becomes current, and
  // through it the lookup turns to Bob.
  ASSERT_TRUE(dm->setCurrent("DEALS.DB", {"D2"}));
  // A lower bound, so the test does not depend on how many notifications one move sends.
  EXPECT_GE(changes, 1);
  EXPECT_EQ(rows(), "I2:Bob Investor");
  EXPECT_EQ(cur("DEA-INV.DB", "Investor Index"), "I2");
  EXPECT_EQ(cur("INVESTOR.DB", "Investor"), "Bob Investor");
}

TEST_F(DataModelTest, ADealWithoutLinksHasABlankDetailAndABlankLookup) {
  ASSERT_TRUE(dm->setCurrent("DEALS.DB", {"D3"}));
  EXPECT_EQ(rows(), "");
  EXPECT_TRUE(dm->current("DEA-INV.DB").blank());
  EXPECT_TRUE(dm->current("INVESTOR.DB").blank());
  EXPECT_EQ(cur("DEA-INV.DB", "Investor Index"), "(blank)");
  // A blank detail refuses a write because there is no record to change; a new one must be started
  // with insert. A blank lookup differs: a write to it starts the record its link names.
  EXPECT_FALSE(dm->dmPut("DEA-INV.DB", "Investor Index", "I1"));
  EXPECT_EQ(error(), err::NoRecord);
}

TEST_F(DataModelTest, TheDetailMovesOnlyWithinItsRange) {
  ASSERT_TRUE(dm->setCurrent("DEA-INV.DB", {"D1", "I9"}));
  EXPECT_EQ(cur("DEA-INV.DB", "Investor Index"), "I9");
  EXPECT_TRUE(dm->current("INVESTOR.DB").blank()) << "I9 is no investor";
  // The record exists, but under D2, while the range is that of D1. It therefore counts as not
  // found, and the current record stays on I9.
  EXPECT_FALSE(dm->setCurrent("DEA-INV.DB", {"D2", "I2"}));
  EXPECT_EQ(error(), err::NotFound);
  EXPECT_EQ(cur("DEA-INV.DB", "Investor Index"), "I9");
  EXPECT_FALSE(dm->setCurrent("INVESTOR.DB", {"I3"})) << "a lookup follows its master";
  EXPECT_FALSE(dm->setCurrent("NOPE.DB", {}));
  EXPECT_EQ(error(), err::TableNotFound);
}

TEST_F(DataModelTest, WindowsReadNRecordsOfTheRangeFromAKeyBothWays) {
  EXPECT_EQ(rows({}, Direction::Forward, 2), "I1:Ann Investor I2:Bob Investor");
  // The starting key is itself part of the window, in both directions. Backward lists in
  // descending order: from I2 it gives I2, then I1.
  EXPECT_EQ(rows({"D1", "I2"}), "I2:Bob Investor I9:-");
  EXPECT_EQ(rows({"D1", "I2"}, Direction::Backward), "I2:Bob Investor I1:Ann Investor");
  // With an empty key a backward window starts from the end of the range, so one record is I9.
  EXPECT_EQ(rows({}, Direction::Backward, 1), "I9:-");
  // Seven are asked for, but from D2 on there are just D2 and D3: a window may be shorter than its
  // count.
  EXPECT_EQ(dm->window("DEALS.DB", {"D2"}, Direction::Forward, 7).size(), 2u);
}

TEST_F(DataModelTest, ALookupOfABlankOrUnlinkedRecordIsBlank) {
  EXPECT_TRUE(dm->lookupOf("INVESTOR.DB", RecordData{}).blank());
  // This link is not stored: D1 has no I3. The lookup works from the values in the record it is
  // given.
  RecordData link{{"D1", "I3"}, {"D1", "I3"}};
  EXPECT_EQ(dm->lookupOf("INVESTOR.DB", link).row[1].toString(), "Cy Investor");
  RecordData none{{"D1", "I7"}, {"D1", "I7"}};
  EXPECT_TRUE(dm->lookupOf("INVESTOR.DB", none).blank());
}

TEST_F(DataModelTest, AReadOfTheCurrentRecordBringsInWhatACursorOfThisSessionWrote) {
  TCursor tc;
  ASSERT_TRUE(tc.open(ann.session, "INVESTOR.DB"));
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.set("Investor", "Ann Renamed"));
  ASSERT_TRUE(tc.endEdit());
  EXPECT_EQ(cur("INVESTOR.DB", "Investor"), "Ann Investor") << "kept as read until read again";
  // This read is what refreshes the model. The window reads the investors again, and the current
  // investor then shows the new name too, so the checks before and after it cannot change places.
  EXPECT_EQ(rows(), "I1:Ann Renamed I2:Bob Investor I9:-");
  EXPECT_EQ(cur("INVESTOR.DB", "Investor"), "Ann Renamed");
}

// --- dmPut, post, cancel ----------------------------------------------------------

TEST_F(DataModelTest, DmPutChangesTheBufferLocksTheRecordAndPostWritesIt) {
  ASSERT_TRUE(dm->dmPut("DEALS.DB", "Dealname", "Alpha Prime"));
  EXPECT_TRUE(dm->isDirty("DEALS.DB"));
  EXPECT_EQ(cur("DEALS.DB", "Dealname"), "Alpha Prime");
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, 1).toString(), "Alpha") << "not stored before the post";
  EXPECT_EQ(dm->window("DEALS.DB", {}, Direction::Forward, 1)[0].row[1].toString(), "Alpha Prime")
      << "a window shows the change";
  // The lock was taken by dmPut itself, not by the post, so others are kept off for as long as the
  // change is unposted.
  EXPECT_EQ(bob.session.store().lock("DEALS.DB", {"D1"}).error.code, err::RecordLocked);
  ASSERT_TRUE(dm->post("DEALS.DB"));
  EXPECT_FALSE(dm->isDirty("DEALS.DB"));
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, 1).toString(), "Alpha Prime");
  EXPECT_TRUE(bob.session.store().lock("DEALS.DB", {"D1"}).ok()) << "the post released the lock";
}

TEST_F(DataModelTest, DmPutOnARecordAnotherUserHoldsIsRefused) {
  ASSERT_TRUE(bob.session.store().lock("DEALS.DB", {"D1"}).ok());
  EXPECT_FALSE(dm->dmPut("DEALS.DB", "Dealname", "Mine"));
  EXPECT_EQ(error(), err::RecordLocked);
  // The lock comes before the change: when it is refused, the buffer is left as it was and there
  // is nothing to cancel.
  EXPECT_FALSE(dm->isDirty("DEALS.DB"));
  EXPECT_EQ(cur("DEALS.DB", "Dealname"), "Alpha");
}

TEST_F(DataModelTest, DmPutStartsFromTheRecordAsAnotherUserLeftIt) {
  ASSERT_TRUE(bob.session.store().update("DEALS.DB", {"D1"}, {"D1", "Alpha by Bob"}).ok());
  // Writes the other field on purpose. Dealname can then come just from the record as read anew
  // when the edit starts; an edit of the old copy would write Bob's name back to "Alpha" on the
  // post.
  ASSERT_TRUE(dm->dmPut("DEALS.DB", "Deal Index", "D0"));
  EXPECT_EQ(cur("DEALS.DB", "Dealname"), "Alpha by Bob");
}

TEST_F(DataModelTest, DmGetAndDmPutNameTablesAndFieldsThatExist) {
  Value v;
  EXPECT_FALSE(dm->dmGet("DEALS.DB", "Nope", v));
  EXPECT_EQ(error(), err::FieldNotFound);
  EXPECT_FALSE(dm->dmPut("NOPE.DB", "Dealname", "x"));
  EXPECT_EQ(error(), err::TableNotFound);
  // The value has 19 characters and the field holds 15. It is refused at the write, not at the
  // post, and leaves no edit behind.
  EXPECT_FALSE(dm->dmPut("DEALS.DB", "Deal Index", "MUCH TOO LONG A KEY"));
  EXPECT_EQ(error(), err::BadValue);
  EXPECT_FALSE(dm->isDirty("DEALS.DB"));
}

TEST_F(DataModelTest, CancelDropsTheChangesAndTheLock) {
  ASSERT_TRUE(dm->dmPut("DEALS.DB", "Dealname", "Gone"));
  dm->cancel("DEALS.DB");
  EXPECT_FALSE(dm->isDirty("DEALS.DB"));
  EXPECT_EQ(cur("DEALS.DB", "Dealname"), "Alpha");
  EXPECT_TRUE(bob.session.store().lock("DEALS.DB", {"D1"}).ok());
}

TEST_F(DataModelTest, MovingTheMasterPostsTheDetailFirstAndAFailedPostRefusesTheMove) {
  // The link D1, I1 becomes D1, I3, which is free, so the move to D2 can post it. There the link
  // D2, I2 is turned into D1, I3, which is now taken: the post fails with a key violation, and the
  // master must stay on D2, or the unposted link would lose its deal.
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I3"));
  EXPECT_EQ(cur("INVESTOR.DB", "Investor"), "Cy Investor") << "the lookup follows the new link value";
  ASSERT_TRUE(dm->setCurrent("DEALS.DB", {"D2"}));
  EXPECT_EQ(stored("DEA-INV.DB", {"D1", "I3"}, 1).toString(), "I3");
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Deal Index", "D1"));
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I3"));
  EXPECT_FALSE(dm->setCurrent("DEALS.DB", {"D3"}));
  EXPECT_EQ(error(), err::KeyViolation);
  EXPECT_EQ(cur("DEALS.DB", "Deal Index"), "D2");
  EXPECT_TRUE(dm->isDirty("DEA-INV.DB")) << "the changes are kept";
}

TEST_F(DataModelTest, AMoveToAKeyThatCannotBeOneIsRefusedBeforeAnythingIsPosted) {
  // The first key has 17 characters for a field of 15; the second has two values where DEALS.DB
  // has one key field. Both can be judged without looking for a record, hence before the pending
  // detail is posted.
  const struct {
    const char* what;
    Key key;
  } cases[] = {
      {"longer than the field", {"D1234567890123456"}},
      {"more values than the key has fields", {"D2", "D3"}},
  };
  dm->window("DEALS.DB", {}, Direction::Forward, 3);  // the deals read, as a frame does
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I3"));
    EXPECT_FALSE(dm->setCurrent("DEALS.DB", c.key));
    EXPECT_EQ(error(), err::BadValue);
    EXPECT_TRUE(dm->isDirty("DEA-INV.DB")) << "the change is kept, not posted";
    EXPECT_EQ(stored("DEA-INV.DB", {"D1", "I3"}, 1).toString(), "(none)");
    EXPECT_EQ(cur("DEALS.DB", "Deal Index"), "D1");
    // Puts the link back to I1, so the next case starts from the same state.
    dm->cancel("DEA-INV.DB");
  }
}

// --- insert -------------------------------------------------------------------------

TEST_F(DataModelTest, ANewDetailRecordTakesTheMasterKey) {
  ASSERT_TRUE(dm->setCurrent("DEALS.DB", {"D3"}));
  // D3 has no links, so the Deal Index of the new record can come just from the master's current
  // key, not from a neighbouring link.
  ASSERT_TRUE(dm->insert("DEA-INV.DB"));
  EXPECT_TRUE(dm->isInserting("DEA-INV.DB"));
  EXPECT_EQ(cur("DEA-INV.DB", "Deal Index"), "D3");
  EXPECT_EQ(cur("DEA-INV.DB", "Investor Index"), "(blank)");
  // A new record is not blank, even though part of its key is still unassigned. Blank means
  // standing on no record at all.
  EXPECT_FALSE(dm->current("DEA-INV.DB").blank());
  // Unlike a change to a stored record, which a window shows at once, a new record joins the
  // window after its post.
  EXPECT_EQ(rows(), "") << "not stored yet";
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I1"));
  EXPECT_EQ(cur("INVESTOR.DB", "Investor"), "Ann Investor");
  ASSERT_TRUE(dm->post("DEA-INV.DB"));
  EXPECT_FALSE(dm->isInserting("DEA-INV.DB"));
  EXPECT_EQ(rows(), "I1:Ann Investor");
  EXPECT_EQ(dm->current("DEA-INV.DB").key, (Key{"D3", "I1"}));
  EXPECT_TRUE(bob.session.store().lock("DEA-INV.DB", {"D3", "I1"}).ok()) << "a post releases the lock";
}

TEST_F(DataModelTest, ADuplicateNewRecordIsAKeyViolationThatKeepsIt) {
  ASSERT_TRUE(dm->insert("DEA-INV.DB"));
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I2"));
  // D1, I2 is already stored. The failed post leaves the new record open with its values, so
  // another key can be written and the post tried again, as happens below with I3.
  EXPECT_FALSE(dm->post("DEA-INV.DB"));
  EXPECT_EQ(error(), err::KeyViolation);
  EXPECT_TRUE(dm->isInserting("DEA-INV.DB"));
  EXPECT_EQ(cur("DEA-INV.DB", "Investor Index"), "I2");
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I3"));
  EXPECT_TRUE(dm->post("DEA-INV.DB"));
}

TEST_F(DataModelTest, CancelOfANewRecordGoesBackToTheRecordBefore) {
  ASSERT_TRUE(dm->setCurrent("DEA-INV.DB", {"D1", "I2"}));
  ASSERT_TRUE(dm->insert("DEA-INV.DB"));
  dm->cancel("DEA-INV.DB");
  EXPECT_FALSE(dm->isInserting("DEA-INV.DB"));
  EXPECT_EQ(dm->current("DEA-INV.DB").key, (Key{"D1", "I2"}));
  EXPECT_EQ(rows(), "I1:Ann Investor I2:Bob Investor I9:-");
}

TEST_F(DataModelTest, InsertIsRefusedForALookupAndWithoutAMaster) {
  EXPECT_FALSE(dm->insert("INVESTOR.DB"));
  EXPECT_EQ(error(), err::BadValue);
  std::string all = "DEALS.DB";
  // With both tables emptied, a newly opened model has no current deal. A new link would have no
  // deal key to take and is refused, while a new deal depends on nothing.
  ASSERT_TRUE(ann.session.store().empty("DEA-INV.DB").ok());
  ASSERT_TRUE(ann.session.store().empty(all).ok());
  auto fresh = open(ann);
  EXPECT_TRUE(fresh->current("DEALS.DB").blank());
  EXPECT_FALSE(fresh->insert("DEA-INV.DB"));
  EXPECT_EQ(error(), err::NoRecord);
  EXPECT_TRUE(fresh->insert("DEALS.DB")) << "a master needs none";
}

// --- lookups --------------------------------------------------------------------------

TEST_F(DataModelTest, DmPutOnTheLookupEditsTheInvestorOfTheCurrentLink) {
  ASSERT_TRUE(dm->dmPut("INVESTOR.DB", "Investor", "Ann Renamed"));
  EXPECT_TRUE(dm->isDirty("INVESTOR.DB"));
  EXPECT_EQ(bob.session.store().lock("INVESTOR.DB", {"I1"}).error.code, err::RecordLocked);
  // The unposted name reaches the window through lookupOf, which gives the edited buffer for a
  // link that names I1.
  EXPECT_EQ(rows(), "I1:Ann Renamed I2:Bob Investor I9:-");
  ASSERT_TRUE(dm->post("INVESTOR.DB"));
  EXPECT_EQ(stored("INVESTOR.DB", {"I1"}, 1).toString(), "Ann Renamed");
}

TEST_F(DataModelTest, WritingToABlankLookupMakesTheRecordItsLinkNames) {
  ASSERT_TRUE(dm->setCurrent("DEA-INV.DB", {"D1", "I9"}));
  ASSERT_TRUE(dm->current("INVESTOR.DB").blank());
  // No investor I9 exists, so this write starts a new record instead of an edit and fills its key
  // from the link.
  ASSERT_TRUE(dm->dmPut("INVESTOR.DB", "Investor", "Ida Investor"));
  EXPECT_TRUE(dm->isInserting("INVESTOR.DB"));
  EXPECT_TRUE(dm->isDirty("INVESTOR.DB"));
  EXPECT_EQ(cur("INVESTOR.DB", "Investor Index"), "I9");
  ASSERT_TRUE(dm->post("INVESTOR.DB"));
  EXPECT_EQ(stored("INVESTOR.DB", {"I9"}, 1).toString(), "Ida Investor");
  EXPECT_EQ(rows(), "I1:Ann Investor I2:Bob Investor I9:Ida Investor");
}

// A new link record, then its investor: the order in which a new detail's
// keys are written (the link's field first, then the investor's key).
TEST_F(DataModelTest, ANewLinkAndANewInvestorAreWrittenThroughTheLink) {
  ASSERT_TRUE(dm->insert("DEA-INV.DB"));
  // At this point the link is D1 with no investor, so the new investor has no key either. Once the
  // link is given I4, the investor's key follows, and writing I4 to it again changes nothing.
  ASSERT_TRUE(dm->dmPut("INVESTOR.DB", "Investor", "Nia Investor")) << "written before the link has a key";
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I4"));
  EXPECT_EQ(cur("INVESTOR.DB", "Investor Index"), "I4") << "the new investor follows the link";
  ASSERT_TRUE(dm->dmPut("INVESTOR.DB", "Investor Index", "I4"));
  // Posting the link must not drop the investor still being entered, which is posted by its own
  // call after it. The link may be stored before the record it names.
  ASSERT_TRUE(dm->post("DEA-INV.DB"));
  ASSERT_TRUE(dm->post("INVESTOR.DB"));
  EXPECT_EQ(stored("INVESTOR.DB", {"I4"}, 1).toString(), "Nia Investor");
  EXPECT_EQ(rows(), "I1:Ann Investor I2:Bob Investor I4:Nia Investor I9:-");
}

TEST_F(DataModelTest, CancelOfANewLookupRecordLeavesItBlank) {
  ASSERT_TRUE(dm->setCurrent("DEA-INV.DB", {"D1", "I9"}));
  ASSERT_TRUE(dm->dmPut("INVESTOR.DB", "Investor", "Ida Investor"));
  dm->cancel("INVESTOR.DB");
  EXPECT_FALSE(dm->isInserting("INVESTOR.DB"));
  EXPECT_TRUE(dm->current("INVESTOR.DB").blank());
  EXPECT_EQ(stored("INVESTOR.DB", {"I9"}, 1).toString(), "(none)");
}

TEST_F(DataModelTest, MovingTheDetailPostsTheLookupFirst) {
  ASSERT_TRUE(dm->dmPut("INVESTOR.DB", "Investor", "Ann Renamed"));
  // The investor hangs below the link as the link does below the deal: leaving I1 posts the
  // changes made to Ann before the lookup turns to Bob.
  ASSERT_TRUE(dm->setCurrent("DEA-INV.DB", {"D1", "I2"}));
  EXPECT_EQ(stored("INVESTOR.DB", {"I1"}, 1).toString(), "Ann Renamed");
  EXPECT_EQ(cur("INVESTOR.DB", "Investor"), "Bob Investor");
}

// --- remove ------------------------------------------------------------------------------

TEST_F(DataModelTest, RemoveDeletesTheCurrentRecordAndTheNextBecomesCurrent) {
  ASSERT_TRUE(dm->remove("DEA-INV.DB"));
  EXPECT_EQ(rows(), "I2:Bob Investor I9:-");
  EXPECT_EQ(cur("DEA-INV.DB", "Investor Index"), "I2");
  EXPECT_EQ(cur("INVESTOR.DB", "Investor"), "Bob Investor");
  // A lookup record cannot be removed through the model, just as a new one cannot be started there
  // with insert.
  EXPECT_FALSE(dm->remove("INVESTOR.DB"));
}

TEST_F(DataModelTest, RemoveOfARecordAnotherUserHoldsFails) {
  ASSERT_TRUE(bob.session.store().lock("DEA-INV.DB", {"D1", "I1"}).ok());
  EXPECT_FALSE(dm->remove("DEA-INV.DB"));
  EXPECT_EQ(error(), err::RecordLocked);
  EXPECT_EQ(rows(), "I1:Ann Investor I2:Bob Investor I9:-");
}

// --- locks -------------------------------------------------------------------------------

TEST_F(DataModelTest, LockCurrentHoldsTheRecordUntilUnlockOrAMove) {
  ASSERT_TRUE(dm->lockCurrent("DEA-INV.DB"));
  Store& bobs = bob.session.store();
  EXPECT_EQ(bobs.lock("DEA-INV.DB", {"D1", "I1"}).error.code, err::RecordLocked);
  // The post changes the key from D1, I1 to D1, I5. A lock taken with lockCurrent outlasts the
  // post, unlike the one dmPut takes for itself, and must cover the new key while the old one
  // becomes free.
  ASSERT_TRUE(dm->dmPut("DEA-INV.DB", "Investor Index", "I5"));
  ASSERT_TRUE(dm->post("DEA-INV.DB"));
  EXPECT_EQ(bobs.lock("DEA-INV.DB", {"D1", "I5"}).error.code, err::RecordLocked) << "the lock moved with the key";
  EXPECT_TRUE(bobs.lock("DEA-INV.DB", {"D1", "I1"}).ok());
  ASSERT_TRUE(dm->unlockCurrent("DEA-INV.DB"));
  // One unlock gave up the hold completely; a second finds nothing to release.
  EXPECT_FALSE(dm->unlockCurrent("DEA-INV.DB"));
  EXPECT_EQ(error(), err::NotLocked);
  ASSERT_TRUE(dm->lockCurrent("DEALS.DB"));
  ASSERT_TRUE(dm->setCurrent("DEALS.DB", {"D2"}));
  EXPECT_TRUE(bobs.lock("DEALS.DB", {"D1"}).ok()) << "moving away released it";
}

TEST_F(DataModelTest, AClosedDataModelHoldsNoLock) {
  ASSERT_TRUE(dm->dmPut("DEALS.DB", "Dealname", "Unposted"));
  ASSERT_TRUE(dm->lockCurrent("DEA-INV.DB"));
  // Destroying the model must release both kinds of lock, the one an unposted change holds on the
  // deal and the explicit one on the link. Ann's session itself stays open.
  dm.reset();
  EXPECT_TRUE(bob.session.store().lock("DEALS.DB", {"D1"}).ok());
  EXPECT_TRUE(bob.session.store().lock("DEA-INV.DB", {"D1", "I1"}).ok());
}

// --- cursors attached to a form's table frames --------------------------------------------

host::FormSpec dealsForm() {
  using host::ObjectClass;
  auto root = std::make_shared<Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 14610, 9030});
  auto& page = root->add(ObjectClass::Page, "#PAGE2", {0, 0, 14610, 9030});
  auto& deals = page.add(ObjectClass::TableFrame, "DEALS", {105, 421, 4290, 2714});
  deals.bind("DEALS.DB");
  deals.add(ObjectClass::Record, "#RECORD5", {0, 75, 4154, 585})
      .add(ObjectClass::Field, "Dealname", {105, 0, 3855, 405})
      .bind("DEALS.DB", "Dealname");
  auto& list = page.add(ObjectClass::TableFrame, "LIST_TABLE", {270, 391, 5775, 5279});
  list.bind("DEA-INV.DB");
  auto& rec8 = list.add(ObjectClass::Record, "#RECORD8", {0, 75, 5594, 690});
  // These fields show INVESTOR.DB inside a frame bound to DEA-INV.DB. The tests need that
  // difference to tell whether a cursor takes its table from the field or from the frame around
  // it.
  rec8.add(ObjectClass::Field, "Investor_Index", {105, 0, 1845, 525}).bind("INVESTOR.DB", "Investor Index");
  rec8.add(ObjectClass::Field, "Investor", {2190, 0, 2730, 525}).bind("INVESTOR.DB", "Investor");
  // Bound to no table and outside both frames, for the attach that must fail.
  page.add(ObjectClass::Field, "LOOSE", {0, 0, 100, 100});
  host::FormSpec spec;
  spec.root = root;
  spec.title = "Deals";
  spec.dataModel = dealsSpec();
  return spec;
}

class FrameCursorTest : public hosttest::HostFixture {
 protected:
  FrameCursorTest() {
    // The tables come first because opening the form needs them for its data model.
    makeDeals(session.store());
    registerForm(":WORK:DEALS", [](Session&) { return dealsForm(); });
    form = openForm(":WORK:DEALS");
  }
  host::Form form;
};

TEST_F(FrameCursorTest, ACursorAttachedToTheDetailFrameStandsOnItsCurrentRecordWithinTheLink) {
  DataModel* dm = dataModelOf(ui("LIST_TABLE"));
  ASSERT_TRUE(dm);
  ASSERT_TRUE(dm->setCurrent("DEA-INV.DB", {"D1", "I2"}));
  TCursor tc;
  // Attaching takes over the table, the current record and the range of the frame. From then on
  // the cursor moves by itself: home goes to I1, the start of D1's range, and nextRecord ends
  // after I9 without running into D2.
  ASSERT_TRUE(tc.attach(ui("LIST_TABLE")));
  EXPECT_EQ(tc.tableName(), "DEA-INV.DB");
  EXPECT_EQ(tc.key(), (Key{"D1", "I2"}));
  ASSERT_TRUE(tc.home());
  std::string seen = tc.get("Investor Index").toString();
  while (tc.nextRecord()) seen += " " + tc.get("Investor Index").toString();
  EXPECT_EQ(seen, "I1 I2 I9") << "only the current deal's links";
  ASSERT_TRUE(dm->setCurrent("DEALS.DB", {"D2"}));
  // Attached again after the master moved, so that the cursor has D2's range, in which I1 does not
  // exist.
  ASSERT_TRUE(tc.attach(ui("LIST_TABLE")));
  EXPECT_FALSE(tc.locate("Investor Index", "I1")) << "I1 is a link of D1 only";
  EXPECT_EQ(session.errorCode(), err::NotFound);
}

TEST_F(FrameCursorTest, AFieldInsideTheFrameGivesTheFramesTableNotItsOwn) {
  TCursor tc;
  ASSERT_TRUE(tc.attach(ui("Investor")));
  EXPECT_EQ(tc.tableName(), "DEA-INV.DB");
  TCursor deals;
  ASSERT_TRUE(deals.attach(ui("Dealname")));
  EXPECT_EQ(deals.tableName(), "DEALS.DB");
  EXPECT_FALSE(deals.isEmpty());
}

TEST_F(FrameCursorTest, ANewRecordThroughTheFramesCursorTakesTheLinkValues) {
  DataModel* dm = dataModelOf(ui("LIST_TABLE"));
  ASSERT_TRUE(dm->setCurrent("DEALS.DB", {"D3"}));
  TCursor tc;
  ASSERT_TRUE(tc.attach(ui("LIST_TABLE")));
  EXPECT_TRUE(tc.isBlank());
  // Empty is judged by the range, not by the table. The insert below must therefore get D3 from
  // the link, as no record in the range could supply it.
  EXPECT_TRUE(tc.isEmpty()) << "D3 has no links, though the table has";
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.insertRecord());
  EXPECT_EQ(tc.get("Deal Index").toString(), "D3");
  ASSERT_TRUE(tc.set("Investor Index", "I3"));
  ASSERT_TRUE(tc.endEdit());
  // The model's window finds the record that the cursor wrote, so the frame would show it as the
  // one link of D3.
  EXPECT_EQ(dm->window("DEA-INV.DB", {}, Direction::Forward, 7).size(), 1u);
}

TEST_F(FrameCursorTest, AttachFailsForObjectsThatShowNoTableAndEndsTheHandlerForNoObject) {
  TCursor tc;
  EXPECT_FALSE(tc.attach(ui("LOOSE")));
  EXPECT_EQ(session.errorCode(), err::TableNotFound);
  // With no object at all the call does not return false but throws, so code after it in a handler
  // would not run. The cursor stays unassigned.
  EXPECT_THROW(tc.attach(UIObject()), HandlerEnd);  // as every use of a handle attached to nothing
  EXPECT_FALSE(tc.isAssigned());
}

TEST_F(FrameCursorTest, ResyncMovesTheFrameToTheCursorsRecord) {
  TCursor tc;
  ASSERT_TRUE(tc.attach(ui("LIST_TABLE")));
  ASSERT_TRUE(tc.locate("Investor Index", "I9"));
  // The opposite of attach: locate moved just the cursor, and resync takes the frame's current
  // record to where the cursor stands, here D1, I9.
  ASSERT_TRUE(ui("LIST_TABLE").resync(tc)) << session.pendingError().text;
  EXPECT_EQ(dataModelOf(ui("LIST_TABLE"))->current("DEA-INV.DB").key, (Key{"D1", "I9"}));
}

}  // namespace
