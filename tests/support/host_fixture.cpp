/*
 * Drives a session as a user would and records what its objects receive. The verbs resolve a name
 * on the active form through find, then hand the object to the session; a missing name is a
 * non-fatal failure, so the test runs on. Events come back through the callback that
 * EventSpy::attach puts on the session.
 */
#include "tests/support/host_fixture.h"

#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"

namespace hosttest {

void EventSpy::attach(host::Session& session) {
  // The callback holds `this`, so the spy must outlive it or be detached first. The filter is read
  // at each event, so a change by only() affects later events.
  session.eventSpy = [this](const host::Object& o, const host::Event& e) {
    if (!kinds_.empty() && !kinds_.count(e.kind)) return;
    std::string entry = std::string(host::eventName(e.kind)) + "(" + o.name;
    if (reasons_) entry += std::string(", ") + host::reasonName(e.reasonCode);
    log.push_back(entry + ")");
  };
}

std::vector<std::string> EventSpy::take() {
  auto out = std::move(log);
  // A moved-from vector has no guaranteed content; this makes it surely empty.
  log.clear();
  return out;
}

HostFixture::HostFixture() {
  host.setAlias("WORK", dir.path());
  spy.attach(session);
}

// `spy` is declared after `session` and so is destroyed first; an event raised while the session
// closes would otherwise reach a dead spy.
HostFixture::~HostFixture() { session.eventSpy = nullptr; }

void HostFixture::registerForm(std::string_view aliasPath, host::FormDesign design) {
  host.registerForm(aliasPath, std::move(design));
}

host::Form HostFixture::openForm(std::string_view aliasPath) {
  host::Form f;
  if (!f.open(session, aliasPath)) ADD_FAILURE() << "cannot open " << aliasPath << ": " << session.pendingError().text;
  return f;
}

host::Object* HostFixture::find(std::string_view name) {
  host::FormInstance* f = session.activeForm();
  return f ? host::lookup(f->root(), name) : nullptr;
}

host::UIObject HostFixture::ui(std::string_view name) {
  host::Object* o = find(name);
  if (!o) {
    ADD_FAILURE() << "no object " << name;
    return {};
  }
  // shared_from_this requires that the object is already owned by a shared_ptr.
  return host::UIObject(session, o->shared_from_this());
}

void HostFixture::press(const std::string& key, bool ctrl, bool shift) { session.key(key, ctrl, shift); }

void HostFixture::click(std::string_view name) {
  if (host::Object* o = find(name)) session.click(*o);
  else ADD_FAILURE() << "no object " << name;
}

void HostFixture::doubleClick(std::string_view name) {
  if (host::Object* o = find(name)) session.doubleClick(*o);
  else ADD_FAILURE() << "no object " << name;
}

void HostFixture::pick(std::string_view field, const std::string& value) {
  if (host::Object* o = find(field)) session.pick(*o, value);
  else ADD_FAILURE() << "no object " << field;
}

void HostFixture::type(const std::string& text) { session.type(text); }

std::string HostFixture::focusName() {
  host::Object* o = session.focus();
  return o ? o->name : "";
}

std::string HostFixture::focusPath() {
  host::Object* o = session.focus();
  return o ? o->fullName() : "";
}

host::Box HostFixture::lastBox() const {
  // The blank Info box stands for "none shown"; use boxes() to tell it from a real blank box.
  if (desktop.boxes.empty()) return host::Box{host::BoxKind::Info, "", ""};
  return desktop.boxes.back();
}

}  // namespace hosttest
