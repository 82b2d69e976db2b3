// The deals form and the dialogs it opens, on the sample database.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/ui/forminstance.h"
#include "host/winapi/winapi.h"
#include "tests/appforms/fixture.h"

namespace apptest {
namespace {

using appforms::DealsTable;
using appforms::InvestorsTable;
using appforms::LinksTable;
using host::Value;
using Lines = std::vector<std::string>;

// sixDigits: a key's number part.
std::string sixDigits(double n) {
  // Pads with zeros on the left to six places, so 42 becomes "000042". The number must have at
  // most six digits: 6 - s.size() is unsigned and would wrap round for a longer one.
  std::string s = std::to_string(static_cast<long>(n));
  return std::string(6 - s.size(), '0') + s;
}

// The AppForms base is built before the deals member, so the sample database and the first user
// exist by the time openDeals() runs. GoogleTest builds a new fixture for each test, so every test
// starts with its own newly opened form.
class DealsForm : public AppForms {
 protected:
  DealsForm() : deals(openDeals()) {}
  // Presses the button rather than setting the mode, and so must be called from view mode, as a
  // second press would switch back. The ASSERT only leaves this helper; the test body goes on
  // after a failure here.
  void edit() {
    press(deals, "EDIT_BUTTON");
    ASSERT_TRUE(deals.isEdit());
  }
  host::Form deals;
};

// --- Opening and edit mode ------------------------------------------------------

TEST_F(DealsForm, OpensInViewModeOnTheFirstDeal) {
  EXPECT_EQ(deals.getTitle(), "Deals");
  EXPECT_FALSE(deals.isEdit());
  // mode() lists the visibility of editOn, that of editOff, then the mode text: here editOn is
  // hidden and editOff is shown.
  EXPECT_EQ(mode(deals), "off on View Mode");
  const appforms::SampleDeal& first = appforms::sampleDeals().front();
  EXPECT_EQ(value(deals, "Deal_Index"), first.key);
  EXPECT_EQ(value(deals, "Dealname"), first.name);
  EXPECT_EQ(user->session.focus()->name, "Dealname");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DealsForm, TheEditButtonSwitchesBetweenViewAndEditMode) {
  press(deals, "EDIT_BUTTON");
  EXPECT_TRUE(deals.isEdit());
  EXPECT_EQ(mode(deals), "on off Edit Mode");
  press(deals, "EDIT_BUTTON");
  EXPECT_FALSE(deals.isEdit());
  EXPECT_EQ(mode(deals), "off on View Mode");
}

// The investors form is put in edit mode first, so the key has to do all that the button does,
// including taking edit mode away from the other form.
TEST_F(DealsForm, F9TakesTheEditButtonsRoad) {
  host::Form investors = openForm(appforms::InvestorsFormPath);
  press(investors, "EDIT_BUTTON");
  // Opening and pressing on the investors form came last, so the click brings the focus back to
  // Deals before the key is sent.
  user->session.click(*deals.object("Dealname").object());
  user->session.key("VK_F9");
  EXPECT_TRUE(deals.isEdit());
  EXPECT_EQ(mode(deals), "on off Edit Mode");
  EXPECT_EQ(mode(investors), "off on Protected Mode");
  user->session.key("VK_F9");
  EXPECT_FALSE(deals.isEdit());
  EXPECT_EQ(mode(deals), "off on View Mode");
}

// Only one of the two forms is in edit mode at a time. The one that loses it reads "Protected
// Mode", while a form switched off by its own button reads "View Mode".
TEST_F(DealsForm, TheInvestorsFormAndTheDealsFormTakeEditModeFromEachOther) {
  host::Form investors = openForm(appforms::InvestorsFormPath);
  press(investors, "EDIT_BUTTON");
  press(deals, "EDIT_BUTTON");
  EXPECT_EQ(mode(deals), "on off Edit Mode");
  EXPECT_FALSE(investors.isEdit());
  EXPECT_EQ(mode(investors), "off on Protected Mode");
  // The same hand-over in the other direction, to show that neither form is favoured.
  press(investors, "EDIT_BUTTON");
  EXPECT_EQ(mode(investors), "on off Edit Mode");
  EXPECT_FALSE(deals.isEdit());
  EXPECT_EQ(mode(deals), "off on Protected Mode");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DealsForm, TheTabStopFormInViewModeIsLeftAlone) {
  host::Form tabs = openForm(":WORK:tabswitch");
  press(deals, "EDIT_BUTTON");
  EXPECT_TRUE(deals.isEdit());
  EXPECT_FALSE(tabs.isEdit());
  EXPECT_TRUE(boxes().empty());
}

// --- New Deal: createKeys through the add dialog --------------------------------

TEST_F(DealsForm, ANewDealTakesAKeyFromTheAddDialogsTitle) {
  edit();
  const double before = counter();
  const int deals0 = count(DealsTable);
  std::string dialogTitle;
  // Capturing dialogTitle by reference is sound because the step runs during press(), while the
  // local is still alive.
  then([&](host::Session& s) { dialogTitle = s.activeForm()->title; });
  thenType("Nordic Timber");
  thenKey("VK_RETURN");
  press(deals, "NEW_DEAL");

  EXPECT_EQ(dialogTitle, "New Deal");
  EXPECT_EQ(counter(), before + 1);
  // The key is the first nine letters of the title, without the space and in capitals, then the
  // next counter number: with the counter at 41, "Nordic Timber" gives NORDICTIM000042.
  const std::string key = "NORDICTIM" + sixDigits(before + 1);
  host::Row row;
  ASSERT_TRUE(stored(DealsTable, {Value(key)}, &row)) << key;
  EXPECT_EQ(row[5].toString(), "Nordic Timber");
  EXPECT_EQ(count(DealsTable), deals0 + 1);
  EXPECT_EQ(value(deals, "Deal_Index"), key);  // the new deal is the current one
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deals"});
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DealsForm, ACancelledAddDialogAddsNoDeal) {
  edit();
  const double before = counter();
  const int deals0 = count(DealsTable);
  thenType("Never Mind");
  thenKey("VK_ESCAPE");
  press(deals, "NEW_DEAL");
  // A cancelled dialog must not use up a number either, so the counter is compared as well as the
  // row count.
  EXPECT_EQ(counter(), before);
  EXPECT_EQ(count(DealsTable), deals0);
  // No half-made record may stay open on the form, or a later move or post could act on it.
  EXPECT_FALSE(deals.object("Deal_Index").inserting());
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deals"});
}

// Three spaces count as no title, even though the dialog is accepted with Enter rather than
// cancelled.
TEST_F(DealsForm, ABlankTitleAddsNoDeal) {
  edit();
  const int deals0 = count(DealsTable);
  thenType("   ");
  thenKey("VK_RETURN");
  press(deals, "NEW_DEAL");
  EXPECT_EQ(count(DealsTable), deals0);
  EXPECT_FALSE(deals.object("Deal_Index").inserting());
}

TEST_F(DealsForm, ANewDealNeedsEditMode) {
  press(deals, "NEW_DEAL");
  EXPECT_EQ(boxes(), Lines{"New Deal|Press Edit first: this is done in edit mode."});
  // Deals being the only open form shows that the add dialog did not stay up behind the message.
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deals"});
}

// --- Links: smartLookupAdd, uniqueLookupAdd, smartLookupDelete -------------------

TEST_F(DealsForm, LinkInvestorLinksThePickedInvestor) {
  const appforms::SampleDeal& delta = dealNamed("Delta Freight Logistics");
  toDeal(deals, delta.key);
  edit();
  thenKey("VK_DOWN");  // the second investor of the list
  thenKey("VK_RETURN");
  press(deals, "LINK_INVESTOR");
  // auto makes a copy, so sorting leaves the sample list as it was. Pairs sort by their first
  // part, the key, which is the order the lookup lists them in; one step down therefore lands on
  // index 1.
  auto inKeyOrder = appforms::sampleInvestors();
  std::sort(inKeyOrder.begin(), inKeyOrder.end());
  const auto& second = inKeyOrder[1];
  // A link is keyed by the deal key and then the investor key.
  EXPECT_TRUE(stored(LinksTable, {Value(delta.key), Value(second.first)}));
  EXPECT_EQ(value(deals, "Investor_Index"), second.first);  // the list shows it
  EXPECT_EQ(value(deals, "Investor"), second.second);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DealsForm, LinkingAnInvestorTwiceIsAKeyViolation) {
  const appforms::SampleDeal& falcon = dealNamed("Falcon Software Buyout");
  toDeal(deals, falcon.key);
  edit();
  const int links = count(LinksTable);
  // Falcon's one investor, picked in the lookup.
  then([&](host::Session& s) {
    host::Form lookup;
    ASSERT_TRUE(lookup.attach(s, "Pick Investor"));
    host::UIObject frame = lookup.object("INVESTORS");
    host::TCursor tc;
    ASSERT_TRUE(tc.attach(frame));
    ASSERT_TRUE(tc.qlocate(Value(falcon.investors[0])));
    ASSERT_TRUE(frame.resync(tc));
  });
  thenKey("VK_RETURN");
  press(deals, "LINK_INVESTOR");
  // The message names the investor, whereas the sample deal holds only the key, so the name is
  // looked up here.
  std::string name;
  for (const auto& [key, n] : appforms::sampleInvestors())
    if (key == falcon.investors[0]) name = n;
  EXPECT_EQ(boxes(), Lines{"Key violation|" + name + " is already assigned to this Deal."});
  EXPECT_EQ(count(LinksTable), links);
}

// One dialog has to write two records: the investor itself, and a link to the current deal that
// carries the chosen role.
TEST_F(DealsForm, NewInvestorLinksANewKeyWithItsTypeAndAddsTheInvestor) {
  const appforms::SampleDeal& delta = dealNamed("Delta Freight Logistics");
  toDeal(deals, delta.key);
  edit();
  const double before = counter();
  const int investors = count(InvestorsTable);
  thenType("Nordic Capital");
  // Queued between the typing and the Enter, so the role is set while the dialog is still open.
  then([](host::Session& s) {
    host::Form dialog;
    ASSERT_TRUE(dialog.attach(s, "New Investor"));
    s.pick(*dialog.object("ROLE").object(), "Advisor");
  });
  thenKey("VK_RETURN");
  press(deals, "NEW_INVESTOR");

  // Built as for a deal, nine letters and the next number from the same counter, but without
  // capitals: a counter at 41 gives NordicCap000042.
  const std::string key = "NordicCap" + sixDigits(before + 1);  // in the title's case
  host::Row link;
  ASSERT_TRUE(stored(LinksTable, {Value(delta.key), Value(key)}, &link)) << key;
  EXPECT_EQ(link[2].toString(), "Advisor");
  host::Row investor;
  ASSERT_TRUE(stored(InvestorsTable, {Value(key)}, &investor));
  EXPECT_EQ(investor[3].toString(), "Nordic Capital");
  EXPECT_EQ(count(InvestorsTable), investors + 1);
  EXPECT_EQ(value(deals, "Investor"), "Nordic Capital");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DealsForm, UnlinkRemovesTheCurrentInvestorOnceConfirmed) {
  const appforms::SampleDeal& cedar = dealNamed("Cedar Ridge Apartments");
  toDeal(deals, cedar.key);
  edit();
  // Read before anything is removed, because afterwards the field shows the next investor and the
  // box text could no longer be checked.
  const std::string investor = value(deals, "Investor");
  ASSERT_EQ(value(deals, "Investor_Index"), cedar.investors[0]);

  // The answer must be waiting before the press, as the confirmation box comes up inside it. "No"
  // has to leave the link in place.
  user->desktop.answer("No");
  press(deals, "UNLINK");
  EXPECT_TRUE(stored(LinksTable, {Value(cedar.key), Value(cedar.investors[0])}));

  user->desktop.answer("Yes");
  press(deals, "UNLINK");
  EXPECT_FALSE(stored(LinksTable, {Value(cedar.key), Value(cedar.investors[0])}));
  // Only the current link goes; the deal's second investor stays linked.
  EXPECT_TRUE(stored(LinksTable, {Value(cedar.key), Value(cedar.investors[1])}));
  EXPECT_EQ(value(deals, "Investor_Index"), cedar.investors[1]);  // the list lost it
  // Each press asked once, so index 1 is the box answered "Yes". The ASSERT keeps the indexing
  // below within range.
  ASSERT_EQ(user->desktop.boxes.size(), 2u);
  EXPECT_EQ(user->desktop.boxes[1].title, "Delete " + investor);
  EXPECT_EQ(user->desktop.boxes[1].text,
            "Delete " + investor + " for Cedar Ridge Apartments only: are you sure?");
}

TEST_F(DealsForm, UnlinkOnADealWithoutInvestorsSaysSo) {
  toDeal(deals, dealNamed("Delta Freight Logistics").key);
  edit();
  press(deals, "UNLINK");
  EXPECT_EQ(boxes(), Lines{"Unlink|The deal has no investor to unlink."});
}

// Both buttons are pressed in view mode, and each refuses with its own wording. The form list then
// shows that no lookup was opened.
TEST_F(DealsForm, LinksNeedEditMode) {
  press(deals, "LINK_INVESTOR");
  press(deals, "UNLINK");
  EXPECT_EQ(boxes(), (Lines{"Warning|You must be in Edit Mode to add a record.",
                            "Warning|You must be in Edit Mode to delete a record"}));
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deals"});
}

// --- Memo: lockEditMemo and viewNotepad on the notes -----------------------------

TEST_F(DealsForm, TheNotepadEditsTheNotesAndTheEditIsStored) {
  const appforms::SampleDeal& acme = dealNamed("Acme Holdings Recapitalisation");
  toDeal(deals, acme.key);
  const std::string before = storedNotes(acme.key);
  edit();
  std::string source, deal, title, shown;
  // These fields exist only while the notepad is open, so a queued step copies them into locals
  // for checking after press() returns.
  then([&](host::Session& s) {
    host::Form pad;
    ASSERT_TRUE(pad.attach(s, "Deal Memo"));
    source = pad.object("SOURCE").get("value").toString();
    deal = pad.object("DEAL").get("value").toString();
    shown = pad.object("fdMemo").get("value").toString();
    title = s.enumFormNames().front();
  });
  // Inside the memo Enter starts a new line instead of pressing OK, which is why the stored text
  // gains "\nSigned." at its end.
  thenKey("VK_RETURN");
  thenType("Signed.");
  thenKey("VK_TAB");     // to OK
  thenKey("VK_RETURN");  // OK
  press(deals, "MEMO");

  EXPECT_EQ(source, "NOTES from Deals");
  EXPECT_EQ(deal, "Deal: " + acme.name);
  EXPECT_EQ(shown, before);
  EXPECT_EQ(title, "Editing Notepad...");
  EXPECT_EQ(storedNotes(acme.key), before + "\nSigned.");
  EXPECT_EQ(value(deals, "NOTES"), before + "\nSigned.");
  EXPECT_EQ(deals.getTitle(), "Deals");
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deals"});
  // Starts as true so that a call that never sets it fails the check. The second user has to ask,
  // since the question is whether somebody else holds the record.
  bool locked = true;
  ASSERT_TRUE(second().session.store().lockedByOther(DealsTable, {Value(acme.key)}, locked).ok());
  EXPECT_FALSE(locked);  // posted: the deal is free again
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DealsForm, ACancelledNotepadChangesNothingAndFreesTheDeal) {
  const appforms::SampleDeal& acme = dealNamed("Acme Holdings Recapitalisation");
  toDeal(deals, acme.key);
  const std::string before = storedNotes(acme.key);
  edit();
  thenType("scrap this");
  thenKey("VK_ESCAPE");  // undoes the typing
  thenKey("VK_ESCAPE");  // cancels
  // Both Escapes are used up within this press; the lock check below shows that cancelling
  // releases the record just as posting does.
  press(deals, "MEMO");
  EXPECT_EQ(storedNotes(acme.key), before);
  EXPECT_EQ(value(deals, "NOTES"), before);
  EXPECT_EQ(deals.getTitle(), "Deals");
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deals"});
  bool locked = true;
  ASSERT_TRUE(second().session.store().lockedByOther(DealsTable, {Value(acme.key)}, locked).ok());
  EXPECT_FALSE(locked);
}

TEST_F(DealsForm, TheNotepadNeedsEditMode) {
  press(deals, "MEMO");
  EXPECT_EQ(boxes(), Lines{"Press Edit Button|You must be in edit mode to use the Memo Notepad"});
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deals"});
}

TEST_F(DealsForm, ADealAnotherUserHoldsCannotBeEditedInTheNotepad) {
  const appforms::SampleDeal& acme = dealNamed("Acme Holdings Recapitalisation");
  toDeal(deals, acme.key);
  // The other user takes the lock first. Switching to edit mode still succeeds, since edit()
  // asserts it; the refusal comes only when MEMO needs this record.
  ASSERT_TRUE(second().session.store().lock(DealsTable, {Value(acme.key)}).ok());
  edit();
  press(deals, "MEMO");
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deals"});
}

// --- Copy Notes and Paste Notes: the clipboard -----------------------------------

TEST_F(DealsForm, NotesCopiedFromOneDealArePastedIntoAnother) {
  const appforms::SampleDeal& acme = dealNamed("Acme Holdings Recapitalisation");
  const appforms::SampleDeal& cedar = dealNamed("Cedar Ridge Apartments");
  const std::string acmeNotes = storedNotes(acme.key);
  const std::string cedarNotes = storedNotes(cedar.key);
  // Notes of several lines are needed to show that line breaks survive the trip through the
  // clipboard.
  ASSERT_NE(acmeNotes.find('\n'), std::string::npos);  // several lines

  toDeal(deals, acme.key);
  press(deals, "COPY_NOTES");  // copying needs no edit mode
  toDeal(deals, cedar.key);
  edit();
  press(deals, "PASTE_NOTES");
  // Pasting appends after a line break and keeps the notes already there: "A" pasted with "B"
  // becomes "A\nB".
  EXPECT_EQ(storedNotes(cedar.key), cedarNotes + "\n" + acmeNotes);
  EXPECT_EQ(storedNotes(acme.key), acmeNotes);
  EXPECT_TRUE(boxes().empty());

  // Another user's session reads the same clipboard.
  libtest::User& other = second();
  host::Form theirs = openForm(appforms::DealsFormPath, &other);
  host::UIObject self = theirs.object("COPY_NOTES");
  EXPECT_EQ(other.utils()->readFromClip(self), acmeNotes);
}

// Relies on the winapi reset in the fixture, so that text copied by an earlier test is not found
// here. The message goes to the status line, not to a box.
TEST_F(DealsForm, PastingAnEmptyClipboardSaysSo) {
  edit();
  const std::string key = value(deals, "Deal_Index");
  const std::string before = storedNotes(key);
  press(deals, "PASTE_NOTES");
  EXPECT_EQ(user->desktop.statusLine, "The clipboard holds no text.");
  EXPECT_EQ(storedNotes(key), before);
}

TEST_F(DealsForm, PastingNeedsEditMode) {
  press(deals, "PASTE_NOTES");
  EXPECT_EQ(boxes(), Lines{"Paste Notes|Press Edit first: this is done in edit mode."});
}

TEST_F(DealsForm, CopyingWhileAnotherWindowHoldsTheClipboardShowsTheProblem) {
  // Holding the clipboard open makes the button's own attempt fail. It is closed right after the
  // press, before the checks.
  ASSERT_NE(winapi::openClipboard(60000), 0);
  press(deals, "COPY_NOTES");
  winapi::closeClipboard();
  EXPECT_EQ(boxes(), Lines{"Prob|OpenClipboard"});
}

// --- Buttons answer keys ------------------------------------------------------------

TEST_F(DealsForm, EnterOrSpaceOnAFocusedButtonPressesIt) {
  host::UIObject button = deals.object("EDIT_BUTTON");
  // Keys go to the focused object, so the button must take the focus first. Enter switches edit
  // mode on and Space switches it off, which shows that each key pressed the button once.
  ASSERT_TRUE(button.moveTo());
  user->session.key("VK_RETURN");
  EXPECT_TRUE(deals.isEdit());
  user->session.key("VK_SPACE");
  EXPECT_FALSE(deals.isEdit());
  user->session.key("VK_TAB");  // other keys keep their meaning
  EXPECT_NE(user->session.focus()->name, "EDIT_BUTTON");
}

}  // namespace
}  // namespace apptest
