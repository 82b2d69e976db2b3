// Library calls made inside the caller's try block: every operation still
// finishes on its own — its status texts, its boxes, its plain result, the
// cursors left as they should be — and the caller's onFail runs only for an
// error that the operation itself ends the handler with. On each engine,
// since the failures come from the tables (another user's lock, a
// duplicate key).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/engines.h"
#include "tests/support/library_fixture.h"

namespace {

using host::MouseShape;
using libtest::User;
using Boxes = std::vector<std::string>;

const char* const kDeal = "ACME00HOL000001";
const char* const kLinked = "INVONE000000003";
const std::string kCounterWarning = "Stop:Warning|Could not establish record lock on nextID Table";

std::vector<std::string> attempts(int upTo) {
  std::vector<std::string> out;
  for (int i = 1; i <= upTo; ++i) out.push_back("Attempting to establish lock: " + std::to_string(i));
  return out;
}

class CallsInATry : public libtest::LibraryFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  CallsInATry() : LibraryFixture(GetParam()) {}

  void SetUp() override {
    addDeal(kDeal, "Acme Holdings");
    addLink(kDeal, kLinked, "Lead");
    form = openDealForm(*user);
    ASSERT_TRUE(xref.open(user->session, libtest::LinksTable));
  }

  // inTry: runs `body` inside a try block of the caller; true when its
  // onFail did not run.
  bool inTry(const std::function<void()>& body) {
    bool failed = false;
    user->session.tryBlock(body, [&] { failed = true; });
    return !failed;
  }

  // holdCounter / holdLink: the other user locks the counter record, or
  // the link record (kDeal, kLinked).
  void holdCounter(User& other) {
    ASSERT_TRUE(other.nextID.edit());
    ASSERT_TRUE(other.nextID.lockRecord()) << other.session.pendingError().text;
  }
  void holdLink(User& other, host::TCursor& theirs) {
    ASSERT_TRUE(theirs.open(other.session, libtest::LinksTable));
    ASSERT_TRUE(theirs.qlocate(host::Value(kDeal), host::Value(kLinked)));
    ASSERT_TRUE(theirs.edit());
    ASSERT_TRUE(theirs.lockRecord()) << other.session.pendingError().text;
  }

  // onDeal: the caller is Dealname of kDeal, the library set for a detail add.
  host::UIObject onDeal() {
    host::UIObject self = moveToRecord(form, "DEALS", "Dealname", {host::Value(kDeal)});
    configureDetailAdd(*user, self);
    user->clearLog();
    return self;
  }

  host::Form form;
  host::TCursor xref;
  utils::parameters sending;
  utils::parameters received;
};

TEST_P(CallsInATry, GetNextIdWithTheCounterHeldElsewhereCountsItsAttemptsWarnsAndGivesNoNumber) {
  holdCounter(second());
  host::UIObject self;
  double number = -1;

  EXPECT_TRUE(inTry([&] { number = user->utils()->getNextID(self, user->nextID); }));

  EXPECT_EQ(number, 0);
  EXPECT_EQ(user->desktop.statusLog, attempts(100));
  EXPECT_EQ(user->shownBoxes(), Boxes{kCounterWarning});
  EXPECT_EQ(user->counter(), 41);
}

TEST_P(CallsInATry, CreateKeysWithTheCounterHeldElsewhereWarnsAndPutsThePointerBack) {
  host::UIObject self = newRecord(form, "DEALS", "Dealname");
  configureMasterAdd(*user, self);
  user->clearLog();
  holdCounter(second());
  addDialog->accept("Acme Holdings");
  std::string key = "unset";

  EXPECT_TRUE(inTry([&] { key = user->utils()->createKeys(self, sending, received); }));

  EXPECT_EQ(key, "");
  EXPECT_EQ(user->shownBoxes(), Boxes{kCounterWarning});
  EXPECT_EQ(user->desktop.shapes, (std::vector<MouseShape>{MouseShape::Wait, MouseShape::Arrow}));
  EXPECT_EQ(addDialog->opened, 1);
  EXPECT_EQ(user->session.enumFormNames(), std::vector<std::string>{"Deals"});  // the dialog closed
  EXPECT_EQ(user->counter(), 41);
}

TEST_P(CallsInATry, SmartLookupAddOfALinkedPickIsAKeyViolationAndLeavesNoRecord) {
  host::UIObject self = onDeal();
  lookupDialog->accept(kLinked, "Investor One");
  bool added = true;

  EXPECT_TRUE(inTry([&] {
    added = user->utils()->smartLookupAdd(self, ":WORK:LOOKUP", xref, libtest::DealsTable, "Deal Index",
                                          "Investor Index", received, sending);
  }));

  EXPECT_FALSE(added);
  EXPECT_EQ(user->shownBoxes(), Boxes{"Info:Key violation|Investor One is already assigned to this Deal."});
  EXPECT_EQ(countRecords(libtest::LinksTable), 1);  // the new record discarded
  EXPECT_FALSE(xref.isEdit());
}

TEST_P(CallsInATry, SmartLookupDeleteOfALinkLockedElsewhereIsALockErrorAndConfirmed) {
  host::TCursor theirs;
  holdLink(second(), theirs);
  host::UIObject self = moveToRecord(form, "LIST_TABLE", "Investor_Index", {host::Value(kDeal), host::Value(kLinked)});
  user->clearLog();
  bool confirmed = false;

  EXPECT_TRUE(inTry([&] {
    confirmed = user->utils()->smartLookupDelete(self, "Deal Index", "Investor Index", xref, libtest::LinksTable,
                                                 "Investor One", "Acme Holdings");
  }));

  EXPECT_TRUE(confirmed);
  ASSERT_EQ(user->shownBoxes().size(), 2u);  // the question, then
  EXPECT_EQ(user->shownBoxes()[1], "Stop:Lock Error|This tcXRefTable record is locked and cannot currently be deleted in " +
                                  std::string(libtest::LinksTable));
  EXPECT_TRUE(hasLink(kDeal, kLinked));
  EXPECT_FALSE(xref.isEdit());
}

TEST_P(CallsInATry, WhatTheOperationEndsTheHandlerWithReachesTheCallersOnFail) {
  // Never configured: reading the dialog's title ends the handler.
  host::UIObject self = newRecord(form, "DEALS", "Dealname");
  bool after = false;

  EXPECT_FALSE(inTry([&] {
    user->utils()->createKeys(self, sending, received);
    after = true;
  }));

  EXPECT_FALSE(after);
  EXPECT_EQ(user->session.errorCode(), host::err::Unassigned);
  EXPECT_TRUE(user->desktop.shapes.empty());
}

TEST_P(CallsInATry, TheCallersTryTrapsAgainOnceTheCallReturns) {
  host::UIObject self = onDeal();
  lookupDialog->accept(kLinked, "Investor One");  // its post fails inside the call
  bool returned = false, after = false;

  EXPECT_FALSE(inTry([&] {
    user->utils()->smartLookupAdd(self, ":WORK:LOOKUP", xref, libtest::DealsTable, "Deal Index", "Investor Index",
                                  received, sending);
    returned = true;
    xref.qlocate(host::Value(kDeal), host::Value("NOBODY"));  // the caller's own failure
    after = true;
  }));

  EXPECT_TRUE(returned);
  EXPECT_FALSE(after);
  EXPECT_EQ(user->session.errorCode(), host::err::NotFound);
}

INSTANTIATE_TEST_SUITE_P(Engines, CallsInATry, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
