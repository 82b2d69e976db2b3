// Open forms: building the tree of an instance and refilling its frames.
#include "host/ui/forminstance.h"

#include <algorithm>

#include "host/ui/session.h"
#include "host/ui/tableframe.h"

namespace host {

FormInstance::FormInstance(Session& s, FormSpec sp, int h) : session(s), spec(std::move(sp)), title(spec.title), handle(h) {}

FormInstance::~FormInstance() = default;

Object* FormInstance::focusObject() const {
  auto f = focus.lock();
  return f ? f.get() : nullptr;
}

namespace {

void markForm(Object& o, FormInstance* f) {
  o.form = f;
  for (auto& c : o.children) {
    c->container = &o;
    markForm(*c, f);
  }
}

void collectFrames(FormInstance& f, Object& o) {
  if (o.cls == ObjectClass::TableFrame) {
    auto tf = std::make_unique<TableFrame>(f, o);
    tf->clone();
    f.frames.push_back(std::move(tf));
  }
  for (auto& c : o.children) collectFrames(f, *c);
}

}  // namespace

void FormInstance::build() {
  markForm(root(), this);
  collectFrames(*this, root());
  if (dataModel) readAt = session.store().changeStamp();
  refill();
}

TableFrame* FormInstance::frameOf(const Object* o) const {
  for (auto& f : frames)
    if (&f->object == o) return f.get();
  return nullptr;
}

TableFrame* FormInstance::frameHolding(const Object* o) const {
  for (const Object* p = o; p; p = p->container)
    if (p->cls == ObjectClass::TableFrame)
      if (TableFrame* tf = frameOf(p)) return tf;
  return nullptr;
}

void FormInstance::refill() {
  // What was read before is read afresh: other users' posts show now.
  if (dataModel) dataModel->forget();
  for (auto& f : frames) f->refill();
}

bool FormInstance::follows(std::string_view table, std::string_view master) const {
  if (!dataModel) return false;
  const auto& links = dataModel->spec().links;
  // Up the chain of masters (the data model refuses circles; the bound
  // stops a walk all the same).
  std::string_view t = table;
  for (size_t steps = 0; steps <= links.size(); ++steps) {
    if (sameName(t, master)) return true;
    auto up = std::find_if(links.begin(), links.end(), [&](const Link& l) { return sameName(l.detail, t); });
    if (up == links.end()) return false;
    t = up->master;
  }
  return false;
}

FormInstance* formOf(const Object* o) {
  if (!o || !o->form || o->form->closed) return nullptr;
  return o->form;
}

DataModel* dataModelOf(const UIObject& ui) {
  FormInstance* f = formOf(ui.object());
  return f ? f->dataModel.get() : nullptr;
}

}  // namespace host
