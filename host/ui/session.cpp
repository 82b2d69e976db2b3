// The host and its sessions: aliases and registrations; errors, the one
// dispatch seam, the action queue, system procedures and user input.
#include "host/ui/session.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/core/utf8.h"
#include "host/ui/fieldedit.h"
#include "host/ui/focus.h"
#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"
#include "host/ui/tableframe.h"

namespace host {

// --- Host ---------------------------------------------------------------

Host::Host() = default;
Host::~Host() = default;

namespace {

// Takes off at most one colon at each end and upper-cases the rest, so "work", "WORK" and ":work:"
// all give "WORK", the form in which splitAliasPath returns an alias.
std::string aliasKey(std::string_view alias) {
  std::string a(alias);
  if (!a.empty() && a.front() == ':') a.erase(0, 1);
  if (!a.empty() && a.back() == ':') a.pop_back();
  return upper(a);
}

// splitAliasPath: ":ALIAS:name" -> ("ALIAS", "name"); a plain name is in
// the working alias.
void splitAliasPath(std::string_view path, std::string& alias, std::string& name) {
  if (!path.empty() && path.front() == ':') {
    // The search starts at 1 to pass over the leading colon: for ":work:orders" end is 5, which
    // gives alias "WORK" and name "orders". With no second colon the whole text, colon included,
    // becomes a name in WORK, and resolve then refuses it for that colon.
    size_t end = path.find(':', 1);
    if (end != std::string_view::npos) {
      alias = upper(path.substr(1, end - 1));
      name = std::string(path.substr(end + 1));
      return;
    }
  }
  alias = "WORK";
  name = std::string(path);
}

}  // namespace

void Host::setAlias(std::string_view alias, std::string directory) { aliases_[aliasKey(alias)] = std::move(directory); }

bool Host::aliasDir(std::string_view alias, std::string& dir) const {
  auto it = aliases_.find(aliasKey(alias));
  if (it == aliases_.end()) return false;
  dir = it->second;
  return true;
}

bool Host::resolve(std::string_view aliasPath, std::string& key, Error& error) const {
  std::string alias, name;
  splitAliasPath(aliasPath, alias, name);
  if (name.empty()) {
    error = Error{err::FormNotFound, "No form or library is named by \"" + std::string(aliasPath) + "\"."};
    return false;
  }
  if (name.find("..") != std::string::npos || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find(':') != std::string::npos) {
    error = Error{err::BadPath, "The name \"" + name + "\" would leave the directory of the alias :" + alias + ":."};
    return false;
  }
  // The key is written before the alias is checked, so a caller must go by the return value and
  // not by whether the key is filled.
  key = ":" + alias + ":" + upper(name);
  std::string prefix = ":" + alias + ":";
  bool aliasKnown = aliases_.count(alias) != 0;
  // An alias without a directory still counts as known when a form or library is registered under
  // it. Whether this particular name is registered is not checked here; formDesign and
  // libraryFactory answer that with null.
  for (auto& entry : forms_)
    if (entry.first.rfind(prefix, 0) == 0) aliasKnown = true;
  for (auto& entry : libraries_)
    if (entry.first.rfind(prefix, 0) == 0) aliasKnown = true;
  if (!aliasKnown) {
    error = Error{err::FormNotFound, "The alias :" + alias + ": is not defined."};
    return false;
  }
  return true;
}

namespace {
// Must build the same text as resolve does, since the maps are searched by exact key:
// ":work:orders" becomes ":WORK:ORDERS". Unlike resolve, it checks nothing.
std::string registrationKey(std::string_view aliasPath) {
  std::string alias, name;
  splitAliasPath(aliasPath, alias, name);
  return ":" + alias + ":" + upper(name);
}
}  // namespace

void Host::registerForm(std::string_view aliasPath, FormDesign design) {
  // A second registration under the same key replaces the first.
  forms_[registrationKey(aliasPath)] = std::move(design);
}

void Host::registerLibrary(std::string_view aliasPath, LibraryFactory factory) {
  libraries_[registrationKey(aliasPath)] = std::move(factory);
}

const FormDesign* Host::formDesign(const std::string& key) const {
  auto it = forms_.find(key);
  return it == forms_.end() ? nullptr : &it->second;
}

const LibraryFactory* Host::libraryFactory(const std::string& key) const {
  auto it = libraries_.find(key);
  return it == libraries_.end() ? nullptr : &it->second;
}

std::string Host::database() const {
  if (!database_.empty()) return database_;
  std::string dir;
  // The result is ignored on purpose of the default: when WORK has no directory, dir stays empty
  // and so does the location returned.
  aliasDir("WORK", dir);
  return dir;
}

// --- Session ------------------------------------------------------------

Session::Session(Host& host, Desktop& desktop) : host_(host), desktop_(desktop) {}

Session::~Session() {
  // Forms first: their variables hold library handles and cursors that
  // refer to this session.
  queue_.clear();
  // Every form is marked closed before the first one is destroyed, so whatever runs during the
  // teardown finds none of them open.
  for (auto& f : forms_) f->closed = true;
  // Moved to a local first, so that forms_ is already empty while the forms are being destroyed.
  auto forms = std::move(forms_);
  forms.clear();
  closed_.clear();
  libraries_.clear();
}

// --- Errors

void Session::fail(Error e) {
  // Set before any throw, so the error can be read whether this returns or not. Outside a tryBlock
  // it does return, which is why callers follow it with their own return of false.
  pending_ = e;
  if (tryDepth_ > 0 && (!e.warning || trapWarnings_)) throw Trapped(std::move(e));
}

// Callers rely on this never returning: UIObject::resync, for one, dereferences its object right
// after the null check that raises.
void Session::raise(Error e) {
  pending_ = e;
  if (tryDepth_ > 0) throw Trapped(std::move(e));
  throw HandlerEnd(std::move(e));
}

bool Session::tryBlock(CallRef<void()> body, CallRef<void()> onFail) {
  ++tryDepth_;
  try {
    body();
  } catch (const Trapped& t) {
    // The depth drops before onFail runs, so a failure inside onFail belongs to the enclosing
    // block. With two nested blocks the depth is 2, falls to 1 here, and a raise in onFail throws
    // Trapped to the outer block.
    --tryDepth_;
    pending_ = t.error;
    if (onFail) onFail();
    return false;
  } catch (const HandlerEnd& h) {
    // raise throws HandlerEnd only at depth 0, which within a body means behind a Boundary that
    // has set the depth to zero.
    --tryDepth_;
    pending_ = h.error;
    if (onFail) onFail();
    return false;
  } catch (...) {
    // Other exceptions are not failures of the script: the depth is put right and they travel on
    // without onFail.
    --tryDepth_;
    throw;
  }
  --tryDepth_;
  return true;
}

// --- Boundaries

Boundary::Boundary(Session& session)
    : session_(session), savedTryDepth_(session.tryDepth_), savedRunning_(DataSession::running_) {
  // With the depth at zero, fail returns and raise throws HandlerEnd, whatever tryBlock surrounds
  // the caller. The destructor restores both values, also while an exception unwinds, so
  // boundaries must end in the reverse order of their making.
  session_.tryDepth_ = 0;
  DataSession::running_ = &session_;
}

Boundary::~Boundary() {
  session_.tryDepth_ = savedTryDepth_;
  DataSession::running_ = savedRunning_;
}

void Session::reportError(const Error& e) {
  pending_ = e;
  ++failures_;
  desktop_.showBox(Box{BoxKind::Error, "Error", e.text});
}

// --- System procedures

void Session::msgInfo(const std::string& title, const std::string& text) {
  // An information box counts as a failure too, which keeps userInput from clearing the status
  // line. msgQuestion leaves the counter alone.
  ++failures_;
  desktop_.showBox(Box{BoxKind::Info, title, text});
}

void Session::msgStop(const std::string& title, const std::string& text) {
  ++failures_;
  desktop_.showBox(Box{BoxKind::Stop, title, text});
}

std::string Session::msgQuestion(const std::string& title, const std::string& text) {
  return desktop_.showBox(Box{BoxKind::Question, title, text});
}

void Session::message(const std::string& text) {
  statusText_ = text;
  // Counted rather than compared by text, so giving the same message twice still registers as a
  // new one.
  ++messages_;
  desktop_.status(text);
}

void Session::userInput(CallRef<void()> f) {
  // The counters are compared around the whole outer event. If this is the outermost one, that
  // includes the posted actions drained at its end, so a message from one of them also keeps the
  // status line. When f throws, the line is left as it is.
  uint64_t messages = messages_, failures = failures_;
  outer(f);
  if (messages_ == messages && failures_ == failures && !statusText_.empty()) message("");
}

void Session::errorShow() {
  ++failures_;
  desktop_.showBox(Box{BoxKind::Error, "Error", pending_.isSet() ? pending_.text : std::string("No error.")});
}

void Session::setMouseShape(MouseShape shape) { desktop_.mouseShape(shape); }

void Session::delayScreenUpdates(bool on) {
  if (modeSpy) modeSpy("delayScreenUpdates", on);
  // Repaints only on the change from delayed to not delayed; switching off twice repaints once.
  if (delayed_ && !on) desktop_.repaint(*this);
  delayed_ = on;
}

std::string Session::readEnvironmentString(const std::string& key) const {
  auto it = env_.find(key);
  return it == env_.end() ? std::string() : it->second;
}

void Session::writeEnvironmentString(const std::string& key, const std::string& value) { env_[key] = value; }

void Session::sleep(int ms) {
  // Only what was queued before the sleep began.
  size_t n = queue_.size();
  // The count is fixed up front: with three actions queued and the first posting another, three
  // run and one stays. The test for empty covers a nested sleep that has already taken some of
  // them.
  for (size_t i = 0; i < n && !queue_.empty(); ++i) {
    auto [target, id] = queue_.front();
    queue_.pop_front();
    runQueued(target, id);
  }
  if (ms > 0) {
    freshReads();  // no snapshot waits through a pause
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

std::vector<std::string> Session::enumFormNames() const {
  std::vector<std::string> out;
  for (auto& f : forms_) out.push_back(f->title);
  return out;
}

// --- Events and actions

bool Session::dispatch(Object& obj, Event& e) {
  if (eventSpy) eventSpy(obj, e);
  auto it = obj.handlers.find(e.kind);
  // Having no handler is no failure, so the result is true.
  if (it == obj.handlers.end() || !it->second || !*it->second) return true;
  std::shared_ptr<const Handler> h = it->second;  // a handler may replace itself
  UIObject self(*this, obj);
  // A handler's failures belong to the handler, not to a tryBlock that
  // happens to be running around the event that reached it.
  Boundary boundary(*this);
  bool ok = true;
  try {
    (*h)(self, e);
  } catch (const HandlerEnd& x) {
    ok = false;
    reportError(x.error);
  } catch (const Trapped& x) {
    ok = false;
    reportError(x.error);
  } catch (const std::exception& x) {
    // Turns a C++ exception into a host error shown to the user. Something thrown that is none of
    // these three kinds passes through to the caller.
    ok = false;
    reportError(Error{err::HandlerFailed, std::string("The handler failed: ") + x.what()});
  }
  return ok;
}

// The queue holds a weak reference, so a waiting action does not keep its target alive; runQueued
// drops it if the target is gone.
void Session::postAction(Object& target, int id) { queue_.emplace_back(target.weak_from_this(), id); }

bool Session::action(Object& target, int id) {
  bool ok = true;
  // Moves caused while the form is still opening carry StartupValue as their reason instead of
  // HandlerMove.
  Reason r = target.form && target.form->opening ? Reason::StartupValue : Reason::HandlerMove;
  outer([&] { ok = runAction(*this, target, id, r); });
  return ok;
}

void Session::runQueued(std::weak_ptr<Object> target, int id) {
  auto o = target.lock();
  if (!o || !o->form || o->form->closed) return;  // its form closed: dropped
  // The raised depth makes every outer call inside the action a nested one, which neither drains
  // the queue nor repaints.
  ++eventDepth_;
  try {
    runAction(*this, *o, id, Reason::HandlerMove);
  } catch (...) {
    --eventDepth_;
    throw;
  }
  --eventDepth_;
}

void Session::drain() {
  // Actions posted by a running action are taken in this same loop, after those already waiting.
  while (!queue_.empty()) {
    auto [target, id] = queue_.front();
    queue_.pop_front();
    runQueued(target, id);
  }
}

void Session::outer(CallRef<void()> f) {
  // The outermost event's reads share one snapshot (see the design note).
  ReadHold reads(*this, eventDepth_ == 0 && !draining_);
  // The hold above is declared first and so released last: the snapshot also covers the queue
  // drained in finishOuter.
  ++eventDepth_;
  try {
    f();
  } catch (...) {
    --eventDepth_;
    // The closing work is done even when f failed, so posted actions still run before the
    // exception goes on.
    finishOuter();
    throw;
  }
  --eventDepth_;
  finishOuter();
}

void Session::finishOuter() {
  if (eventDepth_ != 0 || draining_) return;
  draining_ = true;
  // Keeps the events started below from counting as outermost. After a click the depth is back at
  // 0 and becomes 1 here; a posted action makes it 2, an outer call within it 3, and on return to
  // 2 the nested finishOuter leaves at once.
  ++eventDepth_;
  auto settleAll = [this] {
    // A copy, so that forms opened or closed meanwhile cannot upset the loop, and each form in it
    // stays alive.
    auto forms = forms_;
    for (auto& f : forms) settleFocus(*this, *f);
  };
  // Settled before the drain so that queued actions start from a settled focus, and again
  // afterwards because they may move it.
  settleAll();
  drain();
  settleAll();
  --eventDepth_;
  draining_ = false;
  delayed_ = false;
  desktop_.repaint(*this);
  // Last, because closed forms must outlive everything above that may still point at their
  // objects.
  closed_.clear();
}

// --- Focus

FormInstance* Session::activeForm() const {
  auto f = active_.lock();
  if (f && !f->closed) return f.get();
  // Without a usable active form, the one opened last takes its place.
  return forms_.empty() ? nullptr : forms_.back().get();
}

void Session::activate(FormInstance* f) {
  // A form that is not in the list leaves the active form unchanged.
  for (auto& p : forms_)
    if (p.get() == f) active_ = p;
}

Object* Session::focus() const {
  FormInstance* f = activeForm();
  return f ? f->focusObject() : nullptr;
}

bool Session::moveTo(Object& target, Reason reason) {
  FormInstance* f = target.form;
  if (!f || f->closed) {
    fail(Error{err::NotOpen, "The form of \"" + target.name + "\" is not open."});
    return false;
  }
  // The form becomes active before the move is tried and stays so when the move is refused.
  activate(f);
  bool ok = false;
  outer([&] { ok = runMove(*this, *f, planMoveTo(*f, target, reason)); });
  return ok;
}

bool Session::moveRecord(TableFrame& tf, const RecordChange& change, Reason reason) {
  bool ok = false;
  outer([&] { ok = moveRecordNow(tf, change, reason); });
  return ok;
}

// Gives the other host sources, such as UIObject::resync, a way to the private member.
bool moveRecord(Session& session, TableFrame& tf, const RecordChange& change, Reason reason) {
  return session.moveRecord(tf, change, reason);
}

bool Session::moveRecordNow(TableFrame& tf, const RecordChange& change, Reason reason) {
  FormInstance& f = tf.form;
  Object* focus = f.focusObject();
  // With the focus inside the frame, the record change travels as part of a focus move to the
  // matching object in the new row: from a field in row 2 with change.row 5, the target is its
  // counterpart in row 5. Without a counterpart the move is refused.
  if (focus && tf.rowOf(focus) >= 0) {
    Move m;
    m.target = tf.sameIn(focus, change.row);
    m.reason = reason;
    m.frame = &tf;
    m.change = change;
    if (!m.target) return false;
    return runMove(*this, f, m);
  }
  // Posting comes first, so a failed post returns before the frame has changed its record.
  if (!tf.post()) return false;
  return tf.apply(change);
}

// --- User input

void Session::key(const std::string& vchar, bool ctrl, bool shift) {
  userInput([&] {
    FormInstance* f = activeForm();
    if (f) handleKey(*this, *f, vchar, ctrl, shift);
  });
}

void Session::click(Object& target) {
  userInput([&] {
    if (!target.form || target.form->closed) return;
    Object* o = &target;
    // A radio button (or its text) picks its value; a label or an edit
    // region stands for its field.
    if (o->cls == ObjectClass::Text && o->container && o->container->cls == ObjectClass::Button) o = o->container;
    if (o->cls == ObjectClass::Button && o->container && isRadioField(*o->container)) {
      Object& field = *o->container;
      auto it = o->props.find("value");
      // A button without a saved value stands for its own name.
      std::string v = it != o->props.end() ? it->second.toString() : o->name;
      // The move comes first: if it is refused, the value is not written and no box is shown here.
      // Only a failed write shows the pending error.
      if (moveTo(field, Reason::UserMove) && !setValueOf(*this, field, v, Reason::EditValue)) errorShow();
      return;
    }
    if ((o->cls == ObjectClass::Label || o->cls == ObjectClass::EditRegion) && o->container) o = o->container;
    if (o->cls == ObjectClass::Field || o->cls == ObjectClass::Record || isTabStop(*o)) moveTo(*o, Reason::UserMove);
  });
}

void Session::doubleClick(Object& target) {
  // The click is a complete event of its own. When it is outermost, the actions it posted have run
  // before the double click is delivered.
  click(target);
  userInput([&] {
    if (!target.form || target.form->closed) return;
    Event e;
    e.kind = EventKind::MouseDouble;
    e.reasonCode = Reason::UserMove;
    e.target = &target;
    bubble(*this, target, e);
    // Asked again because a handler reached by the event may have closed the form.
    if (e.defaultDisabled || !target.form || target.form->closed) return;
    // The host's own double click: the field is edited in place.
    Object* field = &target;
    if ((field->cls == ObjectClass::Label || field->cls == ObjectClass::EditRegion) && field->container)
      field = field->container;
    beginFieldEdit(*target.form, *field);
  });
}

void Session::type(const std::string& text) {
  // One event for the whole text: the queue is drained and the screen
  // repainted once, after the last character.
  outer([&] {
    for (size_t i = 0; i < text.size();) {
      char32_t c;
      size_t n = utf8Decode(text, i, c);
      // Each character goes as one key, however many bytes it has: a one-byte letter followed by a
      // two-byte one gives keys at 0 and 1, and i ends at 3.
      key(text.substr(i, n));
      i += n;
    }
  });
}

void Session::pick(Object& radioField, const std::string& value) {
  userInput([&] {
    if (!radioField.form || radioField.form->closed) return;
    if (moveTo(radioField, Reason::UserMove) && !setValueOf(*this, radioField, value, Reason::EditValue)) errorShow();
  });
}

int Session::windowHandle(const FormInstance* f) const { return f ? f->handle : 0; }

void Session::closeForm(FormInstance* f) {
  auto it = std::find_if(forms_.begin(), forms_.end(), [&](auto& p) { return p.get() == f; });
  // Closing a form that is no longer in the list does nothing.
  if (it == forms_.end()) return;
  f->closed = true;
  // Kept here before the erase, so that handlers still running on the form's objects do not lose
  // them.
  closed_.push_back(*it);
  forms_.erase(it);
  // Outside any event no finishOuter would follow to release the form, so it is let go at once.
  if (eventDepth_ == 0) closed_.clear();
}

}  // namespace host
