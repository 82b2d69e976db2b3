// Forms and libraries: aliases, opening and closing, titles, the modal
// wait, form methods, edit mode and the shared library instance.
#include <gtest/gtest.h>

#include "host/ui/library.h"
#include "host/ui/runtime.h"
#include "tests/host/twoframes.h"
#include "tests/support/host_fixture.h"

namespace hosttest {
namespace {

using host::EventKind;
using host::UIObject;
using Log = std::vector<std::string>;

// Builds the smallest design these tests need: a form with one page and one field, which takes the
// focus when the form opens. Tests add handlers, methods or variables to the result before
// returning it from a factory.
host::FormSpec dialog(std::string title) {
  auto root = std::make_shared<host::Object>(host::ObjectClass::Form, "#FORM1", host::Rect{});
  auto& page = root->add(host::ObjectClass::Page, "#PAGE2", {0, 0, 5000, 3000});
  page.add(host::ObjectClass::Field, "fdMemo", {100, 100, 4000, 2000});
  host::FormSpec spec;
  spec.root = root;
  spec.title = std::move(title);
  return spec;
}

class Forms : public HostFixture {
 protected:
  // Only registers the designs; no form is open when a test starts. A test may register the same
  // name again to put its own design in place, as the modal wait test does with DIALOG.
  Forms() {
    registerForm(TwoFrames, [](host::Session&) { return twoFrames(); });
    registerForm(":WORK:DIALOG", [](host::Session&) { return dialog("Dialog"); });
  }
};

// --- Aliases

struct PathCase {
  const char* path;
  int code;
};

TEST_F(Forms, UnknownNamesAndPathsThatLeaveTheAliasFailAndOpenNothing) {
  // The two codes separate what cannot be found from what is not allowed. An unknown name, an
  // unknown alias or an empty name gives FormNotFound; a slash or backslash after the alias gives
  // BadPath, even without "..".
  const PathCase cases[] = {
      {":WORK:NOSUCHFORM", host::err::FormNotFound},  {":NOALIAS:DIALOG", host::err::FormNotFound},
      {":WORK:../DIALOG", host::err::BadPath},        {":WORK:sub/DIALOG", host::err::BadPath},
      {":WORK:..\\DIALOG", host::err::BadPath},       {":WORK:", host::err::FormNotFound},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new handle for each case, so isAssigned() speaks for this open() alone.
    host::Form f;
    EXPECT_FALSE(f.open(session, c.path));
    EXPECT_EQ(session.errorCode(), c.code);
    EXPECT_FALSE(session.pendingError().text.empty());
    EXPECT_FALSE(f.isAssigned());
    EXPECT_TRUE(session.enumFormNames().empty());
  }
}

TEST_F(Forms, AliasPathsMatchWithoutRegardToCaseAndAliasesNameDirectories) {
  host::Form f;
  EXPECT_TRUE(f.open(session, ":work:dialog"));
  std::string d;
  // The alias can be written with or without its colons: WORK is looked up with them here, and
  // ZEBFORMS is set with them below but found without, in lower case.
  EXPECT_TRUE(host.aliasDir(":WORK:", d));
  EXPECT_EQ(d, dir.path());
  EXPECT_FALSE(host.aliasDir("ZEBFORMS", d));
  host.setAlias(":ZEBFORMS:", "/tmp/zeb");
  EXPECT_TRUE(host.aliasDir("zebforms", d));
  EXPECT_EQ(d, "/tmp/zeb");
}

// --- Opening, titles, closing

TEST_F(Forms, OpenFormsAreFoundByTitleInOpeningOrder) {
  auto a = openForm(TwoFrames);
  auto b = openForm(":WORK:DIALOG");
  EXPECT_EQ(session.enumFormNames(), (Log{"Two Frames", "Dialog"}));
  // The list shows the current title and keeps the form's place in the opening order. From here on
  // "Dialog" no longer finds this form, so the later attach() with the old title fails.
  b.setTitle("Editing Notepad...");
  EXPECT_EQ(session.enumFormNames(), (Log{"Two Frames", "Editing Notepad..."}));
  host::Form c;
  EXPECT_TRUE(c.attach(session, "Two Frames"));
  EXPECT_TRUE(c == a);
  EXPECT_FALSE(c.attach(session, "Dialog"));
  EXPECT_GT(a.windowHandle(), 0);
  EXPECT_NE(a.windowHandle(), b.windowHandle());
  host::Form viaSelf;
  // Attaches through an object on the form instead of a title, which gives a handle equal to `b`.
  EXPECT_TRUE(viaSelf.attach(b.object("fdMemo")));
  EXPECT_TRUE(viaSelf == b);
}

TEST_F(Forms, ClosingAFormDetachesEveryHandleOnIt) {
  auto f = openForm(":WORK:DIALOG");
  UIObject memo = f.object("fdMemo");
  EXPECT_TRUE(memo.isAssigned());
  // Closing through `f` also clears `memo`, a separate handle to an object on the form. That is
  // why the second close() has nothing to close and returns false.
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.isAssigned());
  EXPECT_FALSE(memo.isAssigned());
  EXPECT_FALSE(f.close());
  EXPECT_TRUE(session.enumFormNames().empty());
  EXPECT_EQ(session.activeForm(), nullptr);
}

TEST_F(Forms, TheActiveObjectIsTheFocusOrTheFormItself) {
  auto f = openForm(TwoFrames);
  EXPECT_EQ(f.active().fullName(), "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
  auto d = openForm(":WORK:DIALOG");
  EXPECT_EQ(d.active().name(), "fdMemo");
  EXPECT_EQ(session.activeForm(), d.instance());
}

TEST_F(Forms, EditModeIsTheFormsAndEditSucceedsWhenAlreadyOn) {
  auto f = openForm(TwoFrames);
  EXPECT_FALSE(f.isEdit());
  EXPECT_FALSE(ui("Investor").get("Editing").toLogical());
  // Edit mode is switched on through one field, and the form, the frames and the Editing property
  // all follow it. It is switched off through the form, and DEALS, in the other frame, reports the
  // change.
  EXPECT_TRUE(ui("Investor").edit());
  EXPECT_TRUE(f.edit());
  EXPECT_TRUE(ui("LIST_TABLE").isEdit());
  EXPECT_TRUE(ui("Investor").get("Editing").toLogical());
  EXPECT_TRUE(f.endEdit());
  EXPECT_FALSE(ui("DEALS").isEdit());
}

TEST_F(Forms, EditModeChangesThroughItsActionsWhichAHandlerCanRefuse) {
  registerForm(":WORK:STRICT", [](host::Session&) {
    auto spec = dialog("Strict");
    // The handler sits on the form itself, so it catches the action wherever editing is asked for:
    // edit() on the form and edit() on fdMemo both fail here.
    spec.root->on(EventKind::Action, [](UIObject&, host::Event& e) {
      if (e.id() == host::act::DataBeginEdit) e.disableDefault();
    });
    return spec;
  });
  auto f = openForm(":WORK:STRICT");
  EXPECT_FALSE(f.edit());
  EXPECT_FALSE(f.object("fdMemo").edit());
  EXPECT_EQ(session.errorCode(), host::err::CannotEdit);
  EXPECT_FALSE(f.isEdit());
  // Leaving edit mode is not refused here; a form not in edit mode leaves it at once.
  EXPECT_TRUE(f.endEdit());
}

TEST_F(Forms, MethodsOfAFormAreCalledWithTheirParameters) {
  registerForm(":WORK:ADDDLG", [](host::Session&) {
    auto spec = dialog("Add");
    // The array goes in by reference, so a method can read its input from it or fill it with
    // results, as the second method does.
    spec.methods["getParms"] = [](UIObject& self, host::DynArray& p) {
      self.child("fdMemo").set("value", p.at("Title"));
    };
    spec.methods["returnParms"] = [](UIObject& self, host::DynArray& p) {
      p.set("Action", "Accept");
      p.set("Title", self.child("fdMemo").get("value").toString());
    };
    return spec;
  });
  auto f = openForm(":WORK:ADDDLG");
  host::DynArray send, reply;
  send.set("Title", "New Deal");
  EXPECT_TRUE(f.callMethod("getParms", send));
  // The name is registered as "returnParms", so this call shows that method names are matched
  // without regard to case.
  EXPECT_TRUE(f.callMethod("RETURNPARMS", reply));
  EXPECT_EQ(reply.at("Action"), "Accept");
  EXPECT_EQ(reply.at("Title"), "New Deal");
  EXPECT_FALSE(f.callMethod("noSuchMethod", reply));
  EXPECT_EQ(session.errorCode(), host::err::ObjectNotFound);
}

// --- Modal wait

TEST_F(Forms, WaitRunsInputsUntilTheFormReturns) {
  auto f = openForm(":WORK:DIALOG");
  Log steps;
  desktop.queueInput([&](host::Session& s) {
    steps.push_back("typing");
    s.type("hi");
  });
  desktop.queueInput([&](host::Session&) {
    steps.push_back("return");
    f.formReturn(host::Value("Accept"));
  });
  desktop.queueInput([&](host::Session&) { steps.push_back("never"); });
  // Takes the queued inputs one at a time: the first types into the dialog's focused field, and
  // the second calls formReturn(), which ends the wait with "Accept". The third is left in the
  // queue.
  host::Value v = f.wait();
  EXPECT_EQ(v.toString(), "Accept");
  EXPECT_EQ(steps, (Log{"typing", "return"}));
  EXPECT_EQ(f.object("fdMemo").get("value").toString(), "hi");
  EXPECT_EQ(desktop.inputs.size(), 1u);  // the rest stays for later
}

TEST_F(Forms, WaitReturnsAtOnceWhenTheFormReturnedBeforeAndUnassignedWhenInputRunsOut) {
  auto f = openForm(":WORK:DIALOG");
  f.formReturn(host::Value(42));
  // The value was there before the wait began, so no input is needed. This wait also uses it up,
  // and the next one finds neither a value nor an input and returns unassigned.
  EXPECT_EQ(f.wait().toNumber(), 42);
  host::Value none = f.wait();  // no input will come: never hang
  EXPECT_FALSE(none.isAssigned());
}

TEST_F(Forms, AWaitFromAHandlerRunsTheQueueAndInputsAndEndsWhenTheDialogCloses) {
  Log steps;
  registerForm(":WORK:CALLER", [&](host::Session&) {
    auto spec = dialog("Caller");
    host::lookup(*spec.root, "fdMemo")->on(EventKind::Action, [&](UIObject& self, host::Event&) {
      host::Form dlg;
      ASSERT_TRUE(dlg.open(self.session(), ":WORK:DIALOG"));
      // Posted to the dialog's own field and run while wait() is going on, although the caller's
      // handler has not finished yet.
      dlg.object("fdMemo").postAction(host::act::UserAction + 9);
      host::Value v = dlg.wait();
      steps.push_back("wait gave " + v.toString());
      dlg.close();
    });
    return spec;
  });
  // Registered again before anything opens it, so the caller gets a dialog whose field logs its
  // actions.
  registerForm(":WORK:DIALOG", [&](host::Session&) {
    auto spec = dialog("Dialog");
    host::lookup(*spec.root, "fdMemo")->on(EventKind::Action, [&](UIObject&, host::Event& e) {
      steps.push_back("dialog action " + std::to_string(e.id() - host::act::UserAction));
    });
    return spec;
  });
  auto caller = openForm(":WORK:CALLER");
  desktop.queueInput([&](host::Session& s) {
    host::Form d;
    // Found by title because `dlg` is a local variable of the caller's handler and cannot be
    // reached from this input.
    d.attach(s, "Dialog");
    d.formReturn(host::Value("Cancel"));
  });
  // Returns only after the caller's handler has gone through open, wait and close, so the steps
  // are complete and only "Caller" is left in the list.
  caller.object("fdMemo").action(host::act::UserAction + 1);
  EXPECT_EQ(steps, (Log{"dialog action 9", "wait gave Cancel"}));
  EXPECT_EQ(session.enumFormNames(), (Log{"Caller"}));
}

// --- Libraries

struct Counter : host::LibraryState {
  explicit Counter(int* alive) : alive(alive) { ++*alive; }
  ~Counter() override { --*alive; }
  // closeAndCount: a method during which its caller's last handle goes (as
  // when the calling form closes while a modal wait runs other events).
  int closeAndCount(host::Library& handle) {
    // Drops the only handle while this object's own method is running. The next line reads a
    // member, so the object must still exist after the close.
    handle.close();
    return *alive;
  }
  int* alive;
  int calls = 0;
};

TEST_F(Forms, ALibraryKeepsOneStateWhileAnyHandleIsOpen) {
  int alive = 0;
  host.registerLibrary(":WORK:utils", [&](host::Session&) { return std::make_shared<Counter>(&alive); });
  host::Library a, b;
  EXPECT_TRUE(a.open(session, ":WORK:utils"));
  // The spelling differs only in case, so this joins the state that `a` opened. The count made
  // through `a` is visible through `b`, and the factory has run once.
  EXPECT_TRUE(b.open(session, ":work:UTILS"));
  a.get<Counter>()->calls++;
  EXPECT_EQ(b.get<Counter>()->calls, 1);
  EXPECT_EQ(alive, 1);
  a.close();
  b.close();
  EXPECT_EQ(alive, 0);
  host::Library c;
  EXPECT_TRUE(c.open(session, ":WORK:utils"));
  EXPECT_EQ(c.get<Counter>()->calls, 0);  // a fresh instance
}

TEST_F(Forms, ALibraryLivesUntilTheCallThatLostItsLastHandleReturns) {
  int alive = 0;
  host.registerLibrary(":WORK:utils", [&](host::Session&) { return std::make_shared<Counter>(&alive); });
  host::Library only;
  ASSERT_TRUE(only.open(session, ":WORK:utils"));
  // alive is 1 when read inside the call and 0 on the next line, so the state ends with this
  // statement and not with the handle.
  EXPECT_EQ(only.get<Counter>()->closeAndCount(only), 1);  // still there inside the call
  EXPECT_EQ(alive, 0);                                       // and gone after it
}

TEST_F(Forms, ALibraryOpenedByAFormEndsWhenTheFormCloses) {
  int alive = 0;
  host.registerLibrary(":WORK:utils", [&](host::Session&) { return std::make_shared<Counter>(&alive); });
  registerForm(":WORK:LIBFORM", [](host::Session&) {
    auto spec = dialog("Lib");
    // A new handle for each form, shared by the form's variables and its Open handler. Two open
    // forms therefore hold two handles on one state, and the state ends only when the second form
    // closes.
    auto lib = std::make_shared<host::Library>();
    spec.vars = lib;
    spec.root->child("#PAGE2")->on(EventKind::Open, [lib](UIObject& self, host::Event&) {
      lib->open(self.session(), ":WORK:utils");
    });
    return spec;
  });
  auto f = openForm(":WORK:LIBFORM");
  auto g = openForm(":WORK:LIBFORM");
  EXPECT_EQ(alive, 1);
  f.close();
  EXPECT_EQ(alive, 1);
  g.close();
  EXPECT_EQ(alive, 0);
}

TEST_F(Forms, AnUnknownOrUnopenedLibraryFails) {
  host::Library l;
  EXPECT_FALSE(l.open(session, ":WORK:nolib"));
  EXPECT_EQ(session.errorCode(), host::err::FormNotFound);
  EXPECT_FALSE(l.open(session, ":WORK:../utils"));
  EXPECT_EQ(session.errorCode(), host::err::BadPath);
  EXPECT_FALSE(l.isAssigned());
  // No handler is running here, so the HandlerEnd thrown for a handle without a library comes
  // straight out to the test.
  EXPECT_THROW(l.get<Counter>(), host::HandlerEnd);
}

}  // namespace
}  // namespace hosttest
