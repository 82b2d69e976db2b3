// Test support for the host runtime: a Host with ":WORK:" on a fresh
// temporary directory, a RecordingDesktop, a Session (one user), an event
// spy, and verbs that act as the user does.
//
//   HostFixture  a GoogleTest fixture: `openForm(":WORK:NAME")`,
//                `press("VK_TAB")`, `click("Investor")`, `pick("RADBUT",
//                "Name")`, `type("abc")`, `ui("LIST_TABLE")`, `focusName()`,
//                `boxes()`, `lastBox()`; `newUser()` for a second user.
//   EventSpy     records "kind(name)" for every event delivered to an object
//                (move, open and newValue events for every object they
//                reach; action, keyPhysical and mouseDouble where a handler
//                took them), optionally with the reason: "arrive(#RECORD8,
//                UserMove)".
//
// Names given to the verbs are looked up as a handler of the active form's
// form object would name them (dotted paths and live record names work).
// Everything a fixture makes is removed when it ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/desktop.h"
#include "host/ui/event.h"
#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "tests/support/tempdir.h"

namespace hosttest {

// HostTempDir: a fresh directory, removed with its contents at the end.
using HostTempDir = testsupport::TempDir;

class EventSpy {
 public:
  // attach: records the events of `session` from now on.
  void attach(host::Session& session);
  // only: records just these kinds (all kinds when empty).
  void only(std::set<host::EventKind> kinds) { kinds_ = std::move(kinds); }
  void withReason(bool on) { reasons_ = on; }
  // take: the entries recorded since the last take/clear, and clears them.
  std::vector<std::string> take();
  void clear() { log.clear(); }

  std::vector<std::string> log;

 private:
  std::set<host::EventKind> kinds_;
  bool reasons_ = false;
};

// A user: a desktop of their own and a session on the shared host.
struct User {
  explicit User(host::Host& host) : session(host, desktop) {}
  host::RecordingDesktop desktop;
  host::Session session;
};

class HostFixture : public ::testing::Test {
 protected:
  HostFixture();
  ~HostFixture() override;

  // registerForm: `design` opens as `aliasPath` (":WORK:NAME").
  void registerForm(std::string_view aliasPath, host::FormDesign design);
  // openForm: opens the form; a failure fails the test.
  host::Form openForm(std::string_view aliasPath);

  // The user's verbs (on the active form).
  void press(const std::string& key, bool ctrl = false, bool shift = false);
  void click(std::string_view name);
  void doubleClick(std::string_view name);
  void pick(std::string_view field, const std::string& value);
  void type(const std::string& text);

  // ui: a handle on the named object of the active form; fails the test
  // (and returns an unattached handle) when there is none.
  host::UIObject ui(std::string_view name);
  host::Object* find(std::string_view name);
  // focusName / focusPath: the name / full name of the focus, "" when none.
  std::string focusName();
  std::string focusPath();

  const std::vector<host::Box>& boxes() const { return desktop.boxes; }
  host::Box lastBox() const;
  void clearBoxes() { desktop.boxes.clear(); }

  std::unique_ptr<User> newUser() { return std::make_unique<User>(host); }

  HostTempDir dir;
  host::Host host;
  host::RecordingDesktop desktop;
  host::Session session{host, desktop};
  EventSpy spy;
};

}  // namespace hosttest
