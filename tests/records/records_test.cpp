// createKeys and its dialog exchange, initRecord, createRecords, smartOpen:
// new master and detail records from the add dialog's reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/data/datamodel.h"
#include "tests/support/library_fixture.h"

namespace {

using host::MouseShape;
using libtest::LibraryFixture;

// Fixture for the createKeys and dialogList tests: one stored deal, the Deals form open on it, and
// two parameter sets that belong to the test. Both sets start empty and keep their entries between
// calls inside one test, so a second call sees what the first left in `received`. The counter
// stands at 41 beforehand, which is why the first key drawn ends in 000042.
class CreateKeysTest : public LibraryFixture {
 protected:
  void SetUp() override {
    // This record is the baseline: tests move to it by its key, and DEALS.DB counts 1 until a new
    // record is posted.
    addDeal("ACME00HOL000001", "Acme Holdings");
    form = openDealForm(*user);
  }

  // standOnNewDeal: the user on a new blank deal, the library set for a
  // master add.
  host::UIObject standOnNewDeal() {
    host::UIObject self = newRecord(form, "DEALS", "Dealname");
    configureMasterAdd(*user, self);
    // Drops whatever opening and configuring logged, so that the boxes and mouse shapes a test
    // compares come from createKeys alone.
    user->clearLog();
    return self;
  }

  // Hands over the fixture's own sets, so a test can fill them before the call and look at them
  // after it.
  std::string createKeys(host::UIObject& self) { return user->utils()->createKeys(self, sending, received); }

  // get: a field of the current record of `table` in the form's data model.
  host::Value get(const std::string& table, const std::string& field) {
    // Stays unassigned when nothing could be read. Tests rely on that to show that no key was
    // written.
    host::Value v;
    host::DataModel* dm = host::dataModelOf(form.root());
    // A check that does not stop the function, since ASSERT_NE cannot be used where a value is
    // returned; hence the null test on the next line.
    EXPECT_NE(dm, nullptr);
    if (dm) dm->dmGet(table, field, v);
    return v;
  }

  host::Form form;
  utils::parameters sending;
  utils::parameters received;
};

// With the counter at 41, "Acme Holdings" gives "Acme", two zeros to fill six places, "Hol", then
// the number as 000042: 15 characters. The letter case differs by destination: the field gets
// upper case, while the return value and globalNewKey keep the case of the title.
TEST_F(CreateKeysTest, AMasterAddWritesTheKeyInUpperCaseAndReturnsItAsMade) {
  host::UIObject self = standOnNewDeal();
  addDialog->accept("Acme Holdings");

  EXPECT_EQ(createKeys(self), "Acme00Hol000042");

  EXPECT_EQ(get("DEALS.DB", "Deal Index").toString(), "ACME00HOL000042");
  EXPECT_EQ(user->utils()->state.globalNewKey.value(), "Acme00Hol000042");
  EXPECT_EQ(user->counter(), 42);
  // Exactly two changes: the wait shape goes up once and the arrow comes back before createKeys
  // returns.
  EXPECT_EQ(user->desktop.shapes, (std::vector<MouseShape>{MouseShape::Wait, MouseShape::Arrow}));
  EXPECT_TRUE(user->shownBoxes().empty());
  // The dialog went through its protocol once and was closed.
  EXPECT_EQ(addDialog->opened, 1);
  EXPECT_EQ(addDialog->titles, std::vector<std::string>{"Add Deal"});
  EXPECT_EQ(addDialog->returned, 1);
  EXPECT_EQ(user->session.enumFormNames(), std::vector<std::string>{"Deals"});
  // The new record is the form's to post; it is not stored yet.
  EXPECT_EQ(countRecords("DEALS.DB"), 1);
  host::DataModel* dm = host::dataModelOf(self);
  ASSERT_NE(dm, nullptr);
  // Posting through the form's data model shows that the key sits in a record still being edited,
  // and that the table accepts it: the count goes from 1 to 2 only now.
  EXPECT_TRUE(dm->post("DEALS.DB")) << user->session.pendingError().text;
  EXPECT_EQ(countRecords("DEALS.DB"), 2);
}

TEST_F(CreateKeysTest, LettersOutsideAsciiAreWrittenInTheirUpperCase) {
  // Upper case maps one character to one: the key keeps its 15 characters
  // and fits its field ("ß" has no single upper-case letter and stays).
  struct Case {
    const char* title;
    const char* made;
    const char* written;
  } cases[] = {
      {"Maison Noël", "MaisonNoë000042", "MAISONNOË000042"},
      {"Straße über", "Straßeübe000043", "STRAßEÜBE000043"},
  };
  // Both passes run on the same form and counter, so the second title draws 43.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    host::UIObject self = standOnNewDeal();
    addDialog->accept(c.title);
    EXPECT_EQ(createKeys(self), c.made);
    EXPECT_EQ(get("DEALS.DB", "Deal Index").toString(), c.written);
    host::DataModel* dm = host::dataModelOf(self);
    ASSERT_NE(dm, nullptr);
    // The post shows that the field takes the key by characters: "MAISONNOË000042" has 15 of them,
    // though more bytes in UTF-8.
    EXPECT_TRUE(dm->post("DEALS.DB")) << user->session.pendingError().text;
  }
}

// A detail add needs three records in place before the call: the deal the user stands on, an
// inserted link record in DEA-INV.DB, and a blank investor. createKeys then puts one new key into
// both the link and the investor record, while the link's Deal Index holds the key of the deal.
TEST_F(CreateKeysTest, ADetailAddWritesTheLinkRecordFirstThenTheDetailRecord) {
  ASSERT_TRUE(moveToRecord(form, "DEALS", "Dealname", {host::Value("ACME00HOL000001")}).isAssigned());
  host::DataModel* dm = host::dataModelOf(form.root());
  ASSERT_NE(dm, nullptr);
  ASSERT_TRUE(dm->insert("DEA-INV.DB")) << user->session.pendingError().text;
  host::UIObject self = newRecord(form, "INVESTORS", "Investor");
  configureDetailAdd(*user, self);
  addDialog->accept("Acme Holdings");

  // Each change of the data model: what the two key fields hold then.
  std::vector<std::string> seen;
  // The hook already there is kept and called from the new one, so whatever it does on a change
  // still happens during the test.
  auto previous = dm->changed;
  dm->changed = [&] {
    seen.push_back(get("DEA-INV.DB", "Investor Index").toString() + "/" +
                   get("INVESTOR.DB", "Investor Index").toString());
    if (previous) previous();
  };
  EXPECT_EQ(createKeys(self), "Acme00Hol000042");
  // Put back before the test body ends: the lambda refers to the locals `seen` and `previous`, and
  // the data model belongs to the form, which outlives them.
  dm->changed = previous;

  EXPECT_EQ(get("DEA-INV.DB", "Investor Index").toString(), "ACME00HOL000042");
  EXPECT_EQ(get("DEA-INV.DB", "Deal Index").toString(), "ACME00HOL000001");
  EXPECT_EQ(get("INVESTOR.DB", "Investor Index").toString(), "ACME00HOL000042");
  ASSERT_FALSE(seen.empty());
  // At the first change the link field is filled and the investor field still empty. Writing in
  // the other order would give "/ACME00HOL000042" here.
  EXPECT_EQ(seen.front(), "ACME00HOL000042/");
  EXPECT_EQ(addDialog->titles, std::vector<std::string>{"Add Investor"});
}

// A number is drawn for the exact action "Accept" together with a title that is not empty. The
// five replies each miss one of these, and the counter must stay at 41 through all of them.
TEST_F(CreateKeysTest, NoNumberIsDrawnUnlessTheDialogAcceptsATitle) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> reply;
  };
  const Case cases[] = {
      {"cancelled", {{"Action", "Cancel"}, {"Title", "Acme Holdings"}}},
      {"help", {{"Action", "Help"}, {"Title", "Acme Holdings"}}},
      {"accepted without a title", {{"Action", "Accept"}, {"Title", ""}}},
      {"no action at all", {{"Title", "Acme Holdings"}}},
      {"accept in another case", {{"Action", "accept"}, {"Title", "Acme Holdings"}}},
  };
  // One blank record serves all five cases, because none of them writes a key that would end its
  // being blank.
  host::UIObject self = standOnNewDeal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the fourth case, which sets no Action, would still carry the "Accept" of the
    // third.
    addDialog->reply.clear();
    for (const auto& [k, v] : c.reply) addDialog->reply.set(k, v);
    EXPECT_EQ(createKeys(self), "");
    EXPECT_EQ(user->counter(), 41);
    EXPECT_FALSE(get("DEALS.DB", "Deal Index").isAssigned());
  }
  // Shows that the dialog ran in each case, so the refusals come from the replies and not from an
  // earlier exit.
  EXPECT_EQ(addDialog->opened, 5);
}

// Four spaces are not an empty title, so the number is drawn (41 becomes 42) before it turns out
// that they yield no key. The number is not given back, and no message appears.
TEST_F(CreateKeysTest, ATitleOfSpacesUsesUpANumberAndWritesNothing) {
  host::UIObject self = standOnNewDeal();
  addDialog->accept("    ");

  EXPECT_EQ(createKeys(self), "");
  EXPECT_EQ(user->counter(), 42);
  EXPECT_FALSE(get("DEALS.DB", "Deal Index").isAssigned());
  EXPECT_TRUE(user->shownBoxes().empty());
}

// The blank check comes before everything else: no mouse shape changes, no dialog opens, and the
// caller's Title is not yet replaced by the configured one. The message goes to the status line,
// not to a box.
TEST_F(CreateKeysTest, NotOnABlankRecordItSaysNotBlankAndDoesNothingElse) {
  host::UIObject self = moveToRecord(form, "DEALS", "Dealname", {host::Value("ACME00HOL000001")});
  configureMasterAdd(*user, self);
  user->clearLog();
  addDialog->accept("Zenith");
  sending.set("Title", "mine");

  EXPECT_EQ(createKeys(self), "");
  EXPECT_EQ(user->desktop.statusLine, "Not Blank!");
  EXPECT_TRUE(user->desktop.shapes.empty());
  EXPECT_EQ(addDialog->opened, 0);
  EXPECT_EQ(sending.at("Title"), "mine");
  EXPECT_EQ(user->counter(), 41);
  EXPECT_EQ(get("DEALS.DB", "Deal Index").toString(), "ACME00HOL000001");
}

TEST_F(CreateKeysTest, TheDialogGetsTheConfiguredTitleAndTheCallersOtherEntries) {
  host::UIObject self = standOnNewDeal();
  sending.set("Title", "the caller's");
  sending.set("Text", "kept");
  received.set("Note", "kept too");
  // Cancel lets the whole exchange run without creating a record, so the two sets can be examined
  // by themselves.
  addDialog->reply.set("Action", "Cancel");
  addDialog->reply.set("Extra", "from the dialog");

  createKeys(self);

  ASSERT_EQ(addDialog->sent.size(), 1u);
  EXPECT_EQ(addDialog->sent[0].at("Title"), "Add Deal");
  EXPECT_EQ(addDialog->sent[0].at("Text"), "kept");
  // The configured title is written into the caller's own set, so the caller's earlier Title is
  // gone after the call.
  EXPECT_EQ(sending.at("Title"), "Add Deal");
  // The reply lands on top of the caller's set.
  EXPECT_EQ(received.at("Note"), "kept too");
  EXPECT_EQ(received.at("Action"), "Cancel");
  EXPECT_EQ(received.at("Extra"), "from the dialog");
}

// `received` still says Accept with a title, and the dialog answers with a Note alone. Were the
// old Action to count, a key would be made from "Stale Title". Unrelated entries such as Other
// survive the exchange.
TEST_F(CreateKeysTest, AReplyLeftFromAnEarlierExchangeCreatesNothing) {
  host::UIObject self = standOnNewDeal();
  received.set("Action", "Accept");
  received.set("Title", "Stale Title");
  received.set("Other", "kept");
  addDialog->reply.set("Note", "no action this time");

  EXPECT_EQ(createKeys(self), "");
  EXPECT_EQ(user->counter(), 41);
  EXPECT_FALSE(get("DEALS.DB", "Deal Index").isAssigned());
  EXPECT_EQ(received.at("Other"), "kept");
  EXPECT_EQ(received.at("Note"), "no action this time");
}

TEST_F(CreateKeysTest, WhenTheDialogCannotBeOpenedNothingIsCreated) {
  host::UIObject self = newRecord(form, "DEALS", "Dealname");
  // The empty strings leave out the type and link names, and false marks a master add; the form
  // name at the end is the one that cannot be opened.
  user->utils()->initLib(self, "DEALS.DB", "", "Deal Index", "", "", "", user->nextID, "Add Deal", false,
                        ":WORK:NOSUCH");
  user->clearLog();
  received.set("Action", "Accept");  // an earlier exchange's reply
  received.set("Title", "Acme Holdings");
  const utils::parameters before = received;

  EXPECT_EQ(createKeys(self), "");
  EXPECT_EQ(user->shownBoxes(),
            std::vector<std::string>{"Info:Application Error|Form :WORK:NOSUCH not found in working directory!"});
  // A failed open leaves `received` untouched, the old Accept and title included. createKeys must
  // therefore stop because of the failure itself and not go on to read the set.
  EXPECT_EQ(received, before);
  EXPECT_EQ(user->counter(), 41);
  EXPECT_FALSE(get("DEALS.DB", "Deal Index").isAssigned());
  EXPECT_EQ(user->desktop.shapes, (std::vector<MouseShape>{MouseShape::Wait, MouseShape::Arrow}));
}

// The return value is the library's last key, which initLib empties, and not proof that this call
// made one. After a first success, a call that creates nothing still returns "Acme00Hol000042";
// configuring again brings back "".
TEST_F(CreateKeysTest, WithoutANewKeyItReturnsTheLastOneSinceInitLib) {
  host::UIObject self = standOnNewDeal();
  addDialog->accept("Acme Holdings");
  EXPECT_EQ(createKeys(self), "Acme00Hol000042");

  addDialog->reply.set("Action", "Cancel");
  EXPECT_EQ(createKeys(self), "Acme00Hol000042");

  configureMasterAdd(*user, self);
  EXPECT_EQ(createKeys(self), "");
}

TEST_F(CreateKeysTest, WhenTheCounterStaysLockedNothingIsWritten) {
  host::UIObject self = standOnNewDeal();
  libtest::User& other = second();
  // The second user has to be in edit mode to lock the counter record, and holds that lock for the
  // whole createKeys call.
  ASSERT_TRUE(other.nextID.edit());
  ASSERT_TRUE(other.nextID.lockRecord());
  addDialog->accept("Acme Holdings");

  EXPECT_EQ(createKeys(self), "");
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Stop:Warning|Could not establish record lock on nextID Table"});
  EXPECT_FALSE(get("DEALS.DB", "Deal Index").isAssigned());
  EXPECT_EQ(user->desktop.shapes.back(), MouseShape::Arrow);
}

// The key is made before it is written, so a refused write shows an error box but does not change
// the return value. A caller cannot tell from the returned key that the field was filled.
TEST_F(CreateKeysTest, AWriteTheDataModelRefusesIsShownAndTheKeyStillReturned) {
  host::UIObject self = newRecord(form, "DEALS", "Dealname");
  user->utils()->initLib(self, "NOSUCH.DB", "", "Deal Index", "", "", "", user->nextID, "Add Deal", false,
                        ":WORK:ADDDLG");
  user->clearLog();
  addDialog->accept("Acme Holdings");

  EXPECT_EQ(createKeys(self), "Acme00Hol000042");
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
  // The configured table was NOSUCH.DB, so the blank deal on the form has received nothing.
  EXPECT_FALSE(get("DEALS.DB", "Deal Index").isAssigned());
}

// dialogList takes the title from the `sending` set, where createKeys puts the configured one
// there first. The second call checks that a handle left from the first does not get in the way.
TEST_F(CreateKeysTest, DialogListRunsTheExchangeAndKeepsItsHandle) {
  host::UIObject self = form.root();
  sending.set("Title", "Pick one");
  addDialog->accept("Zenith");

  user->utils()->dialogList(self, sending, received, ":WORK:ADDDLG");
  user->utils()->dialogList(self, sending, received, ":WORK:ADDDLG");

  EXPECT_EQ(addDialog->titles, (std::vector<std::string>{"Pick one", "Pick one"}));
  EXPECT_EQ(received.at("Title"), "Zenith");
  EXPECT_EQ(user->session.enumFormNames(), std::vector<std::string>{"Deals"});
  EXPECT_EQ(user->counter(), 41);  // the exchange alone creates nothing
}

TEST_F(CreateKeysTest, DialogListExchangesThroughTheLibrarysOwnHandleEachTime) {
  host::UIObject self = form.root();
  sending.set("Title", "Pick one");
  addDialog->accept("Zenith");
  std::vector<bool> throughTheHandle;
  // Runs while the dialog is up, once per exchange, and records whether state.dialogForm is
  // attached to a form that bears the title just sent.
  addDialog->whileOpen = [&] {
    const host::Form& kept = user->utils()->state.dialogForm;
    throughTheHandle.push_back(kept.isAssigned() && kept.getTitle() == "Pick one");
  };

  user->utils()->dialogList(self, sending, received, ":WORK:ADDDLG");
  user->utils()->dialogList(self, sending, received, ":WORK:ADDDLG");

  EXPECT_EQ(throughTheHandle, (std::vector<bool>{true, true}));
}

TEST_F(CreateKeysTest, DialogListReadsTheTitleOnceTheDialogIsOpenAndTheWaitingEventsRan) {
  host::UIObject self = form.root();
  // Two actions of the test's own, counted from UserAction: one changes the title, the other makes
  // the call.
  constexpr int kRetitle = host::act::UserAction + 4100;
  constexpr int kCall = host::act::UserAction + 4101;
  form.root().object()->on(host::EventKind::Action, [this](host::UIObject& me, host::Event& e) {
    if (e.id() == kRetitle) sending.set("Title", "Pick another");
    // Called from a handler, as forms call it: only the exchange's own
    // pause runs what waits, not the end of an outermost event.
    if (e.id() == kCall) user->utils()->dialogList(me, sending, received, ":WORK:ADDDLG");
  });
  sending.set("Title", "Pick one");
  self.postAction(kRetitle);  // waiting when the dialog opens
  addDialog->accept("Zenith");

  // The order this brings about: kCall runs at once and opens the dialog, the exchange pauses, the
  // waiting kRetitle changes `sending`, and then the title is read. Reading it before the pause
  // would give "Pick one".
  self.action(kCall);

  EXPECT_EQ(addDialog->titles, std::vector<std::string>{"Pick another"});
}

// The dialog is opened before Title is looked up, so the missing entry is found with the form
// already up. HandlerEnd leaves dialogList, nothing has been sent, and the dialog must be gone all
// the same.
TEST_F(CreateKeysTest, ASendingSetWithoutATitleEndsTheHandlerAndLeavesNoDialogOpen) {
  host::UIObject self = form.root();
  EXPECT_THROW(user->utils()->dialogList(self, sending, received, ":WORK:ADDDLG"), host::HandlerEnd);
  EXPECT_EQ(addDialog->opened, 1);
  EXPECT_TRUE(addDialog->sent.empty());
  EXPECT_EQ(user->session.enumFormNames(), std::vector<std::string>{"Deals"});
}

TEST_F(CreateKeysTest, ADialogThatNeverEndsTheWaitIsStillReadAndClosed) {
  host::UIObject self = standOnNewDeal();
  addDialog->endsWait = false;  // the wait ends when the input runs out
  addDialog->accept("Zenith");

  // "Zenith" fills six places and there is no second word, so three zeros stand in its place
  // before 000042.
  EXPECT_EQ(createKeys(self), "Zenith000000042");
  EXPECT_EQ(user->session.enumFormNames(), std::vector<std::string>{"Deals"});
}

// Adds no setup of its own, so no form is open until the test opens one and the form counts begin
// there.
class SmartOpenTest : public LibraryFixture {};

TEST_F(SmartOpenTest, AttachesToAnOpenFormOrOpensItOrSaysItWasNotFound) {
  host::UIObject self;
  host::Form opened;
  ASSERT_TRUE(opened.open(user->session, libtest::DealForm));

  host::Form f;
  // The title is tried first: the form name here could not be opened, so success means that the
  // open form was found by its title. No second form appears.
  EXPECT_TRUE(user->utils()->smartOpen(self, f, "Deals", ":WORK:NOSUCH"));
  EXPECT_EQ(f, opened);
  EXPECT_EQ(user->session.forms().size(), 1u);

  host::Form g;
  // No form has this title, so the form name is used and a further form opens, distinct from the
  // first.
  EXPECT_TRUE(user->utils()->smartOpen(self, g, "No Such Title", libtest::DealForm));
  EXPECT_NE(g, opened);
  EXPECT_EQ(user->session.forms().size(), 2u);
  EXPECT_TRUE(user->shownBoxes().empty());

  host::Form h;
  // Neither way works: the result is false and a Stop box names the form that was looked for.
  EXPECT_FALSE(user->utils()->smartOpen(self, h, "No Such Title", ":WORK:NOSUCH"));
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Stop:Form Open Error|form :WORK:NOSUCH was not found (fsl or fdl)"});
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Stop);
}

}  // namespace
