// UI objects and their handles: building, names, lookup and properties.
#include "host/ui/object.h"

#include <algorithm>

#include "host/data/datamodel.h"
#include "host/ui/focus.h"
#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"
#include "host/ui/session.h"
#include "host/ui/tableframe.h"

namespace host {

// Builds a form's object tree, searches it by name, and reads and writes the values and properties
// of its objects. A script handle is first turned into a live node; the call then goes to the name
// cache and tree search, to the node's rectangle or property map, or to the table frame or data
// model behind a bound field. Adding or renaming an object empties the form's name cache, because
// later lookups rely on it. Some calls report an error to the session and return false, while
// others raise it and do not come back.
const char* className(ObjectClass c) {
  switch (c) {
    case ObjectClass::Form: return "Form";
    case ObjectClass::Page: return "Page";
    case ObjectClass::Field: return "Field";
    case ObjectClass::Button: return "Button";
    case ObjectClass::Text: return "Text";
    case ObjectClass::Box: return "Box";
    case ObjectClass::TableFrame: return "TableFrame";
    case ObjectClass::Record: return "Record";
    case ObjectClass::Label: return "Label";
    case ObjectClass::EditRegion: return "EditRegion";
  }
  return "?";
}

// Orders names by their folded characters, and puts a name before any longer one that starts with
// it: "size" and "Size" are equal, and both come before "sizes".
bool NameLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = foldName(a[i]), y = foldName(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// --- Object -------------------------------------------------------------

Object::Object(ObjectClass c, std::string n, Rect r) : cls(c), name(std::move(n)), rect(r) {}

// The child takes over the form pointer its parent has at this moment, so a parent without a form
// gives children without one.
Object& Object::add(ObjectClass c, std::string n, Rect r) {
  auto child = std::make_shared<Object>(c, std::move(n), r);
  child->container = this;
  child->form = form;
  children.push_back(child);
  // A kept answer can be wrong from now on: the new object may come earlier in search order than
  // the one found before.
  if (form) form->names.clear();
  return *child;
}

// A second handler for the same event kind replaces the first.
Object& Object::on(EventKind kind, Handler h) {
  handlers[kind] = std::make_shared<const Handler>(std::move(h));
  return *this;
}

// Writes the map directly: no check of the name, no spy call and no NewValue event, unlike
// UIObject::set.
Object& Object::set(std::string_view prop, Value v) {
  props[std::string(prop)] = std::move(v);
  return *this;
}

Object& Object::bind(std::string table, std::string field) {
  boundTable = std::move(table);
  boundField = std::move(field);
  return *this;
}

// Looks at direct children only and bypasses the name cache. Of two children with the same name,
// the one added first is found.
Object* Object::child(std::string_view n) const {
  for (auto& c : children)
    if (sameName(c->name, n)) return c.get();
  return nullptr;
}

std::string Object::fullName() const {
  if (!container) return name;  // the form object itself
  std::string out = name;
  // The loop stops before the outermost container, so the form's name is left out: field "qty" on
  // page "p1" of form "orders" gives "p1.qty".
  for (const Object* c = container; c && c->container; c = c->container) out = c->name + "." + out;
  return out;
}

// The copy's root has no container; the caller has to place it. All nodes keep the source's form
// pointer and row number.
std::shared_ptr<Object> cloneTree(const Object& src) {
  auto o = std::make_shared<Object>(src.cls, src.name, src.rect);
  o->props = src.props;
  for (const auto& [kind, h] : src.handlers)  // each copy with its own handlers, as the design's
    if (h) o->handlers[kind] = std::make_shared<const Handler>(*h);
  o->boundTable = src.boundTable;
  o->boundField = src.boundField;
  o->row = src.row;
  o->form = src.form;
  for (auto& c : src.children) {
    auto cc = cloneTree(*c);
    // Containers must point into the copy, or an outward search from a cloned object would walk
    // through the source tree.
    cc->container = o.get();
    o->children.push_back(cc);
  }
  return o;
}

// --- Lookup -------------------------------------------------------------
//
// Every search starts at the form's name cache (host/ui/names.h): what it
// found before is used again while the current rows it went through stay.

namespace {

using Trail = NameCache::Trail;

// findIn: the first object named `name` inside `scope`, in saved order,
// passing over `skip` (a part of scope already searched) and all inside it.
// Each table frame whose current record is searched goes on `trail`.
Object* findIn(const Object& scope, std::string_view name, Trail& trail, const Object* skip = nullptr) {
  // A live table frame is not searched through its children. Its row records are matched by name
  // first, which does not depend on the current row, and then only the current record is searched
  // inside.
  if (scope.cls == ObjectClass::TableFrame && scope.form) {
    if (TableFrame* tf = scope.form->frameOf(&scope)) {
      for (Object* r : tf->rows)
        if (sameName(r->name, name)) return r;
      // The frame is noted before anything is found in it, and even when it has no current record.
      // An object found later, outside the frame, is the right answer only while this row gives no
      // match.
      trail.emplace_back(tf, tf->current);
      Object* cur = tf->currentRecord();
      if (!cur) return nullptr;
      return findIn(*cur, name, trail);
    }
  }
  for (auto& c : scope.children) {
    if (c.get() == skip) continue;
    // Each child is compared and then searched in depth before its next sibling, so a nested match
    // in an earlier child wins over a direct child further on.
    if (sameName(c->name, name)) return c.get();
    if (Object* o = findIn(*c, name, trail)) return o;
  }
  return nullptr;
}

// Resolves a dotted path: the first segment is sought from the context outwards, the others only
// inside the object found so far.
Object* searchPath(const Object& context, std::string_view path, Trail& trail) {
  // Every segment of the path must be a name.
  if (path.empty() || path.front() == '.' || path.back() == '.' || path.find("..") != std::string_view::npos)
    return nullptr;
  size_t dot = path.find('.');
  const std::string_view first = path.substr(0, dot);
  // Outwards through the containers; each one searched without the part
  // searched just before.
  Object* cur = nullptr;
  for (const Object *c = &context, *inner = nullptr; c; inner = c, c = c->container) {
    // A container's own name is tried before its contents, so the context itself can be the
    // answer.
    if (sameName(c->name, first)) { cur = const_cast<Object*>(c); break; }
    if ((cur = findIn(*c, first, trail, inner))) break;
  }
  // For "page.tbl.qty" the dot is at 4, so the first round starts at 5, finds the next dot at 8
  // and takes "tbl"; the second starts at 9, finds no dot and takes the rest, "qty". If a segment
  // is missing, cur becomes null and the path fails, without trying another match for an earlier
  // segment.
  while (cur && dot != std::string_view::npos) {
    const size_t start = dot + 1;
    dot = path.find('.', start);
    const std::string_view seg = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
    Object* next = nullptr;
    // A direct child wins over a deeper object of the same name. Table frames skip this step,
    // since their names resolve through the live rows in findIn.
    if (cur->cls != ObjectClass::TableFrame) next = cur->child(seg);
    cur = next ? next : findIn(*cur, seg, trail);
  }
  return cur;
}

// Applies the same rule as one later segment of a path: direct child first, then anything below,
// never outwards.
Object* searchChild(const Object& o, std::string_view name, Trail& trail) {
  Object* c = o.cls == ObjectClass::TableFrame ? nullptr : o.child(name);
  return c ? c : findIn(o, name, trail);
}

// cached: `search` from `from` for `name`, through the name cache of its
// form (objects outside open forms have none).
template <class Search>
Object* cached(const Object& from, NameCache::Kind kind, std::string_view name, Search search) {
  if (!from.form) {
    Trail trail;
    return search(trail);
  }
  NameCache& cache = from.form->names;
  // A stale answer comes back as null too, so the fresh search below replaces it under the same
  // key.
  if (Object* hit = cache.find(&from, kind, name)) return hit;
  Trail trail;
  Object* found = search(trail);
  if (found) cache.keep(&from, kind, name, found, std::move(trail));
  return found;
}

}  // namespace

// The scope itself is never the answer, and a dot in the name is not split. Unlike
// UIObject::child, this gives no preference to direct children, which is why the two searches are
// cached under different kinds.
Object* findBelow(const Object& scope, std::string_view name) {
  return cached(scope, NameCache::Kind::Below, name, [&](Trail& trail) { return findIn(scope, name, trail); });
}

Object* lookup(const Object& context, std::string_view path) {
  return cached(context, NameCache::Kind::Path, path, [&](Trail& trail) { return searchPath(context, path, trail); });
}

// --- Values -------------------------------------------------------------

bool isRadioField(const Object& o) {
  if (o.cls != ObjectClass::Field) return false;
  auto it = o.props.find("displayType");
  return it != o.props.end() && sameName(it->second.toString(), RadioButtonField);
}

// Gives the buttons' values in child order; a button without a "value" property stands for its own
// name.
std::vector<std::string> radioValues(const Object& o) {
  std::vector<std::string> out;
  for (auto& c : o.children)
    if (c->cls == ObjectClass::Button) {
      auto it = c->props.find("value");
      out.push_back(it != c->props.end() ? it->second.toString() : c->name);
    }
  return out;
}

namespace {
// A field whose form has no data model counts as unbound, so its value lives in its own "value"
// property.
bool dataBound(const Object& o) {
  return o.cls == ObjectClass::Field && !o.boundField.empty() && o.form && o.form->dataModel;
}
}  // namespace

Value valueOf(const Object& o) {
  if (dataBound(o)) {
    // A field inside a table frame must be read through the frame, which is handed the object and
    // so can tell its row; the data model is asked only by table and field name.
    if (TableFrame* tf = o.form->frameHolding(&o)) return tf->value(o);
    Value v;
    o.form->dataModel->dmGet(o.boundTable, o.boundField, v);
    return v;
  }
  auto it = o.props.find("value");
  return it != o.props.end() ? it->second : Value{};
}

// Changes a value and dispatches NewValue if it really changed. Only data-bound fields need the
// form in edit mode; other objects can be written at any time.
bool setValueOf(Session& session, Object& o, const Value& v, Reason reason) {
  Value before = valueOf(o);
  if (dataBound(o)) {
    if (!o.form->editing) {
      session.fail(Error{err::NotEditing, "The form is not in edit mode: \"" + o.name + "\" cannot be changed."});
      return false;
    }
    bool ok;
    if (TableFrame* tf = o.form->frameHolding(&o)) ok = tf->setValue(o, v);
    else ok = o.form->dataModel->dmPut(o.boundTable, o.boundField, v);
    // A refused write ends here, so neither the spy nor a handler hears of a value that was not
    // stored.
    if (!ok) return false;
  } else {
    o.props["value"] = v;
  }
  if (session.propertySpy) session.propertySpy(o, "value", v);
  // The value is read back rather than compared with v, so the test covers what was actually
  // stored. Writing 5 over 5 still calls the spy but dispatches no event.
  if (!(valueOf(o) == before)) {
    Event e;
    e.kind = EventKind::NewValue;
    e.reasonCode = reason;
    e.target = &o;
    session.dispatch(o, e);
  }
  return true;
}

// --- UIObject -----------------------------------------------------------

UIObject::UIObject(Session& session, const std::shared_ptr<Object>& obj)
    : session_(&session), obj_(obj), raw_(obj.get()) {}

// The object must be owned by a shared_ptr, as those made by add and cloneTree are; otherwise the
// weak pointer is empty and the handle counts as unattached.
UIObject::UIObject(Session& session, Object& obj) : session_(&session), obj_(obj.weak_from_this()), raw_(&obj) {}

Object* UIObject::object() const {
  // Objects go away only on their session's thread: a node that has not
  // expired is still there while this runs.
  if (obj_.expired()) return nullptr;
  // The raw pointer may be read only after the expiry test above. An object of a closed form
  // counts as gone even if something still keeps its tree in memory.
  if (raw_->form && raw_->form->closed) return nullptr;
  return raw_;
}

bool UIObject::isAssigned() const { return object() != nullptr; }

// Without a session there is nothing to raise the error on, so the handler is ended directly.
Session& UIObject::session() const {
  if (!session_) endHandler(Error{err::NotAttached, "The object handle is not attached to an object."});
  return *session_;
}

namespace {
// Gives the methods below a live object or does not return. A handle that never had a session
// already ends the handler inside session().
Object& need(const UIObject& h) {
  Object* o = h.object();
  if (!o) h.session().raise(Error{err::NotAttached, "The object handle is not attached to an object."});
  return *o;
}
}  // namespace

bool UIObject::attach(const UIObject& context, std::string_view namePath) {
  // The context's session is preferred; this handle's own one serves only to report the failure
  // when the context has none.
  Session& s = context.session_ ? *context.session_ : session();
  Object* ctx = context.object();
  if (!ctx) {
    s.fail(Error{err::NotAttached, "The object handle is not attached to an object.", true});
    return false;
  }
  Object* found = lookup(*ctx, namePath);
  if (!found) {
    s.fail(Error{err::ObjectNotFound, "The object \"" + std::string(namePath) + "\" could not be found.", true});
    return false;
  }
  // The handle is changed only after the lookup succeeded, so a failed attach keeps its old
  // object.
  session_ = &s;
  obj_ = found->weak_from_this();
  raw_ = found;
  return true;
}

// Copies the other handle even when its object is gone, so here a false result does mean that the
// old object is lost.
bool UIObject::attach(const UIObject& other) {
  session_ = other.session_;
  obj_ = other.obj_;
  raw_ = other.raw_;
  return isAssigned();
}

// Raises when nothing is found, so the returned handle is attached and calls can be chained on it.
UIObject UIObject::child(std::string_view n) const {
  Object& o = need(*this);
  Object* c = cached(o, NameCache::Kind::Child, n, [&](Trail& trail) { return searchChild(o, n, trail); });
  if (!c) session().raise(Error{err::ObjectNotFound, "The object \"" + std::string(n) + "\" could not be found in \"" + o.name + "\"."});
  return UIObject(session(), *c);
}

// The form object has no container and gives an unattached handle, which the caller can test with
// isAssigned.
UIObject UIObject::container() const {
  Object& o = need(*this);
  if (!o.container) return UIObject();
  return UIObject(session(), *o.container);
}

namespace {

bool blankOf(const Object& o) {
  if (!o.form) return false;
  if (TableFrame* tf = o.form->frameHolding(&o)) {
    // A negative row means the object is in no particular row; the frame's current row is then
    // used.
    int r = tf->rowOf(&o);
    return tf->blank(r < 0 ? tf->current : r);
  }
  if (!o.boundTable.empty() && o.form->dataModel) return o.form->dataModel->current(o.boundTable).blank();
  return false;
}

bool insertingOf(const Object& o) {
  if (!o.form) return false;
  if (TableFrame* tf = o.form->frameHolding(&o)) {
    int r = tf->rowOf(&o);
    // Only the frame's current row can be the one being inserted. With row 2 current, an object in
    // row 1 answers false even during an insert.
    return (r < 0 || r == tf->current) && tf->inserting();
  }
  if (!o.boundTable.empty() && o.form->dataModel) return o.form->dataModel->isInserting(o.boundTable);
  return false;
}

bool hasValue(ObjectClass c) {
  return c == ObjectClass::Field || c == ObjectClass::Text || c == ObjectClass::Button || c == ObjectClass::Label ||
         c == ObjectClass::EditRegion;
}

// Saved properties every object has until a design or a handler sets them.
bool defaultProp(const Object& o, std::string_view p, Value& out) {
  // This list also decides what UIObject::set may create: a name that has no default and is not
  // yet in `props` is refused there.
  if (sameName(p, "color")) out = Value(White);
  else if (sameName(p, "translucent")) out = Value(false);
  else if (sameName(p, "visible")) out = Value(true);
  else if (sameName(p, "frame.style")) out = Value(NoFrame);
  else if (sameName(p, "frame.thickness")) out = Value(0);
  else if (sameName(p, "font.color")) out = Value(Black);
  else if (sameName(p, "readOnly")) out = Value(false);
  else if (sameName(p, "tabStop")) out = Value(o.cls == ObjectClass::Field);
  else if (sameName(p, "displayType") && o.cls == ObjectClass::Field) out = Value(UnlabeledField);
  else return false;
  return true;
}

// A "fieldType" property wins over the type of the bound table field; a field with neither is
// reported as Alpha.
std::string fieldTypeOf(const Object& o) {
  auto it = o.props.find("fieldType");
  if (it != o.props.end()) return it->second.toString();
  if (!o.boundField.empty() && o.form && o.form->dataModel) {
    const TableDef& def = o.form->dataModel->def(o.boundTable);
    for (auto& f : def.fields)
      if (sameName(f.name, o.boundField)) return fieldTypeName(f.type);
  }
  return fieldTypeName(FieldType::Alpha);
}

[[noreturn]] void notAvailable(Session& s, const Object& o, std::string_view prop) {
  s.raise(Error{err::PropertyNotAvailable,
                "The property \"" + std::string(prop) + "\" is not available for \"" + o.name + "\"."});
}

}  // namespace

namespace {

// The properties that the host computes or keeps outside `props`.
enum class Prop {
  Saved,  // any other: kept in `props` (or a default of defaultProp)
  Name, Class, FullName, ContainerName, X, Y, Width, Height, Position, Size, Editing, BlankRecord, Inserting,
  FieldType, Value
};

// propOf: which property `p` names, told by its length and then at most
// three comparisons (names match without regard to case).
Prop propOf(std::string_view p) {
  // Reading p[0] needs a name that is not empty; an empty one goes to the default case and never
  // gets here.
  auto is = [&](std::string_view name) { return foldName(p[0]) == foldName(name[0]) && sameName(p, name); };
  // A name must stand under its exact length: "position" has 8 characters, and under any other
  // case it would never match and would be treated as a saved property.
  switch (p.size()) {
    case 1: return is("x") ? Prop::X : is("y") ? Prop::Y : Prop::Saved;
    case 4: return is("name") ? Prop::Name : is("size") ? Prop::Size : Prop::Saved;
    case 5: return is("value") ? Prop::Value : is("class") ? Prop::Class : is("width") ? Prop::Width : Prop::Saved;
    case 6: return is("height") ? Prop::Height : Prop::Saved;
    case 7: return is("Editing") ? Prop::Editing : Prop::Saved;
    case 8: return is("fullName") ? Prop::FullName : is("position") ? Prop::Position : Prop::Saved;
    case 9: return is("Inserting") ? Prop::Inserting : is("fieldType") ? Prop::FieldType : Prop::Saved;
    case 11: return is("blankRecord") ? Prop::BlankRecord : Prop::Saved;
    case 13: return is("containerName") ? Prop::ContainerName : Prop::Saved;
    default: return Prop::Saved;
  }
}

}  // namespace

// Computed properties are answered first, then what `props` holds, then the default; a name
// unknown to all three raises. "fieldType" or "value" on a class that lacks it also falls through
// to `props`.
Value UIObject::get(std::string_view p) const {
  Object& o = need(*this);
  switch (propOf(p)) {
    case Prop::Name: return o.name;
    case Prop::Class: return ::host::className(o.cls);
    case Prop::FullName: return o.fullName();
    case Prop::ContainerName: return o.container ? o.container->name : std::string();
    case Prop::X: return o.rect.x;
    case Prop::Y: return o.rect.y;
    case Prop::Width: return o.rect.w;
    case Prop::Height: return o.rect.h;
    case Prop::Position: return std::to_string(o.rect.x) + "," + std::to_string(o.rect.y);
    case Prop::Size: return std::to_string(o.rect.w) + "," + std::to_string(o.rect.h);
    case Prop::Editing: return o.form && o.form->editing;
    case Prop::BlankRecord: return blankOf(o);
    case Prop::Inserting: return insertingOf(o);
    case Prop::FieldType:
      if (o.cls == ObjectClass::Field) return fieldTypeOf(o);
      break;
    case Prop::Value:
      if (hasValue(o.cls)) return valueOf(o);
      break;
    case Prop::Saved: break;
  }
  auto it = o.props.find(p);
  if (it != o.props.end()) return it->second;
  Value v;
  if (defaultProp(o, p, v)) return v;
  notAvailable(session(), o, p);
}

void UIObject::set(std::string_view p, Value v) {
  Object& o = need(*this);
  Session& s = session();
  auto spy = [&](const Value& written) {
    if (s.propertySpy) s.propertySpy(o, std::string(p), written);
  };
  switch (propOf(p)) {
    case Prop::Value:
      // For a class without a value, "value" is an ordinary saved property. It has no default, so
      // writing it raises unless it was set through Object::set before.
      if (!hasValue(o.cls)) break;
      // The result is dropped: when the write is refused, this method still returns normally.
      setValueOf(s, o, v, o.form && o.form->opening ? Reason::StartupValue : Reason::FieldValue);
      return;
    case Prop::Name:
      o.name = v.toString();
      // Cached answers are kept under the names they were asked by, so the old name would still
      // find this object.
      if (o.form) o.form->names.clear();
      spy(v);
      return;
    // The cast drops the fraction: 12.7 is stored as 12, while the spy is given the value as
    // written.
    case Prop::X: o.rect.x = static_cast<int>(v.toNumber()); spy(v); return;
    case Prop::Y: o.rect.y = static_cast<int>(v.toNumber()); spy(v); return;
    case Prop::Width: o.rect.w = static_cast<int>(v.toNumber()); spy(v); return;
    case Prop::Height: o.rect.h = static_cast<int>(v.toNumber()); spy(v); return;
    // Position and size are readable as text only; a handler moves or resizes an object through x,
    // y, width and height.
    case Prop::Class: case Prop::FullName: case Prop::ContainerName: case Prop::Position: case Prop::Size:
    case Prop::Editing: case Prop::BlankRecord: case Prop::Inserting: case Prop::FieldType:
      s.raise(Error{err::PropertyNotAvailable,
                    "The property \"" + std::string(p) + "\" of \"" + o.name + "\" cannot be written."});
    case Prop::Saved: break;
  }
  if (auto it = o.props.find(p); it != o.props.end()) {
    it->second = std::move(v);
    // The stored value is passed on because v has been moved from.
    spy(it->second);
  } else {
    Value dummy;
    if (!defaultProp(o, p, dummy)) notAvailable(s, o, p);
    spy(o.props.emplace(std::string(p), std::move(v)).first->second);
  }
}

std::string UIObject::name() const { return need(*this).name; }
std::string UIObject::fullName() const { return need(*this).fullName(); }
std::string UIObject::className() const { return ::host::className(need(*this).cls); }

// Returns a name, not a handle, and "" for an object without children. A field with no edit region
// reports its first child like any other object.
std::string UIObject::first() const {
  Object& o = need(*this);
  if (o.children.empty()) return "";
  if (o.cls == ObjectClass::Field) {
    // A labelled field reports its edit region as its first part.
    for (auto& c : o.children)
      if (c->cls == ObjectClass::EditRegion) return c->name;
  }
  return o.children.front()->name;
}

namespace {
std::string sibling(const Object& o, int delta) {
  if (!o.container) return "";
  auto& sibs = o.container->children;
  for (size_t i = 0; i < sibs.size(); ++i)
    if (sibs[i].get() == &o) {
      // The index is signed so that a step back from the first child gives -1 and is caught, where
      // size_t would wrap round.
      long j = static_cast<long>(i) + delta;
      if (j < 0 || j >= static_cast<long>(sibs.size())) return "";
      return sibs[static_cast<size_t>(j)]->name;
    }
  return "";
}
}  // namespace

std::string UIObject::next() const { return sibling(need(*this), 1); }
std::string UIObject::prev() const { return sibling(need(*this), -1); }

bool UIObject::moveTo() const {
  Object& o = need(*this);
  Session& s = session();
  // While the form is opening, the move carries the startup reason, so handlers can tell it from
  // one made later by a handler.
  return s.moveTo(o, o.form && o.form->opening ? Reason::StartupValue : Reason::HandlerMove);
}

void UIObject::postAction(int id) const { session().postAction(need(*this), id); }
bool UIObject::action(int id) const { return session().action(need(*this), id); }

bool UIObject::isEdit() const {
  Object& o = need(*this);
  return o.form && o.form->editing;
}

bool UIObject::edit() const { return editMode(session(), need(*this), true); }
bool UIObject::endEdit() const { return editMode(session(), need(*this), false); }

bool UIObject::blankRecord() const { return blankOf(need(*this)); }
bool UIObject::inserting() const { return insertingOf(need(*this)); }

namespace {
// recordTable: the table whose current record `o` shows, "" when none.
std::string recordTable(const Object& o) {
  if (!o.form || !o.form->dataModel) return "";
  // Inside a frame the frame's table counts, not the object's own binding; an unbound frame shows
  // no record.
  if (TableFrame* tf = o.form->frameHolding(&o)) return tf->bound() ? tf->object.boundTable : "";
  return o.boundTable;
}
}  // namespace

bool UIObject::lockRecord() const {
  Object& o = need(*this);
  std::string t = recordTable(o);
  if (t.empty()) {
    session().fail(Error{err::NoRecord, "\"" + o.name + "\" shows no record to lock."});
    return false;
  }
  // A table name that is not empty proves that form and data model exist, since recordTable
  // checked both. The lock is for the table's current record, even if the object stands in another
  // row of a frame.
  return o.form->dataModel->lockCurrent(t);
}

bool UIObject::unlockRecord() const {
  Object& o = need(*this);
  std::string t = recordTable(o);
  if (t.empty()) {
    session().fail(Error{err::NoRecord, "\"" + o.name + "\" shows no record to unlock."});
    return false;
  }
  // As with the lock, this acts on the table's current record at the time of the call, so a record
  // move in between changes which one is meant.
  return o.form->dataModel->unlockCurrent(t);
}

// --- Event helpers ------------------------------------------------------

bool getTarget(const UIObject& self, const Event& e, UIObject& out) {
  // An event without a live target is an ordinary answer here: false with no error reported, and
  // `out` left as it was.
  if (!e.target || (e.target->form && e.target->form->closed)) return false;
  out = UIObject(self.session(), *e.target);
  return true;
}

bool getDestination(const UIObject& self, const Event& e, UIObject& out) {
  if (!e.destination || (e.destination->form && e.destination->form->closed)) {
    // Unlike a missing target, a missing destination is reported to the session as an error.
    self.session().fail(Error{err::ObjectNotFound, "The event has no destination.", true});
    return false;
  }
  out = UIObject(self.session(), *e.destination);
  return true;
}

void passEvent(const UIObject& self, Event& e) {
  Object* o = self.object();
  if (!o || !o->container) return;
  // Starts at the container, so the object's own handler is not run again for the same event. The
  // form object has nowhere further to pass it, and the call does nothing.
  bubble(self.session(), *o->container, e);
}

}  // namespace host
