// Errors: the pending error, the error that ends a handler (and never the
// program), tryBlock/onFail and the trapping of warnings.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/ui/runtime.h"
#include "tests/host/twoframes_fixture.h"

namespace hosttest {
namespace {

using host::EventKind;
using host::UIObject;
using Log = std::vector<std::string>;
// Ids are built as offsets from this base, and taking UA off again gives the small number that
// goes in the log, so UA + 1 is logged as 1.
constexpr int UA = host::act::UserAction;

class Errors : public TwoFramesTest {
 protected:
  Log log;
};

// Two actions are queued and one sleep runs both. The first handler run ends halfway, so "end 1"
// is missing from the log, while the second goes from "start 2" to "end 2".
TEST_F(Errors, AnErrorEndsTheHandlerIsShownAndTheNextEventStillRuns) {
  open([this](host::Object& root) {
    in(root, "LIST_TABLE").on(EventKind::Action, [this](UIObject& self, host::Event& e) {
      log.push_back("start " + std::to_string(e.id() - UA));
      // The failing step is child(), which finds no such object and ends the handler there;
      // neither set() nor the push below it runs for action 1.
      if (e.id() == UA + 1) self.child("NO_SUCH_FIELD").set("color", host::Gray);
      log.push_back("end " + std::to_string(e.id() - UA));
    });
  });
  ui("LIST_TABLE").postAction(UA + 1);
  ui("LIST_TABLE").postAction(UA + 2);
  session.sleep();
  EXPECT_EQ(log, (Log{"start 1", "start 2", "end 2"}));
  // An ASSERT, because the lines below index boxes()[0], which would be out of range if no box had
  // been shown.
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, host::BoxKind::Error);
  EXPECT_EQ(boxes()[0].title, "Error");
  EXPECT_NE(boxes()[0].text.find("NO_SUCH_FIELD"), std::string::npos);
  // The second action finished without an error, yet the code left by the first is still pending:
  // a handler that succeeds does not reset it.
  EXPECT_EQ(session.errorCode(), host::err::ObjectNotFound);
}

// One row of the table below: `what` labels the trace, `body` runs inside a real handler, and
// `code` is the session error expected afterwards.
struct HandlerEndCase {
  const char* what;
  std::function<void(UIObject& self)> body;
  int code;
};

TEST_F(Errors, EachHandlerEndingErrorIsReportedWithItsCode) {
  const HandlerEndCase cases[] = {
      {"missing property", [](UIObject& self) { self.get("noSuchProperty"); }, host::err::PropertyNotAvailable},
      {"write of a missing property", [](UIObject& self) { self.set("noSuchProperty", 1); },
       host::err::PropertyNotAvailable},
      {"unattached handle", [](UIObject&) { UIObject().get("color"); }, host::err::NotAttached},
      {"unassigned variable", [](UIObject&) { host::String s; (void)s.value(); }, host::err::Unassigned},
      {"unknown child", [](UIObject& self) { self.child("NOPE"); }, host::err::ObjectNotFound},
      {"missing array item", [](UIObject&) { host::DynArray a; a.at("Action"); }, host::err::NotFound},
      {"unexpected fault", [](UIObject&) { throw std::logic_error("broken"); }, host::err::HandlerFailed},
  };
  // Declared before the form is opened because the handler holds it by reference. The form is
  // opened once, and the loop swaps in the next body before each action.
  std::function<void(UIObject&)> body;
  open([&](host::Object& root) {
    in(root, "NOTE").on(EventKind::Action, [&](UIObject& self, host::Event&) {
      body(self);
      log.push_back("not reached");
    });
  });
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    body = c.body;
    // Boxes pile up over the session, so without this the second case would already find two and
    // fail the count of one.
    clearBoxes();
    // action() delivers at once, so the box and the error code can be checked on the next lines
    // without a sleep().
    ui("NOTE").action(UA + 1);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].kind, host::BoxKind::Error);
    EXPECT_EQ(session.errorCode(), c.code);
  }
  EXPECT_EQ(host::err::PropertyNotAvailable, -31677);
}

TEST_F(Errors, AFailingOperationLeavesThePendingErrorAndErrorShowShowsIt) {
  open();
  UIObject h;
  EXPECT_FALSE(h.attach(ui("NOTE"), "NOWHERE"));
  EXPECT_EQ(session.errorCode(), host::err::ObjectNotFound);
  EXPECT_TRUE(boxes().empty());  // a plain failure shows nothing by itself
  session.errorShow();
  ASSERT_EQ(boxes().size(), 1u);
  // Compares the whole box, which ties its text to the pending error: errorShow() shows the
  // message that the failed attach() left behind.
  EXPECT_EQ(boxes()[0], (host::Box{host::BoxKind::Error, "Error", session.pendingError().text}));
  EXPECT_NE(boxes()[0].text.find("NOWHERE"), std::string::npos);
}

TEST_F(Errors, TryBlockContinuesAtOnFailOnAFailure) {
  open();
  Log steps;
  // fail() leaves the body at once, so the later push is skipped. onFail then runs with the code
  // already set, and tryBlock() returns false.
  bool ok = session.tryBlock(
      [&] {
        steps.push_back("body");
        ui("NOTE").set("value", "x");
        session.fail(host::Error{host::err::RecordLocked, "locked"});
        steps.push_back("after the failure");
      },
      [&] { steps.push_back("onFail " + std::to_string(session.errorCode())); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(steps, (Log{"body", "onFail " + std::to_string(host::err::RecordLocked)}));
  // Handler-ending errors are failures inside a try too.
  EXPECT_FALSE(session.tryBlock([&] { ui("NOTE").get("noSuchProperty"); }));
  EXPECT_EQ(session.errorCode(), host::err::PropertyNotAvailable);
  // Neither failure in this test put up a box: an error caught by a try block is left pending and
  // not shown.
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(session.tryBlock([] {}));
}

TEST_F(Errors, WarningsFailInsideATryOnlyWhileWarningsAreTrapped) {
  open([](host::Object& root) {
    in(root, "NOTE").on(EventKind::CanArrive, [](UIObject&, host::Event& e) { e.refuse(); });
  });
  // A refused move is a warning.
  bool reached = false;
  // With trapping off, the refused moveTo() just returns false and the body goes on to its end, so
  // the block counts as a success.
  EXPECT_TRUE(session.tryBlock([&] {
    EXPECT_FALSE(ui("NOTE").moveTo());
    reached = true;
  }));
  EXPECT_TRUE(reached);
  session.errorTrapOnWarnings(true);
  reached = false;
  bool onFail = false;
  // The same refused move now leaves the body at moveTo(), so `reached` stays false and onFail
  // runs.
  EXPECT_FALSE(session.tryBlock(
      [&] {
        ui("NOTE").moveTo();
        reached = true;
      },
      [&] { onFail = true; }));
  EXPECT_FALSE(reached);
  EXPECT_TRUE(onFail);
  EXPECT_EQ(session.errorCode(), host::err::MoveRefused);
  session.errorTrapOnWarnings(false);
}

TEST_F(Errors, AHandlerRunByAMoveInsideATryKeepsItsOwnErrors) {
  // The handler's error ends the handler and is shown; the try around the
  // move that ran it does not see it.
  open([](host::Object& root) {
    in(root, "NOTE").on(EventKind::Arrive, [](UIObject& self, host::Event&) { self.get("noSuchProperty"); });
  });
  bool onFail = false;
  // The move itself succeeds, since the focus is already arriving when the handler fails. The
  // error ends only that handler, so both moveTo() and tryBlock() return true.
  EXPECT_TRUE(session.tryBlock([&] { EXPECT_TRUE(ui("NOTE").moveTo()); }, [&] { onFail = true; }));
  EXPECT_FALSE(onFail);
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(Errors, AHandlerErrorDuringAKeyLeavesTheSessionUsable) {
  open([](host::Object& root) {
    in(root, "Dealname").on(EventKind::KeyPhysical, [](UIObject& self, host::Event&) { self.child("X"); });
  });
  press("a");
  press("VK_TAB");
  // One box for each key: the handler failed on both, and the failure on the first did not stop
  // the second from reaching it.
  EXPECT_EQ(boxes().size(), 2u);
  // Tab's default handling still ran after its handler failed. The focus went from the first
  // master row to the second.
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5-2.Dealname");
}

}  // namespace
}  // namespace hosttest
