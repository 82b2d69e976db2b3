// Table cursors with a real session on a real database: every operation,
// its failure and the pending error it leaves, the edit state machine, and
// locks between two users (two sessions of one process).
#include <gtest/gtest.h>

#include <functional>

#include "host/ui/desktop.h"
#include "host/ui/session.h"
#include "host/data/table.h"
#include "tests/support/engines.h"
#include "tests/support/host_fixture.h"

using namespace host;

namespace {

using hosttest::User;  // a desktop of its own and a session on the shared host

// Gives each test a new database with three small tables and two users on one host. Ann's session
// creates and fills the tables; bob's serves as the other user, who competes for locks or looks at
// what was really stored.
class CursorTest : public ::testing::Test {
 protected:
  CursorTest() {
    // The database location is set before the first use of a session's store, which is where the
    // tables are then created.
    host.setDatabase(dir.path());
    Store& s = ann.session.store();
    EXPECT_TRUE(s.create({"DEALS.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}, {"Amount", FieldType::Number}}, 1, {"Dealname"}}).ok());
    // Both fields form the key, so changing either one re-keys the record, and a pair that is
    // already stored is a key violation. Several tests below use this to make a post fail.
    EXPECT_TRUE(s.create({"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {"Investor Index"}}).ok());
    EXPECT_TRUE(s.create({"NEXTID.DB", {{"Next ID", FieldType::Number}}, 1, {}}).ok());
    for (auto [k, n] : {std::pair{"D1", "Alpha"}, {"D2", "Beta"}, {"D3", "Gamma"}})
      EXPECT_TRUE(s.insert("DEALS.DB", {k, n, 10.0}).ok());
    for (auto [d, i] : {std::pair{"D1", "I1"}, {"D1", "I2"}, {"D2", "I1"}}) EXPECT_TRUE(s.insert("DEA-INV.DB", {d, i}).ok());
    // The counter starts at 41, so the first number drawn from it is 42.
    EXPECT_TRUE(s.insert("NEXTID.DB", {41}).ok());
  }

  TCursor open(User& u, std::string_view table) {
    TCursor tc;
    // A failed open is reported but does not stop the test, and the cursor is returned all the
    // same.
    EXPECT_TRUE(tc.open(u.session, table)) << u.session.pendingError().text;
    return tc;
  }
  // walk: the first field of every record from here to the end.
  static std::string walk(TCursor& tc) {
    // Starts with the current record, so a cursor just opened yields the whole table. The loop
    // ends on a failed nextRecord, which leaves err::NoRecord pending on the cursor's session and
    // the cursor on the last record.
    std::string s = tc.get("Deal Index").toString();
    while (tc.nextRecord()) s += " " + tc.get("Deal Index").toString();
    return s;
  }
  // stored: a field of a record as the database holds it now.
  Value stored(const std::string& table, const Key& key, const std::string& field) {
    // Reads through a new cursor of bob's, so changes ann has made but not posted do not show. The
    // key must have one or two values, matching the two forms of qlocate used here.
    TCursor tc = open(bob, table);
    EXPECT_TRUE(key.size() == 1 ? tc.qlocate(key[0]) : tc.qlocate(key[0], key[1]));
    return tc.get(field);
  }
  // Ann's pending error only; a failure on one of bob's cursors is read from bob.session.
  int error() const { return ann.session.errorCode(); }

  // Members are destroyed in reverse order: the users go first, then the host, and the directory
  // with the database last. Moving dir below them would delete the files while sessions still
  // exist.
  testsupport::TempDir dir;
  Host host;
  User ann{host};
  User bob{host};
};

// --- open, assignment, copies ------------------------------------------------

TEST_F(CursorTest, OpenStandsOnTheFirstRecordOfTheTableWhateverTheCase) {
  TCursor tc;
  EXPECT_FALSE(tc.isAssigned());
  ASSERT_TRUE(tc.open(ann.session, "deals.db"));
  EXPECT_TRUE(tc.isAssigned());
  EXPECT_EQ(tc.tableName(), "DEALS.DB");
  EXPECT_EQ(tc.key(), (Key{"D1"}));
  EXPECT_EQ(tc.session(), &ann.session);
  EXPECT_FALSE(tc.isEdit());
}

TEST_F(CursorTest, OpenOfAnUnknownTableFailsAndKeepsWhatTheCursorWas) {
  TCursor tc = open(ann, "DEALS.DB");
  // Reopening an assigned cursor on an unknown table must not close it first: it still names
  // DEALS.DB afterwards.
  EXPECT_FALSE(tc.open(ann.session, "NOPE.DB"));
  EXPECT_EQ(error(), err::TableNotFound);
  EXPECT_NE(ann.session.pendingError().text.find("NOPE.DB"), std::string::npos);
  EXPECT_EQ(tc.tableName(), "DEALS.DB");
  TCursor never;
  // A name holding a quote and a statement must be looked up as a plain, unknown name. That
  // DEALS.DB still opens below shows that the statement did not run.
  EXPECT_FALSE(never.open(ann.session, "x\"; DROP TABLE \"DEALS.DB\"; --"));
  EXPECT_FALSE(never.isAssigned());
  EXPECT_TRUE(open(ann, "DEALS.DB").isAssigned());
}

struct CursorOp {
  const char* name;
  std::function<bool(TCursor&)> run;
};

// Operations that report failure by returning false. For isEmpty that false means the question
// could not be answered, not that there are records. Reading a field is left out because get has
// no such result and throws instead.
const CursorOp kEveryOperation[] = {
    {"edit", [](TCursor& c) { return c.edit(); }},
    {"endEdit", [](TCursor& c) { return c.endEdit(); }},
    {"lockRecord", [](TCursor& c) { return c.lockRecord(); }},
    {"unlockRecord", [](TCursor& c) { return c.unlockRecord(); }},
    {"insertRecord", [](TCursor& c) { return c.insertRecord(); }},
    {"postRecord", [](TCursor& c) { return c.postRecord(); }},
    {"deleteRecord", [](TCursor& c) { return c.deleteRecord(); }},
    {"qlocate", [](TCursor& c) { return c.qlocate("D1"); }},
    {"qlocate of two", [](TCursor& c) { return c.qlocate("D1", "I1"); }},
    {"locate", [](TCursor& c) { return c.locate("Dealname", "Alpha"); }},
    {"isEmpty", [](TCursor& c) { return c.isEmpty(); }},
    {"empty", [](TCursor& c) { return c.empty(); }},
    {"home", [](TCursor& c) { return c.home(); }},
    {"end", [](TCursor& c) { return c.end(); }},
    {"nextRecord", [](TCursor& c) { return c.nextRecord(); }},
    {"priorRecord", [](TCursor& c) { return c.priorRecord(); }},
    {"attach to it", [](TCursor& c) { return TCursor().attach(c); }},
};

// refusesWithItsOwnError: every operation on `make()`'s cursor fails and
// leaves err::NotAttached pending in place of an older error.
void refusesWithItsOwnError(Session& session, const std::function<TCursor()>& make) {
  for (const CursorOp& op : kEveryOperation) {
    SCOPED_TRACE(op.name);
    // Each operation gets a new cursor, so what one of them does cannot affect the next.
    TCursor tc = make();
    // With a different error already pending, the check below passes only if the operation
    // replaced it with its own.
    session.fail(Error{err::KeyViolation, "an older failure"});
    EXPECT_FALSE(op.run(tc));
    EXPECT_EQ(session.errorCode(), err::NotAttached);
  }
}

TEST_F(CursorTest, AClosedCursorRefusesEverythingWithAnErrorOfItsOwn) {
  refusesWithItsOwnError(ann.session, [this] {
    TCursor tc = open(ann, "DEA-INV.DB");
    EXPECT_TRUE(tc.close());
    return tc;
  });
}

TEST_F(CursorTest, ACursorNeverOpenedLeavesItsErrorsOnTheSessionWhoseCodeRuns) {
  // A cursor that was never opened has no session to report to, so its errors go to the running
  // one. The Boundary makes that bob's session and has to stay in scope during the calls.
  Boundary running(bob.session);  // as in one of bob's handlers
  refusesWithItsOwnError(bob.session, [] { return TCursor(); });
  TCursor tc;
  // get returns a value and cannot answer false, so without a table it ends the handler by
  // throwing.
  EXPECT_THROW(tc.get("Deal Index"), HandlerEnd);
}

TEST_F(CursorTest, CopiesNameOneCursorAndAttachMakesAnIndependentOne) {
  TCursor tc = open(ann, "DEALS.DB");
  // Copying shares one cursor, so a move or reopening through either name shows in both. attach
  // takes over the table and current record once and then moves on its own.
  TCursor copy = tc;
  TCursor twin;
  ASSERT_TRUE(twin.attach(tc));
  ASSERT_TRUE(tc.nextRecord());
  EXPECT_EQ(copy.key(), (Key{"D2"}));
  EXPECT_EQ(twin.key(), (Key{"D1"}));
  ASSERT_TRUE(twin.attach(tc));
  EXPECT_EQ(twin.key(), (Key{"D2"})) << "attach stands at the other's record";
  ASSERT_TRUE(copy.open(ann.session, "DEA-INV.DB"));
  EXPECT_EQ(tc.tableName(), "DEA-INV.DB") << "a copy reopened is the same cursor reopened";
  EXPECT_EQ(twin.tableName(), "DEALS.DB");
}

TEST_F(CursorTest, ClosePostsTheChangesReleasesTheLocksAndUnassigns) {
  TCursor tc = open(ann, "DEALS.DB");
  TCursor copy = tc;
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.set("Dealname", "Closed"));
  ASSERT_TRUE(tc.close());
  EXPECT_FALSE(tc.isAssigned());
  EXPECT_FALSE(copy.isAssigned()) << "the copy named the same cursor";
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, "Dealname").toString(), "Closed");
  // Bob can lock D1 only if close let go of the lock that ann's change had taken.
  EXPECT_TRUE(open(bob, "DEALS.DB").lockRecord());
}

TEST_F(CursorTest, CloseRefusesWhileItsChangesCannotBePosted) {
  TCursor tc = open(ann, "DEA-INV.DB");
  ASSERT_TRUE(tc.edit());
  // The cursor stands on D1/I1, and D1/I2 is already stored. The write to the field is accepted;
  // the duplicate comes to light when close tries to post it.
  ASSERT_TRUE(tc.set("Investor Index", "I2"));
  EXPECT_FALSE(tc.close());
  EXPECT_EQ(error(), err::KeyViolation);
  EXPECT_TRUE(tc.isAssigned());
  EXPECT_EQ(tc.get("Investor Index").toString(), "I2");
}

// --- moves ----------------------------------------------------------------------

TEST_F(CursorTest, MovesWalkTheRecordsInKeyOrder) {
  TCursor tc = open(ann, "DEALS.DB");
  EXPECT_EQ(walk(tc), "D1 D2 D3");
  // This is the error left by walk's final step. The failed move keeps the cursor on D3, which is
  // why priorRecord then reaches D2.
  EXPECT_EQ(error(), err::NoRecord) << "nextRecord at the last record fails";
  EXPECT_EQ(tc.key(), (Key{"D3"}));
  ASSERT_TRUE(tc.priorRecord());
  EXPECT_EQ(tc.key(), (Key{"D2"}));
  ASSERT_TRUE(tc.home());
  EXPECT_FALSE(tc.priorRecord());
  EXPECT_EQ(tc.key(), (Key{"D1"}));
  ASSERT_TRUE(tc.end());
  EXPECT_EQ(tc.key(), (Key{"D3"}));
}

TEST_F(CursorTest, AMoveStepsOverRecordsOtherUsersRemovedOrAdded) {
  TCursor tc = open(ann, "DEALS.DB");
  Store& bobs = bob.session.store();
  // The cursor stands on D1 when bob removes it. The next move must go by key order from D1, not
  // by the record's presence: D2 is gone too, and D25 sorts between D2 and D3 as text.
  ASSERT_TRUE(bobs.remove("DEALS.DB", {"D1"}).ok());
  ASSERT_TRUE(bobs.remove("DEALS.DB", {"D2"}).ok());
  ASSERT_TRUE(bobs.insert("DEALS.DB", {"D25", "New", 1.0}).ok());
  ASSERT_TRUE(tc.nextRecord());
  EXPECT_EQ(tc.key(), (Key{"D25"}));
}

TEST_F(CursorTest, AnEmptyTableLeavesTheCursorBlank) {
  TCursor tc = open(ann, "DEA-INV.DB");
  ASSERT_TRUE(tc.empty());
  EXPECT_TRUE(tc.isEmpty());
  EXPECT_TRUE(tc.isBlank());
  // home succeeds on an empty table although there is no record to stand on, while nextRecord
  // fails. Reading a field then gives an unassigned value and does not throw.
  EXPECT_TRUE(tc.home());
  EXPECT_FALSE(tc.nextRecord());
  EXPECT_FALSE(tc.get("Deal Index").isAssigned());
  EXPECT_TRUE(tc.key().empty());
}

// --- qlocate / locate ------------------------------------------------------------

TEST_F(CursorTest, QlocateFindsARecordByItsLeadingKeyFields) {
  TCursor tc = open(ann, "DEA-INV.DB");
  ASSERT_TRUE(tc.qlocate("D2", "I1"));
  EXPECT_EQ(tc.key(), (Key{"D2", "I1"}));
  // One value for a two-field key matches its leading field: D1 fits D1/I1 and D1/I2, and the
  // first in key order is taken.
  ASSERT_TRUE(tc.qlocate("D1"));
  EXPECT_EQ(tc.key(), (Key{"D1", "I1"})) << "the first of that key value";
  EXPECT_FALSE(tc.qlocate("D2", "I2"));
  EXPECT_EQ(error(), err::NotFound);
  EXPECT_EQ(tc.key(), (Key{"D1", "I1"})) << "a failed qlocate stays put";
  TCursor deals = open(ann, "DEALS.DB");
  // More values than the table has key fields is a bad call, reported as err::BadValue, and not a
  // search that found nothing.
  EXPECT_FALSE(deals.qlocate("D1", "I1"));
  EXPECT_EQ(error(), err::BadValue) << "one key field only";
}

TEST_F(CursorTest, LocateFindsTheFirstRecordWithTheValue) {
  TCursor tc = open(ann, "DEA-INV.DB");
  // The field name matches in any case. I1 is stored under both D1 and D2, and the record first in
  // key order wins.
  ASSERT_TRUE(tc.locate("investor index", "I1"));
  EXPECT_EQ(tc.key(), (Key{"D1", "I1"}));
  TCursor deals = open(ann, "DEALS.DB");
  ASSERT_TRUE(deals.locate("Dealname", "Gamma"));
  EXPECT_EQ(deals.key(), (Key{"D3"}));
  EXPECT_FALSE(deals.locate("Dealname", "Delta"));
  EXPECT_EQ(error(), err::NotFound);
  EXPECT_EQ(deals.key(), (Key{"D3"}));
}

TEST_F(CursorTest, AFieldTheTableDoesNotHaveEndsTheHandler) {
  TCursor tc = open(ann, "DEALS.DB");
  // Edit mode is switched on so that set fails for the unknown field and not with err::NotEditing.
  tc.edit();
  // An unknown field name throws HandlerEnd from each of the three, where a value that is merely
  // not found makes locate return false.
  for (auto op : std::vector<std::function<void()>>{[&] { tc.get("Nope"); }, [&] { tc.set("Nope", "x"); },
                                                     [&] { tc.locate("Nope", "x"); }}) {
    try {
      op();
      ADD_FAILURE() << "no error";
    } catch (const HandlerEnd& e) {
      EXPECT_EQ(e.error.code, err::FieldNotFound);
      EXPECT_NE(e.error.text.find("Nope"), std::string::npos);
    }
  }
}

// --- fields ------------------------------------------------------------------------

TEST_F(CursorTest, FieldsAreReadByLiteralNameOrByANameHeldInAString) {
  TCursor tc = open(ann, "DEALS.DB");
  std::string fieldName = "DEALNAME";
  EXPECT_EQ(tc.get("Dealname").toString(), "Alpha");
  EXPECT_EQ(tc.get(fieldName).toString(), "Alpha");
  EXPECT_EQ(tc.get("Amount").toNumber(), 10.0);
}

TEST_F(CursorTest, AFieldWriteNeedsEditModeAndAValueThatFits) {
  TCursor tc = open(ann, "DEALS.DB");
  EXPECT_FALSE(tc.set("Dealname", "X"));
  EXPECT_EQ(error(), err::NotEditing);
  ASSERT_TRUE(tc.edit());
  // Neither value fits its field: "lots" is no number, and the text for Deal Index has 20
  // characters where 15 are allowed. A refused write leaves the old value in place.
  EXPECT_FALSE(tc.set("Amount", "lots"));
  EXPECT_EQ(error(), err::BadValue);
  EXPECT_FALSE(tc.set("Deal Index", "MUCH TOO LONG FOR IT"));
  EXPECT_EQ(tc.get("Amount").toNumber(), 10.0);
  // Text that reads as a number is converted on writing, so the field then holds the number 12.5.
  ASSERT_TRUE(tc.set("Amount", "12.5"));
  EXPECT_EQ(tc.get("Amount").toNumber(), 12.5);
}

// --- edit, post, end of edit ---------------------------------------------------------

TEST_F(CursorTest, EndEditPostsTheChangesAndReleasesTheLocks) {
  TCursor tc = open(ann, "DEALS.DB");
  ASSERT_TRUE(tc.edit());
  EXPECT_TRUE(tc.isEdit());
  ASSERT_TRUE(tc.set("Dealname", "Alpha Two"));
  // Bob opens his cursor before ann's change is posted. He sees the new name later because a
  // successful lock reads the record again.
  TCursor bobs = open(bob, "DEALS.DB");
  EXPECT_FALSE(bobs.lockRecord()) << "a changed record is locked";
  EXPECT_EQ(bob.session.errorCode(), err::RecordLocked);
  ASSERT_TRUE(tc.endEdit());
  EXPECT_FALSE(tc.isEdit());
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, "Dealname").toString(), "Alpha Two");
  EXPECT_TRUE(bobs.lockRecord());
  EXPECT_EQ(bobs.get("Dealname").toString(), "Alpha Two") << "a lock reads the record afresh";
}

TEST_F(CursorTest, AChangeStartsFromTheRecordAsItIsNowNotAsItWasRead) {
  // Both cursors read an Amount of 10 before bob changes it to 99. Ann's first write to a field
  // must take up the current record; otherwise her post would put the 10 back.
  TCursor tc = open(ann, "DEALS.DB");
  TCursor bobs = open(bob, "DEALS.DB");
  ASSERT_TRUE(bobs.edit());
  ASSERT_TRUE(bobs.set("Amount", 99));
  ASSERT_TRUE(bobs.endEdit());
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.set("Dealname", "Renamed"));
  ASSERT_TRUE(tc.endEdit());
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, "Amount").toNumber(), 99.0) << "bob's change is not lost";
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, "Dealname").toString(), "Renamed");
}

TEST_F(CursorTest, AChangeToARecordAnotherUserHoldsIsRefused) {
  TCursor bobs = open(bob, "DEALS.DB");
  ASSERT_TRUE(bobs.lockRecord());
  TCursor tc = open(ann, "DEALS.DB");
  // edit succeeds although bob holds the record, since it takes no lock. The lock is tried at the
  // first field write, and that is refused without changing the value ann sees.
  ASSERT_TRUE(tc.edit());
  EXPECT_FALSE(tc.set("Dealname", "Mine"));
  EXPECT_EQ(error(), err::RecordLocked);
  EXPECT_EQ(tc.get("Dealname").toString(), "Alpha");
  EXPECT_FALSE(tc.deleteRecord());
  EXPECT_EQ(error(), err::RecordLocked);
  ASSERT_TRUE(bobs.unlockRecord());
  // Once bob has let go, the same write works without reopening the cursor or entering edit mode
  // again.
  EXPECT_TRUE(tc.set("Dealname", "Mine"));
}

TEST_F(CursorTest, PostRecordWritesAndKeepsTheRecordLocked) {
  TCursor tc = open(ann, "DEALS.DB");
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.set("Amount", 20));
  // Unlike endEdit, postRecord stores the change but keeps both the lock and edit mode. Letting
  // others in takes a separate unlockRecord.
  ASSERT_TRUE(tc.postRecord());
  EXPECT_EQ(stored("DEALS.DB", {"D1"}, "Amount").toNumber(), 20.0);
  TCursor bobs = open(bob, "DEALS.DB");
  EXPECT_FALSE(bobs.lockRecord());
  ASSERT_TRUE(tc.unlockRecord());
  EXPECT_TRUE(bobs.lockRecord());
  EXPECT_TRUE(tc.isEdit()) << "unlockRecord does not end edit mode";
}

TEST_F(CursorTest, PostRecordOutsideEditModeFails) {
  TCursor tc = open(ann, "DEALS.DB");
  EXPECT_FALSE(tc.postRecord());
  EXPECT_EQ(error(), err::NotEditing);
  EXPECT_FALSE(tc.insertRecord());
  EXPECT_EQ(error(), err::NotEditing);
  EXPECT_FALSE(tc.deleteRecord());
  EXPECT_EQ(error(), err::NotEditing);
}

TEST_F(CursorTest, AMovePostsTheChangesFirstAndAFailedPostRefusesIt) {
  TCursor tc = open(ann, "DEA-INV.DB");
  ASSERT_TRUE(tc.edit());
  // The move posts this first, turning D1/I1 into D1/I0. The next record after the new key is
  // D1/I2.
  ASSERT_TRUE(tc.set("Investor Index", "I0"));
  ASSERT_TRUE(tc.nextRecord());
  EXPECT_EQ(tc.key(), (Key{"D1", "I2"}));
  EXPECT_EQ(stored("DEA-INV.DB", {"D1", "I0"}, "Investor Index").toString(), "I0");
  // Edit mode has outlived the move. D1/I0 is now taken, so the next move fails at its post.
  ASSERT_TRUE(tc.set("Investor Index", "I0"));
  EXPECT_FALSE(tc.nextRecord());
  EXPECT_EQ(error(), err::KeyViolation);
  // key() gives the key the record is stored under, while get shows the unposted value, so the two
  // differ until a post succeeds.
  EXPECT_EQ(tc.key(), (Key{"D1", "I2"}));
  EXPECT_EQ(tc.get("Investor Index").toString(), "I0") << "the change is kept";
}

// --- insert, key violation, delete -----------------------------------------------------

TEST_F(CursorTest, InsertRecordMakesANewBlankRecordThatPostStores) {
  TCursor tc = open(ann, "DEA-INV.DB");
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.insertRecord());
  // A new record counts as a record even though its fields have no value yet; isBlank is for a
  // cursor without one.
  EXPECT_FALSE(tc.isBlank());
  EXPECT_FALSE(tc.get("Deal Index").isAssigned());
  std::string detailField = "Investor Index";
  ASSERT_TRUE(tc.set("Deal Index", "D3"));
  ASSERT_TRUE(tc.set(detailField, "I7"));
  ASSERT_TRUE(tc.postRecord());
  EXPECT_EQ(tc.key(), (Key{"D3", "I7"}));
  TCursor bobs = open(bob, "DEA-INV.DB");
  ASSERT_TRUE(bobs.qlocate("D3", "I7"));
  EXPECT_FALSE(bobs.lockRecord()) << "the new record stays locked after its post";
  ASSERT_TRUE(tc.unlockRecord());
  EXPECT_TRUE(bobs.lockRecord());
}

TEST_F(CursorTest, AKeyViolationKeepsTheChangesAndALaterPostCanSucceed) {
  TCursor tc = open(ann, "DEA-INV.DB");
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.insertRecord());
  ASSERT_TRUE(tc.set("Deal Index", "D1"));
  // D1/I2 is already stored, so the post must fail. The new record stays in the cursor with its
  // values, and changing one field to I3 is enough to post it.
  ASSERT_TRUE(tc.set("Investor Index", "I2"));
  EXPECT_FALSE(tc.postRecord());
  EXPECT_EQ(error(), err::KeyViolation);
  EXPECT_EQ(tc.get("Investor Index").toString(), "I2");
  EXPECT_FALSE(tc.endEdit()) << "endEdit posts, and fails the same way";
  // An endEdit that cannot post leaves edit mode on, so a caller must check its result before
  // assuming that the change is stored.
  EXPECT_TRUE(tc.isEdit());
  ASSERT_TRUE(tc.set("Investor Index", "I3"));
  ASSERT_TRUE(tc.postRecord());
  EXPECT_EQ(stored("DEA-INV.DB", {"D1", "I3"}, "Deal Index").toString(), "D1");
}

TEST_F(CursorTest, APostWithABlankKeyFieldFails) {
  TCursor tc = open(ann, "DEA-INV.DB");
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.insertRecord());
  ASSERT_TRUE(tc.set("Deal Index", "D9"));
  // Investor Index was left unset. It is part of the key, so the post is refused with
  // err::BadValue.
  EXPECT_FALSE(tc.postRecord());
  EXPECT_EQ(error(), err::BadValue);
}

TEST_F(CursorTest, DeleteRecordOfANewRecordDiscardsItAndGoesBack) {
  TCursor tc = open(ann, "DEA-INV.DB");
  // Moves to D1/I2 first, so that going back to the record before the insert can be told from
  // going to the start of the table.
  ASSERT_TRUE(tc.nextRecord());
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.insertRecord());
  ASSERT_TRUE(tc.set("Deal Index", "D1"));
  ASSERT_TRUE(tc.deleteRecord());
  EXPECT_EQ(tc.key(), (Key{"D1", "I2"}));
  // The walk starts at D1/I2 and meets D2/I1 after it. A stored leftover of the new record would
  // show as one more entry.
  EXPECT_EQ(walk(tc), "D1 D2") << "nothing was stored";
}

TEST_F(CursorTest, DeleteRecordRemovesItAndStandsOnTheNext) {
  TCursor tc = open(ann, "DEALS.DB");
  ASSERT_TRUE(tc.nextRecord());
  ASSERT_TRUE(tc.edit());
  // Starting on D2, the deletes stand on D3, then on D1 because nothing follows D3, then on
  // nothing. Edit mode lasts throughout, so the final failure is err::NoRecord.
  ASSERT_TRUE(tc.deleteRecord());
  EXPECT_EQ(tc.key(), (Key{"D3"}));
  ASSERT_TRUE(tc.deleteRecord());
  EXPECT_EQ(tc.key(), (Key{"D1"})) << "after the last: the one before";
  ASSERT_TRUE(tc.deleteRecord());
  EXPECT_TRUE(tc.isBlank());
  EXPECT_FALSE(tc.deleteRecord());
  EXPECT_EQ(error(), err::NoRecord);
}

// --- locks ------------------------------------------------------------------------

TEST_F(CursorTest, LockRecordIsRefusedWhileAnotherUserHoldsTheRecord) {
  TCursor tc = open(ann, "DEALS.DB");
  TCursor bobs = open(bob, "DEALS.DB");
  ASSERT_TRUE(tc.lockRecord());
  ASSERT_TRUE(tc.lockRecord()) << "again: it holds it already";
  EXPECT_FALSE(bobs.lockRecord());
  EXPECT_EQ(bob.session.errorCode(), err::RecordLocked);
  ASSERT_TRUE(bobs.nextRecord());
  EXPECT_TRUE(bobs.lockRecord()) << "another record";
  // One unlock is enough after two locks by the same cursor: its locks are not counted, and a
  // second unlock fails with err::NotLocked.
  ASSERT_TRUE(tc.unlockRecord());
  EXPECT_FALSE(tc.unlockRecord());
  EXPECT_EQ(error(), err::NotLocked);
  ASSERT_TRUE(bobs.home());
  EXPECT_TRUE(bobs.lockRecord());
}

TEST_F(CursorTest, TwoCursorsOfOneUserShareTheUsersLock) {
  TCursor tc = open(ann, "DEALS.DB");
  TCursor twin = open(ann, "DEALS.DB");
  ASSERT_TRUE(tc.lockRecord());
  ASSERT_TRUE(twin.lockRecord());
  // The record is freed for other users when the last of ann's cursors holding it lets go, not at
  // the first unlock.
  ASSERT_TRUE(tc.unlockRecord());
  TCursor bobs = open(bob, "DEALS.DB");
  EXPECT_FALSE(bobs.lockRecord()) << "the twin still holds it";
  ASSERT_TRUE(twin.unlockRecord());
  EXPECT_TRUE(bobs.lockRecord());
}

TEST_F(CursorTest, ACursorThatGoesAwayReleasesItsLocks) {
  {
    // The inner block ends the cursor's life without close or unlockRecord; its destruction alone
    // must free the record.
    TCursor tc = open(ann, "DEALS.DB");
    ASSERT_TRUE(tc.lockRecord());
  }
  TCursor bobs = open(bob, "DEALS.DB");
  EXPECT_TRUE(bobs.lockRecord());
}

// The counter protocol: edit, lock (retrying), add one, post, unlock, end
// the edit. Two users taking turns never draw the same number, even though
// the counter's own value is the table's key.
TEST_F(CursorTest, TwoUsersDrawingFromACounterNeverDrawTheSameNumber) {
  // Adds one to the counter under a lock and returns the new number, or 0 after five refused
  // locks. The value is read after locking because the lock brings the record up to date; reading
  // it earlier could give a number already drawn.
  auto draw = [&](TCursor& tc) -> double {
    EXPECT_TRUE(tc.edit());
    int tries = 0;
    // A retry is needed even without a rival holding the lock. After a draws 42, b still stands on
    // 41; its first lock fails and moves it to 42, and the second succeeds, so b draws 43.
    while (!tc.lockRecord())
      if (++tries == 5) return 0;
    double n = tc.get("Next ID").toNumber() + 1;
    EXPECT_TRUE(tc.set("Next ID", n));
    EXPECT_TRUE(tc.postRecord());
    EXPECT_TRUE(tc.unlockRecord());
    EXPECT_TRUE(tc.endEdit());
    return n;
  };
  // Both cursors are opened before the first draw, so each has to catch up with the other's
  // re-keyed record.
  TCursor a = open(ann, "NEXTID.DB");
  TCursor b = open(bob, "NEXTID.DB");
  std::vector<double> drawn;
  for (int i = 0; i < 3; ++i) {
    drawn.push_back(draw(a));
    drawn.push_back(draw(b));
  }
  EXPECT_EQ(drawn, (std::vector<double>{42, 43, 44, 45, 46, 47}));
}

TEST_F(CursorTest, ALockOnARecordThatWasReKeyedFailsAndMovesToItsNewPlace) {
  TCursor a = open(ann, "NEXTID.DB");
  TCursor b = open(bob, "NEXTID.DB");
  ASSERT_TRUE(a.edit());
  ASSERT_TRUE(a.set("Next ID", 42));
  ASSERT_TRUE(a.endEdit());
  // The record b stood on is now stored as 42. The failed lock still moves b there, so that the
  // caller sees the new record before it locks and changes it.
  EXPECT_FALSE(b.lockRecord());
  EXPECT_EQ(bob.session.errorCode(), err::NoRecord);
  EXPECT_EQ(b.key(), (Key{42}));
  EXPECT_TRUE(b.lockRecord());
}

// --- empty ----------------------------------------------------------------------

TEST_F(CursorTest, EmptyIsRefusedWhileAnotherUserHoldsARecord) {
  TCursor bobs = open(bob, "DEA-INV.DB");
  ASSERT_TRUE(bobs.lockRecord());
  TCursor tc = open(ann, "DEA-INV.DB");
  // One record held by another user is enough to refuse the whole operation, and the table keeps
  // its records.
  EXPECT_FALSE(tc.empty());
  EXPECT_EQ(error(), err::RecordLocked);
  EXPECT_FALSE(tc.isEmpty());
  ASSERT_TRUE(bobs.unlockRecord());
  ASSERT_TRUE(tc.empty());
  EXPECT_TRUE(tc.isEmpty());
}

// --- try blocks --------------------------------------------------------------------

TEST_F(CursorTest, InsideATryBlockAFailureContinuesAtOnFailWithTheCursorIntact) {
  TCursor tc = open(ann, "DEA-INV.DB");
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.insertRecord());
  ASSERT_TRUE(tc.set("Deal Index", "D1"));
  ASSERT_TRUE(tc.set("Investor Index", "I1"));
  bool onFail = false;
  // The post fails on the stored D1/I1, and control passes to the second function. The error stays
  // pending afterwards, and the new record is still in edit, so I5 can be set and posted.
  ann.session.tryBlock([&] { tc.postRecord(); }, [&] { onFail = true; });
  EXPECT_TRUE(onFail);
  EXPECT_EQ(error(), err::KeyViolation);
  ASSERT_TRUE(tc.set("Investor Index", "I5"));
  EXPECT_TRUE(tc.postRecord());
}

}  // namespace
