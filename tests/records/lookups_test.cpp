// smartLookupAdd, uniqueLookupAdd and smartLookupDelete: cross-reference
// links added through a lookup dialog and deleted after a question.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/support/library_fixture.h"

namespace {

using libtest::LibraryFixture;
using libtest::User;

// Each test scripts the dialog's reply or the desktop's answer, makes one of the three library
// calls, and then compares the result, the boxes shown and the rows left in the link table. All of
// them start from the state SetUp builds: two deals, one link from kDeal to INVONE000000003, and a
// form in edit mode standing on kDeal. Counts such as 1 or 2 in the tests include that first link.
// The parameter sets and the xref cursor are shared by the calls within a test, so what one call
// leaves in them is seen by the next.
const char* const kDeal = "ACME00HOL000001";

class LookupTest : public LibraryFixture {
 protected:
  // The default null pointer lets TEST_F construct the fixture without arguments; a derived
  // fixture passes its own faults. The engine is fixed to sqlite because refuseDeletes works
  // directly on the database file.
  explicit LookupTest(const testsupport::Faults* faults = nullptr) : LibraryFixture("sqlite", faults) {}

  // The records are stored before the form opens, so moveToRecord has a deal to stand on. The log
  // is cleared last: tests compare the whole list of boxes, and anything shown during the setup
  // would make them fail.
  void SetUp() override {
    addDeal(kDeal, "Acme Holdings");
    addDeal("ZENITH000000002", "Zenith");
    addLink(kDeal, "INVONE000000003", "Lead");
    form = openDealForm(*user);
    self = moveToRecord(form, "DEALS", "Dealname", {host::Value(kDeal)});
    configureDetailAdd(*user, self);
    ASSERT_TRUE(xref.open(user->session, "DEA-INV.DB"));
    user->clearLog();
  }

  // Takes the user, caller and cursor as arguments so that a test can act as a second user or hand
  // in a cursor that is not open. The received and sending sets are still the fixture's own,
  // whoever calls.
  bool smartAdd(User& u, host::UIObject& caller, host::TCursor& tc) {
    return u.utils()->smartLookupAdd(caller, ":WORK:LOOKUP", tc, "DEALS.DB", "Deal Index", "Investor Index",
                                    received, sending);
  }
  bool smartAdd() { return smartAdd(*user, self, xref); }

  // The counter cursor is an argument because one test passes an unassigned one to show that the
  // cursor configured earlier stays in use. Unlike smartAdd, the call also names the field
  // "Investor Type", which takes the reply's title.
  bool uniqueAdd(const host::TCursor& nextID) {
    return user->utils()->uniqueLookupAdd(self, ":WORK:LOOKUP", xref, "DEALS.DB", "Deal Index", "Investor Index",
                                         "Investor Type", nextID, received, sending);
  }

  // The result says whether the delete was confirmed, not whether the link is gone: a link that is
  // missing, locked or refused by the engine still gives true. Tests must therefore check hasLink
  // and the boxes as well.
  bool remove(host::UIObject& caller) {
    return user->utils()->smartLookupDelete(caller, "Deal Index", "Investor Index", xref, "DEA-INV.DB",
                                           "Investor One", "Acme Holdings");
  }
  // standOnLink: the caller is the link record (deal, investor) in the
  // detail table frame.
  host::UIObject standOnLink(const std::string& investor) {
    return moveToRecord(form, "LIST_TABLE", "Investor_Index", {host::Value(kDeal), host::Value(investor)});
  }

  // Makes every delete of a link record fail in the engine.
  void refuseDeletes() {
    // A separate connection installs the trigger. It is not a temporary one, so it becomes part of
    // the database file, acts on the library's own connection too, and stays after this connection
    // closes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() + "/tables.db").c_str(), &db), SQLITE_OK);
    // Waits up to five seconds if the library's connection holds the file, instead of failing at
    // once with a busy error.
    sqlite3_busy_timeout(db, 5000);
    // EXPECT rather than ASSERT: a failure here must not return early and leave the connection
    // open.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_delete BEFORE DELETE ON \"DEA-INV.DB\" "
                           "BEGIN SELECT RAISE(ABORT, 'delete refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  host::Form form;
  host::UIObject self;
  // The caller's cursor on the link table. Most calls work through it, and tests check that it is
  // out of edit mode afterwards, since an edit left open would carry over into the next call.
  host::TCursor xref;
  utils::parameters sending;
  utils::parameters received;
};

// --- smartLookupAdd ---------------------------------------------------------

TEST_F(LookupTest, AnAcceptedPickLinksTheCurrentMaster) {
  lookupDialog->accept("BAYCO0000000005", "Bay Co");
  sending.set("Filter", "investors");

  EXPECT_TRUE(smartAdd());
  EXPECT_TRUE(hasLink(kDeal, "BAYCO0000000005"));
  EXPECT_TRUE(user->shownBoxes().empty());
  EXPECT_FALSE(xref.isEdit());
  // The sending set went as the caller filled it, and no title was set.
  ASSERT_EQ(lookupDialog->sent.size(), 1u);
  EXPECT_EQ(lookupDialog->sent[0], sending);
  EXPECT_EQ(lookupDialog->titles, std::vector<std::string>{"Dialog"});
  // Only the deal form is still open, so the lookup dialog was closed by the time the call
  // returned.
  EXPECT_EQ(user->session.enumFormNames(), std::vector<std::string>{"Deals"});
  // The new link is not left locked: another user can lock it.
  User& other = second();
  host::TCursor theirs;
  ASSERT_TRUE(theirs.open(other.session, "DEA-INV.DB"));
  ASSERT_TRUE(theirs.qlocate(host::Value(kDeal), host::Value("BAYCO0000000005")));
  EXPECT_TRUE(theirs.edit());
  EXPECT_TRUE(theirs.lockRecord());
}

TEST_F(LookupTest, AnAddOutsideEditModeWarnsAndOpensNoDialog) {
  // The form was in edit mode after SetUp; ending the edit is the only thing that differs from an
  // add that succeeds.
  ASSERT_TRUE(form.endEdit());
  lookupDialog->accept("BAYCO0000000005", "Bay Co");

  EXPECT_FALSE(smartAdd());
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Info:Warning|You must be in Edit Mode to add a record."});
  EXPECT_EQ(lookupDialog->opened, 0);
  EXPECT_EQ(countRecords("DEA-INV.DB"), 1);
}

TEST_F(LookupTest, RepliesThatDoNotAcceptAddNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> reply;
  };
  const Case cases[] = {
      {"no action", {{"Title", "BAYCO0000000005"}, {"Selection", "Bay Co"}}},
      {"cancel", {{"Action", "Cancel"}, {"Title", "BAYCO0000000005"}, {"Selection", "Bay Co"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is filled by hand, since accept() would supply the accepting action. Clearing it
    // first keeps a pair from the previous case out of this one.
    lookupDialog->reply.clear();
    for (const auto& [k, v] : c.reply) lookupDialog->reply.set(k, v);
    EXPECT_FALSE(smartAdd());
    EXPECT_FALSE(hasLink(kDeal, "BAYCO0000000005"));
  }
  // An "Accept" left in the caller's set by an earlier exchange does not
  // count for this one.
  received.set("Action", "Accept");
  lookupDialog->reply.clear();
  lookupDialog->reply.set("Title", "BAYCO0000000005");
  lookupDialog->reply.set("Selection", "Bay Co");
  EXPECT_FALSE(smartAdd());
  EXPECT_FALSE(hasLink(kDeal, "BAYCO0000000005"));
  EXPECT_TRUE(user->shownBoxes().empty());
}

TEST_F(LookupTest, AMissingLookupFormIsReported) {
  EXPECT_FALSE(user->utils()->smartLookupAdd(self, ":WORK:NOSUCH", xref, "DEALS.DB", "Deal Index",
                                            "Investor Index", received, sending));
  EXPECT_EQ(user->shownBoxes(),
            std::vector<std::string>{"Info:Application Error|Form :WORK:NOSUCH not found in working directory!"});
}

// The unopened cursor fails only when the edit starts, which is after the dialog, so an accepted
// reply is needed to get that far. The box still names DEA-INV.DB: the name comes from the
// library's configuration, not from the cursor.
TEST_F(LookupTest, ACursorThatCannotEditIsAnEditError) {
  host::TCursor notOpen;
  lookupDialog->accept("BAYCO0000000005", "Bay Co");

  EXPECT_FALSE(smartAdd(*user, self, notOpen));
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Stop:Edit Error|Could not edit table DEA-INV.DB"});
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Stop);
}

TEST_F(LookupTest, TheMessagesNameTheCrossReferenceTableAsLastConfiguredWhenShown) {
  host::TCursor notOpen;
  lookupDialog->accept("BAYCO0000000005", "Bay Co");
  // While the dialog is up, the form configures the library again.
  lookupDialog->whileOpen = [this] {
    user->utils()->initLib(self, "INVESTOR.DB", "", "Investor Index", "OTHER-XREF.DB", "Investor Index", "",
                           user->nextID, "Add Investor", true, ":WORK:ADDDLG");
  };

  EXPECT_FALSE(smartAdd(*user, self, notOpen));
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Stop:Edit Error|Could not edit table OTHER-XREF.DB"});
}

TEST_F(LookupTest, ACursorHoldingAChangeItCannotPostIsAnInsertErrorAndKeepsItsEdit) {
  // The caller's cursor holds a change that clashes with another link: the
  // insert must post it first, and so must the end of the edit.
  addLink(kDeal, "BAYCO0000000005");
  // The cursor stands on the INVONE link and changes its investor to BAYCO, a pair that addLink
  // has just stored. Posting it would give two records the same key, so it fails each time it is
  // tried.
  ASSERT_TRUE(xref.qlocate(host::Value(kDeal), host::Value("INVONE000000003")));
  ASSERT_TRUE(xref.edit());
  ASSERT_TRUE(xref.set("Investor Index", host::Value("BAYCO0000000005")));
  lookupDialog->accept("ZENITH000000009", "Zenith");

  EXPECT_FALSE(smartAdd());
  EXPECT_EQ(user->shownBoxes(), (std::vector<std::string>{"Info:Insert Error|Insert on Xref table failed.",
                                                      "Stop:EndeditError|DEA-INV.DB edit could not be ended"}));
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Info);
  EXPECT_EQ(user->desktop.boxes[1].kind, host::BoxKind::Stop);
  EXPECT_FALSE(hasLink(kDeal, "ZENITH000000009"));
  EXPECT_EQ(countRecords("DEA-INV.DB"), 2);
}

TEST_F(LookupTest, AMasterKeyThatCannotBeReadLinksNothing) {
  struct Case {
    const char* masterTable;
    const char* masterIndex;
  };
  const Case cases[] = {
      {"NOSUCH.DB", "Deal Index"},          // not a table of the form's data model
      {"INVESTOR.DB", "Investor Index"},    // a table with no current record: no key
  };
  // One scripted reply serves both cases, because it stays in place until it is replaced.
  lookupDialog->accept("BAYCO0000000005", "Bay Co");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masterTable);
    user->clearLog();
    EXPECT_FALSE(user->utils()->smartLookupAdd(self, ":WORK:LOOKUP", xref, c.masterTable, c.masterIndex,
                                              "Investor Index", received, sending));
    ASSERT_EQ(user->desktop.boxes.size(), 1u);
    EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
    EXPECT_FALSE(xref.isEdit());
  }
  EXPECT_EQ(countRecords("DEA-INV.DB"), 1);
}

// INVONE000000003 is the link stored by SetUp. The box uses the reply's selection, "Investor One",
// rather than the key.
TEST_F(LookupTest, PickingAnInvestorAlreadyLinkedIsAKeyViolation) {
  lookupDialog->accept("INVONE000000003", "Investor One");

  EXPECT_FALSE(smartAdd());
  EXPECT_EQ(user->shownBoxes(),
            std::vector<std::string>{"Info:Key violation|Investor One is already assigned to this Deal."});
  EXPECT_EQ(countRecords("DEA-INV.DB"), 1);
  EXPECT_FALSE(xref.isEdit());
  // The discarded record leaves the cursor fit for the next link.
  lookupDialog->accept("BAYCO0000000005", "Bay Co");
  user->clearLog();
  EXPECT_TRUE(smartAdd());
  EXPECT_EQ(countRecords("DEA-INV.DB"), 2);
}

// The engine under the tables fails when told to.
class LookupFaults : public libtest::HoldsFaults, public LookupTest {
 protected:
  // Bases are constructed in the order they are listed and destroyed in reverse. HoldsFaults must
  // stay first, so that the faults exist before LookupTest gets their address and outlive
  // everything that uses them.
  LookupFaults() : LookupTest(&faults) {}
};

TEST_F(LookupFaults, AnUnlockAfterThePostThatFailsIsShownAndTheLinkStaysPosted) {
  lookupDialog->accept("BAYCO0000000005", "Bay Co");
  faults.failNext("unlock", {host::err::StorageFailure, "the engine refused the unlock"});

  // False does not mean here that nothing was added: the post came before the failing unlock, so
  // the link is stored.
  EXPECT_FALSE(smartAdd());
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0], (host::Box{host::BoxKind::Error, "Error", "the engine refused the unlock"}));
  EXPECT_TRUE(hasLink(kDeal, "BAYCO0000000005"));
  EXPECT_FALSE(xref.isEdit());  // ending the edit let the lock go
}

TEST_F(LookupTest, TwoUsersLinkingTheSamePairTheSecondGetsAKeyViolation) {
  User& other = second();
  host::Form theirForm = openDealForm(other);
  host::UIObject theirSelf = moveToRecord(theirForm, "DEALS", "Dealname", {host::Value(kDeal)});
  host::TCursor theirXref;
  ASSERT_TRUE(theirXref.open(other.session, "DEA-INV.DB"));
  lookupDialog->accept("BAYCO0000000005", "Bay Co");

  EXPECT_TRUE(smartAdd());
  EXPECT_FALSE(smartAdd(other, theirSelf, theirXref));

  EXPECT_TRUE(user->shownBoxes().empty());
  EXPECT_EQ(other.shownBoxes(), std::vector<std::string>{"Info:Key violation|Bay Co is already assigned to this Deal."});
  EXPECT_EQ(countRecords("DEA-INV.DB"), 2);
}

// --- uniqueLookupAdd --------------------------------------------------------

TEST_F(LookupTest, AUniqueAddLinksANewKeyBuiltFromTheSelection) {
  // The counter stands at 41, so 42 is drawn. "Acme" is filled to six characters, "Holdings" is
  // cut to three and the number is filled to six: Acme00 + Hol + 000042.
  lookupDialog->accept("Co-investor", "Acme Holdings");

  EXPECT_TRUE(uniqueAdd(user->nextID));

  host::Row row;
  bool found = false;
  ASSERT_TRUE(user->session.store().get("DEA-INV.DB", {host::Value(kDeal), host::Value("Acme00Hol000042")}, row,
                                        found).ok());
  ASSERT_TRUE(found) << "the key is written as generated, letters in their case";
  EXPECT_EQ(row[2].toString(), "Co-investor");
  // The title arrived as "Co-investor", which is now in the record; the set comes back with the
  // selection in its place.
  EXPECT_EQ(received.at("Title"), "Acme Holdings");
  EXPECT_EQ(user->counter(), 42);
  EXPECT_TRUE(user->shownBoxes().empty());
}

TEST_F(LookupTest, AUniqueAddOutsideEditModeStillAttachesTheCounter) {
  // A user whose library has no counter cursor yet.
  User& other = second();
  host::Form theirForm = openDealForm(other);
  host::UIObject theirSelf = moveToRecord(theirForm, "DEALS", "Dealname", {host::Value(kDeal)});
  ASSERT_TRUE(theirForm.endEdit());
  // Guards the premise: with a cursor already attached, the last check on tcNextID would prove
  // nothing.
  ASSERT_FALSE(other.utils()->state.tcNextID.isAssigned());

  EXPECT_FALSE(other.utils()->uniqueLookupAdd(theirSelf, ":WORK:LOOKUP", xref, "DEALS.DB", "Deal Index",
                                             "Investor Index", "Investor Type", other.nextID, received, sending));
  EXPECT_EQ(other.shownBoxes(), std::vector<std::string>{"Info:Warning|You must be in Edit Mode to add a record."});
  EXPECT_TRUE(other.utils()->state.tcNextID.isAssigned());
  EXPECT_EQ(lookupDialog->opened, 0);
}

TEST_F(LookupTest, AUniqueAddWithoutANumberDiscardsTheNewRecord) {
  User& other = second();
  // The other user keeps the counter record locked for the whole call, so every attempt to draw a
  // number fails and the counter stays at 41.
  ASSERT_TRUE(other.nextID.edit());
  ASSERT_TRUE(other.nextID.lockRecord());
  lookupDialog->accept("Co-investor", "Acme Holdings");

  EXPECT_FALSE(uniqueAdd(host::TCursor()));  // not assigned: the earlier cursor stays
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Stop:Warning|Could not establish record lock on nextID Table"});
  EXPECT_EQ(countRecords("DEA-INV.DB"), 1);
  EXPECT_FALSE(xref.isEdit());
  EXPECT_EQ(user->counter(), 41);
}

TEST_F(LookupTest, AUniqueAddOfAKeyAlreadyLinkedNamesTheSelection) {
  // This is the key the call is about to build, since the next number after 41 is 42.
  addLink(kDeal, "Acme00Hol000042");
  lookupDialog->accept("Co-investor", "Acme Holdings");

  EXPECT_FALSE(uniqueAdd(user->nextID));
  EXPECT_EQ(user->shownBoxes(),
            std::vector<std::string>{"Info:Key violation|Acme Holdings is already assigned to this Deal."});
  EXPECT_EQ(countRecords("DEA-INV.DB"), 2);
  EXPECT_EQ(user->counter(), 42);  // the number is used up
}

// --- smartLookupDelete ------------------------------------------------------

TEST_F(LookupTest, AConfirmedDeleteRemovesTheCurrentLink) {
  host::UIObject caller = standOnLink("INVONE000000003");
  user->clearLog();
  user->desktop.answer("Yes");

  EXPECT_TRUE(remove(caller));
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0],
            (host::Box{host::BoxKind::Question, "Delete Investor One",
                       "Delete Investor One for Acme Holdings only: are you sure?"}));
  EXPECT_FALSE(hasLink(kDeal, "INVONE000000003"));
  EXPECT_FALSE(xref.isEdit());
}

TEST_F(LookupTest, ADeleteNotConfirmedChangesNothing) {
  host::UIObject caller = standOnLink("INVONE000000003");
  user->desktop.answer("No");

  EXPECT_FALSE(remove(caller));
  EXPECT_TRUE(hasLink(kDeal, "INVONE000000003"));
}

TEST_F(LookupTest, ADeleteOutsideEditModeAsksNothing) {
  host::UIObject caller = standOnLink("INVONE000000003");
  // The edit ends only after the caller stands on the link, so the missing edit mode is the one
  // reason for the refusal. The single warning in the log shows that no question was asked.
  ASSERT_TRUE(form.endEdit());
  user->clearLog();

  EXPECT_FALSE(remove(caller));
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Info:Warning|You must be in Edit Mode to delete a record"});
  EXPECT_TRUE(hasLink(kDeal, "INVONE000000003"));
}

TEST_F(LookupTest, ADeleteThatFindsNoLinkIsAQLocateErrorButConfirmed) {
  // Zenith has no links: its detail rows are blank.
  host::UIObject caller = moveToRecord(form, "DEALS", "Dealname", {host::Value("ZENITH000000002")});
  user->clearLog();

  EXPECT_TRUE(remove(caller));
  ASSERT_EQ(user->desktop.boxes.size(), 2u);
  // Index 0 is the question; the error follows it, because the link is looked for only after the
  // answer.
  EXPECT_EQ(user->shownBoxes()[1], "Stop:QLocate Error|Could not qlocate XRef record in tcXRefTable tcursor");
  EXPECT_TRUE(hasLink(kDeal, "INVONE000000003"));
}

TEST_F(LookupTest, ALinkLockedByAnotherUserIsNotDeleted) {
  host::UIObject caller = standOnLink("INVONE000000003");
  User& other = second();
  host::TCursor theirs;
  ASSERT_TRUE(theirs.open(other.session, "DEA-INV.DB"));
  ASSERT_TRUE(theirs.qlocate(host::Value(kDeal), host::Value("INVONE000000003")));
  ASSERT_TRUE(theirs.edit());
  // The lock is taken before the delete and held throughout, by a session other than the one that
  // deletes.
  ASSERT_TRUE(theirs.lockRecord());
  user->clearLog();

  EXPECT_TRUE(remove(caller));
  EXPECT_EQ(user->shownBoxes().back(),
            "Stop:Lock Error|This tcXRefTable record is locked and cannot currently be deleted in DEA-INV.DB");
  EXPECT_TRUE(hasLink(kDeal, "INVONE000000003"));
  EXPECT_FALSE(xref.isEdit());
}

TEST_F(LookupTest, ADeleteTheEngineRefusesIsADeleteError) {
  host::UIObject caller = standOnLink("INVONE000000003");
  // Installed after the caller is in place, so that only the delete itself meets the trigger. The
  // link is found and locked as usual, and the failure comes from the engine.
  refuseDeletes();
  user->clearLog();

  EXPECT_TRUE(remove(caller));
  EXPECT_EQ(user->shownBoxes().back(), "Stop:Delete Error|Delete failed on tcXRefTable DEA-INV.DB");
  EXPECT_TRUE(hasLink(kDeal, "INVONE000000003"));
  EXPECT_FALSE(xref.isEdit());
}

}  // namespace
