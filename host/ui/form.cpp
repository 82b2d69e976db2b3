// Forms: opening a design, the handle's operations and the modal wait
// (see the design note in form.h).
#include "host/ui/form.h"

#include "host/ui/fieldedit.h"
#include "host/ui/focus.h"
#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"
#include "host/ui/session.h"
#include "host/ui/tableframe.h"

namespace host {


// --- DynArray -----------------------------------------------------------

bool DynArray::get(const std::string& key, std::string& out) const {
  // A missing key leaves `out` as it was, so a default the caller put there beforehand survives.
  auto it = items_.find(key);
  if (it == items_.end()) return false;
  out = it->second;
  return true;
}

const std::string& DynArray::at(const std::string& key) const {
  auto it = items_.find(key);
  // endHandler must not come back here: the line after would read through the end iterator.
  if (it == items_.end()) endHandler(Error{err::NotFound, "The array holds no item \"" + key + "\"."});
  return it->second;
}

// --- Opening ------------------------------------------------------------

namespace {

// openEvents: `open` on every object, containers before their contents, in
// saved order (each live record and its fields get their own).
void openEvents(Session& s, FormInstance& f, Object& o) {
  // Tested again for each object, because a handler that ran for an earlier one may have closed
  // the form; the rest of the walk then sends nothing.
  if (f.closed) return;
  Event e;
  e.kind = EventKind::Open;
  e.reasonCode = Reason::StartupValue;
  e.target = &o;
  s.dispatch(o, e);
  auto kids = o.children;  // a handler may change the tree
  for (auto& c : kids) openEvents(s, f, *c);
}

}  // namespace

// Every failure returns before the form is registered, so the session's list and this handle stay
// as they were. True means the form was opened, even if one of its own open handlers has closed it
// again by then.
bool Form::open(Session& s, std::string_view aliasPath) {
  std::string key;
  Error e;
  if (!s.host().resolve(aliasPath, key, e)) {
    s.fail(e);
    return false;
  }
  const FormDesign* design = s.host().formDesign(key);
  if (!design) {
    s.fail(Error{err::FormNotFound, "The form \"" + std::string(aliasPath) + "\" could not be found."});
    return false;
  }
  FormSpec spec = (*design)(s);
  if (!spec.root) {
    s.fail(Error{err::FormNotFound, "The form \"" + std::string(aliasPath) + "\" has no objects."});
    return false;
  }
  auto inst = std::make_shared<FormInstance>(s, std::move(spec), s.nextWindowHandle());
  // A form without tables keeps a null dataModel, which is what bound() and cancelChanges() test
  // for.
  if (!inst->spec.dataModel.tables.empty()) {
    Error de;
    inst->dataModel = DataModel::open(s, inst->spec.dataModel, de);
    if (!inst->dataModel) {
      s.fail(de.isSet() ? de : Error{err::TableNotFound, "The tables of \"" + std::string(aliasPath) + "\" could not be opened."});
      return false;
    }
  }
  inst->build();
  if (inst->dataModel) {
    // The callback is kept inside the form's own data model. A shared pointer captured in it would
    // make the form hold itself, and it would never be freed.
    FormInstance* raw = inst.get();
    inst->dataModel->changed = [raw] { raw->refill(); };
  }
  // The form is listed, made active and tied to this handle before the first event, so an open
  // handler can already find it by title or use the handle.
  s.forms_.push_back(inst);
  s.activate(inst.get());
  session_ = &s;
  f_ = inst;
  s.outer([&] {
    inst->opening = true;
    openEvents(s, *inst, inst->root());
    if (!inst->closed) {
      // A form may have fields that are no tab stops, or only buttons, which are none unless
      // tabStop says so; the root's first child then gets the focus. The result of the move is not
      // used: a canArrive that refuses leaves the form open without a focus.
      Object* first = firstTabStop(*inst);
      if (!first && !inst->root().children.empty()) first = inst->root().children.front().get();
      if (first) runMove(s, *inst, planMoveTo(*inst, *first, Reason::StartupValue));
    }
    inst->opening = false;
  });
  return true;
}

bool Form::attach(Session& s, std::string_view title) {
  // Titles need not be unique, as setTitle() checks nothing: the first match in the session's list
  // wins. With no match the handle keeps the form it had.
  for (auto& f : s.forms())
    if (f->title == title) {
      session_ = &s;
      f_ = f;
      return true;
    }
  s.fail(Error{err::NotOpen, "No open form has the title \"" + std::string(title) + "\".", true});
  return false;
}

bool Form::attach(const UIObject& self) {
  Object* o = self.object();
  FormInstance* fi = formOf(o);
  if (!fi) return false;
  // The session's list is searched to turn the plain pointer into a shared one. Not finding it
  // gives false without an error, unlike attaching by title.
  for (auto& f : self.session().forms())
    if (f.get() == fi) {
      session_ = &self.session();
      f_ = f;
      return true;
    }
  return false;
}

FormInstance* Form::instance() const {
  // A form closed by a handler can live on until the outermost event ends, so the closed flag
  // counts as well as the pointer. The lock ends on return: a caller that runs handlers must keep
  // the form alive itself, as wait() does.
  auto f = f_.lock();
  return f && !f->closed ? f.get() : nullptr;
}

bool Form::isAssigned() const { return instance() != nullptr; }

namespace {
FormInstance& needForm(const Form& f, Session* s) {
  FormInstance* fi = f.instance();
  if (!fi) {
    Error e{err::NotOpen, "The form handle is not attached to an open form."};
    if (s) s->raise(e);
    endHandler(e);
  }
  return *fi;
}
}  // namespace

// --- Modal wait ---------------------------------------------------------

Value Form::wait() {
  FormInstance& f = needForm(*this, session_);
  // Input handled in the loop may close the form; this keeps `f` valid for the reads after it.
  auto keep = f_.lock();
  Session& s = *session_;
  // A count, not a flag, so that a wait nested inside an input handled here does not end the outer
  // one's mark.
  ++f.waiting;
  while (true) {
    s.drain();
    if (f.returned || f.closed) break;
    Input in;
    s.freshReads();  // no snapshot waits for a person
    if (!s.desktop().nextInput(in)) {  // no input will come: never hang
      if (!f.returned && !f.closed) s.action(f.root(), act::DesktopClose);
      break;
    }
    in(s);
  }
  --f.waiting;
  // A form closed without formReturn() gives an empty Value. The result is then cleared, or the
  // next wait() would end at once with the old one.
  Value v = f.returned ? f.returnValue : Value{};
  f.returned = false;
  f.returnValue = Value{};
  return v;
}

void Form::formReturn(const Value& v) {
  FormInstance& f = needForm(*this, session_);
  // Only recorded here: the form stays open, and wait() sees it once the current input has been
  // handled.
  f.returned = true;
  f.returnValue = v;
}

bool Form::close() {
  FormInstance* f = instance();
  // Closing a form that is already gone is an ordinary failure, so needForm(), which would end the
  // handler, is not used.
  if (!f) {
    if (session_) session_->fail(Error{err::NotOpen, "The form is not open."});
    return false;
  }
  session_->closeForm(f);
  return true;
}

// --- Titles and modes ---------------------------------------------------

std::string Form::getTitle() const { return needForm(*this, session_).title; }
void Form::setTitle(const std::string& title) { needForm(*this, session_).title = title; }
bool Form::isEdit() const { return needForm(*this, session_).editing; }

namespace {
// editAction: edit mode changes through the host action on the form's
// active object, so that a handler can refuse it (disableDefault).
bool editAction(Session& s, FormInstance& f, Object& target, bool on) {
  if (f.editing == on) return true;
  bool ok = s.action(target, on ? act::DataBeginEdit : act::DataEndEdit);
  // The mode itself decides, not the action's answer. If the action reports success but the mode
  // is unchanged, no error has been set yet, so one is set below.
  if (f.editing == on) return true;
  if (ok)  // refused by a handler rather than by a failed post
    s.fail(Error{err::CannotEdit, on ? "The form cannot enter edit mode." : "The form cannot leave edit mode."});
  return false;
}
}  // namespace

bool editMode(Session& s, Object& target, bool on) {
  FormInstance* f = formOf(&target);
  if (!f) {
    s.fail(Error{err::NotOpen, "The form is not open."});
    return false;
  }
  return editAction(s, *f, target, on);
}

void Form::cancelChanges() {
  FormInstance& f = needForm(*this, session_);
  session_->outer([&] { host::cancelChanges(*session_, f); });
}

bool Form::edit() {
  FormInstance& f = needForm(*this, session_);
  Object* target = f.focusObject();
  return editAction(*session_, f, target ? *target : f.root(), true);
}

bool Form::endEdit() {
  FormInstance& f = needForm(*this, session_);
  Object* target = f.focusObject();
  return editAction(*session_, f, target ? *target : f.root(), false);
}

bool leaveEditMode(Session& s, FormInstance& f) {
  if (!f.editing) return true;
  // Store what is being changed first; a failed post keeps edit mode, and
  // the status line says the way out of the record.
  auto refused = [&] {
    s.message(EscapeHint);
    return false;
  };
  // post() does nothing on a frame with no pending change, so all are asked. The first failure
  // stops here, and records posted before it stay posted.
  for (auto& tf : f.frames)
    if (!tf->post()) return refused();
  if (f.dataModel)
    for (auto& t : f.dataModel->spec().tables)
      if ((f.dataModel->isDirty(t) || f.dataModel->isInserting(t)) && !f.dataModel->post(t)) return refused();
  f.editing = false;
  f.refill();
  // Posting may have re-sorted the record, so the focus is brought to the frame's current row
  // after the refill.
  settleFocus(s, f);
  return true;
}

int Form::windowHandle() const { return needForm(*this, session_).handle; }

bool Form::callMethod(std::string_view name, DynArray& parms) {
  FormInstance& f = needForm(*this, session_);
  auto it = f.spec.methods.find(name);
  if (it == f.spec.methods.end()) {
    session_->fail(Error{err::ObjectNotFound, "The form \"" + f.title + "\" has no method \"" + std::string(name) + "\"."});
    return false;
  }
  // The method is copied so that the one running does not depend on the form's table of methods.
  FormMethod m = it->second;
  UIObject self(*session_, f.spec.root);
  m(self, parms);
  return true;
}

UIObject Form::object(std::string_view name) const {
  FormInstance& f = needForm(*this, session_);
  Object* o = lookup(f.root(), name);
  if (!o) session_->raise(Error{err::ObjectNotFound, "The object \"" + std::string(name) + "\" could not be found in \"" + f.title + "\"."});
  return UIObject(*session_, o->shared_from_this());
}

UIObject Form::root() const {
  FormInstance& f = needForm(*this, session_);
  return UIObject(*session_, f.spec.root);
}

UIObject Form::active() const {
  FormInstance& f = needForm(*this, session_);
  Object* o = f.focusObject();
  return UIObject(*session_, o ? o->shared_from_this() : f.spec.root);
}

}  // namespace host
