// Event delivery: the action queue, sleep, bubbling, passEvent,
// disableDefault, the keys' default handling and screen updates.
#include <gtest/gtest.h>

#include "host/ui/runtime.h"
#include "tests/host/twoframes_fixture.h"

namespace hosttest {
namespace {

using host::EventKind;
using host::UIObject;
using Log = std::vector<std::string>;
// The expected logs in this file partly spell ids out as plain numbers: UA is 2048, so UA + 1
// appears as 2049 and UA + 2 as 2050.
constexpr int UA = host::act::UserAction;

class Events : public TwoFramesTest {
 protected:
  // Hides the base class's open() so that what the spy saw while the form opened is dropped,
  // leaving it empty when the test proper starts.
  void open(Adjust adjust = {}) {
    TwoFramesTest::open(std::move(adjust));
    spy.clear();
  }
  // logActions: `name` records every action that reaches its handler.
  host::Handler logActions(std::string name) {
    // `name` is captured by value because the parameter is gone by the time the handler runs;
    // `this` is enough for the log, as the fixture lives through the whole test.
    return [this, name](UIObject&, host::Event& e) { log.push_back(name + " " + std::to_string(e.id())); };
  }
  Log log;
};

// --- The action queue

TEST_F(Events, PostedActionsRunAfterTheEventThatPostedThemFirstInFirstOut) {
  open([this](host::Object& root) {
    in(root, "LIST_TABLE").on(EventKind::Action, logActions("LIST_TABLE"));
    in(root, "Dealname").on(EventKind::KeyPhysical, [this](UIObject& self, host::Event&) {
      UIObject list;
      // The name is looked up starting from Dealname, which sits in the other frame, so attach()
      // has to find LIST_TABLE outside its own container.
      list.attach(self, "LIST_TABLE");
      list.postAction(UA + 1);
      list.postAction(UA + 2);
      log.push_back("key handled");
    });
  });
  press("x");
  // Both posts happen before "key handled" is logged, yet their actions come after it:
  // postAction() only queues, and the queue is run once the key event has ended.
  EXPECT_EQ(log, (Log{"key handled", "LIST_TABLE 2049", "LIST_TABLE 2050"}));
}

TEST_F(Events, ActionsPostedByAQueuedActionRunInTheSameDrainAfterTheOthers) {
  open([this](host::Object& root) {
    in(root, "LIST_TABLE").on(EventKind::Action, [this](UIObject& self, host::Event& e) {
      log.push_back(std::to_string(e.id() - UA));
      // Action 2 is already waiting when action 1 posts action 3, so 3 joins the end of the queue.
      // It still runs before press() returns.
      if (e.id() == UA + 1) self.postAction(UA + 3);
    });
  });
  ui("LIST_TABLE").postAction(UA + 1);
  ui("LIST_TABLE").postAction(UA + 2);
  EXPECT_TRUE(log.empty());  // queued only
  press("x");                // the end of the next event drains the queue
  EXPECT_EQ(log, (Log{"1", "2", "3"}));
}

// Sleep handles only the entries that were in the queue when it was called. Action 1 runs inside
// it and posts action 2, which has to wait until the key event ends, after "after sleep" is
// logged.
TEST_F(Events, SleepRunsWhatWasQueuedBeforeItAndThenReturns) {
  open([this](host::Object& root) {
    in(root, "LIST_TABLE").on(EventKind::Action, [this](UIObject& self, host::Event& e) {
      log.push_back("action " + std::to_string(e.id() - UA));
      if (e.id() == UA + 1) self.postAction(UA + 2);  // queued after the sleep began
    });
    in(root, "Dealname").on(EventKind::KeyPhysical, [this](UIObject& self, host::Event&) {
      UIObject list;
      list.attach(self, "LIST_TABLE");
      list.postAction(UA + 1);
      self.session().sleep();
      log.push_back("after sleep");
    });
  });
  press("x");
  EXPECT_EQ(log, (Log{"action 1", "after sleep", "action 2"}));
}

TEST_F(Events, ActionRunsAtOnceToItsEnd) {
  open([this](host::Object& root) {
    in(root, "LIST_TABLE").on(EventKind::Action, [this](UIObject& self, host::Event& e) {
      if (e.id() == UA + 1) {
        log.push_back("before");
        // A nested delivery to the same handler. It runs to its end before this line returns,
        // which puts "inner 2" between "before" and "after"; postAction() here would have put it
        // last.
        self.action(UA + 2);
        log.push_back("after");
      } else {
        log.push_back("inner " + std::to_string(e.id() - UA));
      }
    });
  });
  EXPECT_TRUE(ui("LIST_TABLE").action(UA + 1));
  EXPECT_EQ(log, (Log{"before", "inner 2", "after"}));
}

TEST_F(Events, AnActionQueuedForAClosedFormIsDropped) {
  open([this](host::Object& root) { in(root, "LIST_TABLE").on(EventKind::Action, logActions("LIST_TABLE")); });
  ui("LIST_TABLE").postAction(UA + 1);
  // The action is still in the queue when its target goes away with the form. The sleep() that
  // follows must pass over it without calling the handler.
  EXPECT_TRUE(form.close());
  session.sleep();
  EXPECT_TRUE(log.empty());
}

// --- Bubbling, passEvent, disableDefault

// handlerGone: set when the first handler of the test below is destroyed
// (read without touching the destroyed handler).
bool handlerGone = false;

TEST_F(Events, AHandlerThatReplacesItselfRunsToItsEndAndTheNewOneTakesTheNextEvent) {
  struct Guard {
    ~Guard() { handlerGone = true; }
  };
  // Reset by hand, since a global keeps its value if the test is run again in the same process.
  handlerGone = false;
  open([this](host::Object& root) {
    // The guard lives in the lambda's capture, so its destructor tells when the handler itself is
    // destroyed. A shared_ptr lets the lambda be copied while all copies share one Guard, so the
    // flag is set only when the last copy goes.
    in(root, "LIST_TABLE").on(EventKind::Action, [this, guard = std::make_shared<Guard>()](UIObject& self, host::Event&) {
      // Replaces the handler that is running now. If this destroyed the old lambda at once, the
      // next line would run on captures that no longer exist.
      self.object()->on(EventKind::Action, logActions("replacement"));
      log.push_back(handlerGone ? "destroyed while it ran" : "first, to its end");
    });
  });
  ui("LIST_TABLE").action(UA + 1);
  EXPECT_TRUE(handlerGone);  // once its run ended
  ui("LIST_TABLE").action(UA + 2);
  EXPECT_EQ(log, (Log{"first, to its end", "replacement 2050"}));
}

// Neither Investor nor its record has a handler here, so the action climbs to LIST_TABLE. There
// `self` is the frame that handles the event, while getTarget() still gives the field it was sent
// to.
TEST_F(Events, AnActionBubblesFromItsTargetToTheFirstContainerWithAHandler) {
  std::string target;
  open([&](host::Object& root) {
    in(root, "LIST_TABLE").on(EventKind::Action, [&](UIObject& self, host::Event& e) {
      UIObject t;
      // ASSERT_TRUE returns only from this lambda, not from the test; if it failed, the log would
      // stay empty and the checks below would fail as well.
      ASSERT_TRUE(host::getTarget(self, e, t));
      target = t.fullName();
      log.push_back(self.name());
    });
  });
  ui("#RECORD8-3.Investor").action(UA + 7);
  EXPECT_EQ(log, (Log{"LIST_TABLE"}));
  EXPECT_EQ(target, "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-3.Investor");
}

TEST_F(Events, AHandlerKeepsTheEventUnlessItPassesIt) {
  bool pass = false;
  open([&](host::Object& root) {
    in(root, "Investor").on(EventKind::KeyPhysical, [&](UIObject& self, host::Event& e) {
      log.push_back("Investor " + e.vChar());
      // The frame's handler runs inside this call, which is why its entry lands between "Investor
      // VK_DELETE" and "Investor done" in the second log.
      if (pass) host::passEvent(self, e);
      log.push_back("Investor done");
    });
    in(root, "LIST_TABLE").on(EventKind::KeyPhysical, [&](UIObject& self, host::Event& e) {
      log.push_back(self.name() + " " + e.vChar() + (e.isControlKeyDown() ? " ctrl" : ""));
    });
  });
  click("#RECORD8-2.Investor");
  press("VK_DELETE", true);
  // With `pass` false the frame's handler logs nothing: having a handler on the field is enough to
  // stop the bubbling.
  EXPECT_EQ(log, (Log{"Investor VK_DELETE", "Investor done"}));
  log.clear();
  pass = true;
  press("VK_DELETE", true);
  // passEvent hands the event on at once, inside the handler.
  EXPECT_EQ(log, (Log{"Investor VK_DELETE", "LIST_TABLE VK_DELETE ctrl", "Investor done"}));
}

// The Down key reaches DEALS as a MoveScrollDown action. Disabling the default leaves the focus on
// the first row; with the flag off, the same key and the same handler let it move to the second.
TEST_F(Events, DisableDefaultStopsTheHostsOwnHandling) {
  bool disable = true;
  open([&](host::Object& root) {
    in(root, "DEALS").on(EventKind::Action, [&](UIObject&, host::Event& e) {
      log.push_back("DEALS " + std::to_string(e.id()));
      if (disable) e.disableDefault();
    });
  });
  press("VK_DOWN");
  EXPECT_EQ(log, (Log{"DEALS " + std::to_string(host::act::MoveScrollDown)}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
  disable = false;
  press("VK_DOWN");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5-2.Dealname");
}

TEST_F(Events, DefaultHandlingRunsAfterTheHandlerAndAfterAnyMoveItMade) {
  // A scroll handler that moves the focus first (as highlighting the master
  // record does) and then lets the scroll happen.
  open([&](host::Object& root) {
    in(root, "DEALS").on(EventKind::Action, [&](UIObject& self, host::Event& e) {
      // Other actions are left alone, so only a scroll down pulls the focus back into the frame.
      if (e.id() != host::act::MoveScrollDown) return;
      // Asked through the frame, "Dealname" means the field in the frame's current row. That is
      // row 2, because the frame kept it as current while the focus was on NOTE.
      self.child("Dealname").moveTo();
      log.push_back("handler done on " + self.child("Dealname").container().name());
    });
  });
  click("#RECORD5-2.Dealname");
  click("NOTE");
  // The focus starts on NOTE, the handler brings it to row 2, and the default scroll then takes it
  // to row 3. Ending on #RECORD5-3 shows that the scroll starts from where the handler left the
  // focus.
  ui("DEALS").action(host::act::MoveScrollDown);
  EXPECT_EQ(log, (Log{"handler done on #RECORD5-2"}));
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5-3.Dealname");
}

TEST_F(Events, ScrollKeysAreAimedAtTheTableFrameAndDataKeysAtTheActiveField) {
  std::vector<std::string> got;
  // Each entry reads handler:id@target, so one string shows both who handled the action and what
  // it was aimed at.
  auto record = [&](UIObject& self, host::Event& e) {
    UIObject t;
    host::getTarget(self, e, t);
    got.push_back(self.name() + ":" + std::to_string(e.id()) + "@" + t.name());
  };
  open([&](host::Object& root) {
    in(root, "Investor").on(EventKind::Action, record);
    in(root, "LIST_TABLE").on(EventKind::Action, record);
  });
  click("#RECORD8-2.Investor");
  press("VK_DOWN");
  press("VK_UP");
  press("VK_NEXT");
  press("VK_PRIOR");
  press("VK_END");
  press("VK_HOME");
  press("VK_INSERT");
  press("VK_DELETE", true);
  press("VK_DELETE");  // Delete without Ctrl raises nothing
  // The same key twice gives two different actions: the first F9 begins editing, and the second
  // finds edit mode on and ends it.
  press("VK_F9");
  press("VK_F9");
  using namespace host::act;
  auto s = [](int id) { return std::to_string(id); };
  // Scroll actions are aimed at the frame itself, so Investor's handler does not see them. Data
  // actions are aimed at Investor, whose handler keeps them, so they do not show up a second time
  // under LIST_TABLE.
  EXPECT_EQ(got, (Log{"LIST_TABLE:" + s(MoveScrollDown) + "@LIST_TABLE", "LIST_TABLE:" + s(MoveScrollUp) + "@LIST_TABLE",
                      "LIST_TABLE:" + s(MoveScrollPageDown) + "@LIST_TABLE",
                      "LIST_TABLE:" + s(MoveScrollPageUp) + "@LIST_TABLE", "LIST_TABLE:" + s(MoveEnd) + "@LIST_TABLE",
                      "LIST_TABLE:" + s(MoveBegin) + "@LIST_TABLE", "Investor:" + s(DataInsertRecord) + "@Investor",
                      "Investor:" + s(DataDeleteRecord) + "@Investor", "Investor:" + s(DataBeginEdit) + "@Investor",
                      "Investor:" + s(DataEndEdit) + "@Investor"}));
}

TEST_F(Events, RecordKeysMoveThroughTheRowsOfAnUnboundFrame) {
  open();
  click("#RECORD8-2.Investor");
  // A page down from row 2 stops at the last of the seven rows. The first row's record has no
  // number, so the names run from #RECORD8, then #RECORD8-2, up to #RECORD8-7.
  press("VK_NEXT");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7.Investor");
  press("VK_DOWN");  // no row below: nothing happens
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7.Investor");
  press("VK_HOME");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8.Investor");
  press("VK_END");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7.Investor");
  press("VK_PRIOR");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8.Investor");
}

TEST_F(Events, F9SwitchesEditModeUnlessTheFieldSuppressesIt) {
  bool suppress = false;
  open([&](host::Object& root) {
    in(root, "Dealname").on(EventKind::Action, [&](UIObject&, host::Event& e) {
      if (suppress) e.disableDefault();
    });
  });
  press("VK_F9");
  EXPECT_TRUE(form.isEdit());
  press("VK_F9");
  EXPECT_FALSE(form.isEdit());
  // Edit mode is off at this point, so the suppressed F9 would otherwise have turned it on; the
  // check that follows can tell the two apart.
  suppress = true;
  press("VK_F9");
  EXPECT_FALSE(form.isEdit());
}

TEST_F(Events, TypingChangesTheFocusedFieldWithEditValue) {
  std::vector<std::string> values;
  open([&](host::Object& root) {
    in(root, "NOTE").on(EventKind::NewValue, [&](UIObject& self, host::Event& e) {
      values.push_back(self.get("value").toString() + " " + host::reasonName(e.reason()));
    });
  });
  click("NOTE");
  // Each character is a change of its own, so "ab" gives two newValue events, and the backspace
  // after it gives a third with the value back at "a".
  type("ab");
  press("VK_BACK");
  EXPECT_EQ(values, (Log{"a EditValue", "ab EditValue", "a EditValue"}));
  values.clear();
  // A value set from code also raises newValue, but with the reason FieldValue in place of
  // EditValue, so a handler can tell code from typing.
  ui("NOTE").set("value", "set by code");
  EXPECT_EQ(values, (Log{"set by code FieldValue"}));
  ui("NOTE").set("value", "set by code");  // no change: no newValue
  EXPECT_EQ(values.size(), 1u);
}

TEST_F(Events, PickMovesToTheRadioFieldAndSetsItsValue) {
  std::vector<std::string> seen;
  open([&](host::Object& root) {
    in(root, "RADBUT").on(EventKind::Open, [](UIObject& self, host::Event&) { self.set("value", "Index"); });
    in(root, "RADBUT").on(EventKind::NewValue, [&](UIObject& self, host::Event& e) {
      seen.push_back(self.get("value").toString() + " " + host::reasonName(e.reason()));
    });
  });
  EXPECT_EQ(ui("RADBUT").get("value").toString(), "Index");
  pick("RADBUT", "Name");
  EXPECT_EQ(focusName(), "RADBUT");
  press("VK_SPACE");  // the next button's value, round to the first
  click("#BUTTON26");
  // The four entries in turn: the Open handler sets Index, pick() chooses Name, the space bar
  // steps round to Index, and the click on #BUTTON26 sets Name. Only the first happens while the
  // form opens.
  EXPECT_EQ(seen, (Log{"Index StartupValue", "Name EditValue", "Index EditValue", "Name EditValue"}));
}

TEST_F(Events, TheValueSetWhileTheFormOpensIsAStartupValue) {
  std::string reason;
  // Registers the design directly, so the Open and NewValue handlers are in place before the form
  // opens; both have to run during the opening itself.
  registerForm(TwoFrames, [&](host::Session&) {
    auto spec = twoFrames();
    auto& rad = in(*spec.root, "RADBUT");
    rad.on(EventKind::Open, [](UIObject& self, host::Event&) { self.set("value", "Index"); });
    rad.on(EventKind::NewValue, [&](UIObject&, host::Event& e) { reason = host::reasonName(e.reason()); });
    return spec;
  });
  openForm(TwoFrames);
  EXPECT_EQ(reason, "StartupValue");
}

TEST_F(Events, DoubleClickBubblesMouseDouble) {
  open([&](host::Object& root) { in(root, "#PAGE2").on(EventKind::MouseDouble, logActions("page")); });
  doubleClick("#RECORD8-2.Investor");
  // The log ends in 0 because logActions() prints e.id(), and that is 0 for this mouse event. The
  // double click also moved the focus to the field, as the next check shows.
  EXPECT_EQ(log, (Log{"page 0"}));
  EXPECT_EQ(focusName(), "Investor");
}

// --- Screen updates

class CountingDesktop : public host::RecordingDesktop {
 public:
  // Stores one entry for each repaint, holding whether updates were still delayed at that moment,
  // so the vector gives both the number and the timing.
  void repaint(host::Session& s) override { repaints.push_back(s.screenUpdatesDelayed()); }
  std::vector<bool> repaints;
};

// Builds its own host and session, because the session needs this desktop. The order of
// declaration matters: the form is destroyed first, then the session, then the desktop and host it
// was given.
TEST(ScreenUpdates, ADelayHoldsRepaintsUntilTheOutermostEventEnds) {
  host::Host h;
  h.setAlias("WORK", "/nonexistent");
  CountingDesktop d;
  host::Session s(h, d);
  h.registerForm(TwoFrames, [](host::Session&) {
    auto spec = twoFrames();
    host::lookup(*spec.root, "Dealname")->on(EventKind::KeyPhysical, [](UIObject& self, host::Event&) {
      // The handler does not switch the delay off. The end of the key event does that, and the
      // color change then shows up as a single repaint.
      self.session().delayScreenUpdates(true);
      self.set("color", host::Gray);
    });
    return spec;
  });
  host::Form f;
  ASSERT_TRUE(f.open(s, TwoFrames));
  d.repaints.clear();
  s.key("x");
  EXPECT_EQ(d.repaints, (std::vector<bool>{false}));  // once, after the delay ended
  EXPECT_FALSE(s.screenUpdatesDelayed());
}

}  // namespace
}  // namespace hosttest
