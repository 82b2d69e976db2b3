// The door for front ends (host/ui/inspect.h): reads of the open forms over
// the host's own structures.
#include "host/ui/inspect.h"

#include "host/ui/fieldedit.h"
#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"
#include "host/ui/tableframe.h"

namespace host::inspect {

namespace {

// A `UIObject` is built from a shared pointer, and these functions hold only const references; the
// const is dropped solely to obtain one. `shared_from_this` needs an object already owned by a
// shared pointer, as the nodes of a form's tree are.
std::shared_ptr<Object> shared(const Object& obj) { return const_cast<Object&>(obj).shared_from_this(); }

// The full name is tried only for an object with a container, so a root matches by its bare name
// alone.
bool nameMatches(const Object& o, std::string_view name) {
  return sameName(o.name, name) || (o.container && sameName(o.fullName(), name));
}

// formOfObject: the open instance holding `obj`, through its root.
FormInstance* formOfObject(const Object& obj) { return formRootOf(obj)->form; }

}  // namespace

std::vector<const Object*> openForms(const Session& session) {
  std::vector<const Object*> out;
  for (auto& f : session.forms()) out.push_back(&f->root());
  return out;
}

const Object* activeRoot(const Session& session) {
  FormInstance* f = session.activeForm();
  return f ? &f->root() : nullptr;
}

// Never null: an object without a container is its own root. `formOfObject` dereferences the
// result unchecked and relies on this.
const Object* formRootOf(const Object& obj) {
  const Object* o = &obj;
  while (o->container) o = o->container;
  return o;
}

std::string formTitle(const Object& obj) {
  const Object* root = formRootOf(obj);
  return root->form ? root->form->title : root->name;
}

bool isEditing(const Object& obj) {
  FormInstance* f = formOfObject(obj);
  return f && f->editing;
}

bool showsTables(const Object& obj) {
  FormInstance* f = formOfObject(obj);
  return f && f->dataModel;
}

const char* modeName(const Object& obj) { return isEditing(obj) ? "Edit" : "View"; }

Form formHandle(Session& session, const Object& root) {
  Form f;
  f.attach(UIObject(session, shared(root)));
  return f;
}

// Only direct children of `root` count as pages. The focus is the session's, so when it lies in
// another form no page here holds it and the first page is given.
const Object* shownPage(const Session& session, const Object& root) {
  const Object* first = nullptr;
  const Object* focus = session.focus();
  for (auto& c : root.children) {
    if (c->cls != ObjectClass::Page) continue;
    if (!first) first = c.get();
    for (const Object* o = focus; o; o = o->container)
      if (o == c.get()) return c.get();
  }
  return first;
}

Value prop(const Object& obj, std::string_view name) {
  // A stored value wins over the default. Without a form there is no session to build a handle
  // from, so such an object gives only what it stores.
  auto it = obj.props.find(name);
  if (it != obj.props.end()) return it->second;
  if (!obj.form) return {};
  // The host's own defaults (a colour never written reads White, and so on).
  UIObject h(obj.form->session, shared(obj));
  // `get` reports a failed read by throwing; both exceptions end here, so a front end that asks
  // for an unknown property gets an unassigned value while drawing.
  try {
    return h.get(name);
  } catch (const HandlerEnd&) {
  } catch (const Trapped&) {
  }
  return {};
}

std::string propText(const Object& obj, std::string_view name) { return prop(obj, name).toString(); }

bool isTrue(const Object& obj, std::string_view name) {
  Value v = prop(obj, name);
  return v.isAssigned() && v.toLogical();
}

std::string objectText(const Object& obj) {
  auto it = obj.props.find("text");
  if (it != obj.props.end()) return it->second.toString();
  it = obj.props.find("value");
  // A field's "value" is not taken as its text; the search goes on to its label.
  if (it != obj.props.end() && obj.cls != ObjectClass::Field) return it->second.toString();
  // Only the first text or label child is asked, and its answer stands even when it is empty.
  for (auto& c : obj.children)
    if (c->cls == ObjectClass::Text || c->cls == ObjectClass::Label) return objectText(*c);
  return "";
}

std::string buttonLabel(const Object& button) {
  std::string t = objectText(button);
  if (!t.empty()) return t;
  // Reached when `objectText` is empty: with "text" stored as "" and "value" as "OK", the label is
  // "OK". A stored value ends the search even when it is empty; the name serves only when there is
  // none.
  auto it = button.props.find("value");
  if (it != button.props.end()) return it->second.toString();
  return button.name;
}

Value fieldValue(const Session&, const Object& field) { return valueOf(field); }

bool isRadio(const Object& obj) { return isRadioField(obj); }

// The display type is read through `prop`, so the host's default counts for a field that never had
// it written.
bool isCheckBox(const Object& obj) {
  return obj.cls == ObjectClass::Field && sameName(propText(obj, "displayType"), CheckBoxField);
}

// The `host::` is needed: unqualified, the name would find this function and recurse without end.
std::vector<std::string> radioValues(const Object& radioField) { return host::radioValues(radioField); }

EditedField editedField(const Object& obj) {
  EditedField out;
  FormInstance* f = formOfObject(obj);
  if (!f) return out;
  // The edit state holds its field weakly. Once the field is gone the defaults are returned, with
  // a null `field`.
  std::shared_ptr<Object> field = f->fieldEdit.field.lock();
  if (!field) return out;
  out.field = field.get();
  out.cursor = f->fieldEdit.cursor;
  out.arrowsInField = f->fieldEdit.inField;
  out.changed = f->fieldEdit.changed;
  return out;
}

std::vector<const Object*> liveRecords(const Object& tableFrame) {
  std::vector<const Object*> out;
  for (auto& c : tableFrame.children)
    if (c->cls == ObjectClass::Record) out.push_back(c.get());
  return out;
}

const Object* recordOf(const Object& obj) {
  // The walk starts at `obj` and stops at the innermost record directly inside a table frame, so
  // in nested frames the inner record wins.
  for (const Object* o = &obj; o; o = o->container)
    if (o->cls == ObjectClass::Record && o->container && o->container->cls == ObjectClass::TableFrame) return o;
  return nullptr;
}

int rowOf(const Object& obj) {
  const Object* rec = recordOf(obj);
  if (!rec) return 0;
  // Only records are counted, so other children do not shift the rows: in a frame holding a label,
  // record A and record B, B has index 1 and row 2.
  auto records = liveRecords(*rec->container);
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i] == rec) return static_cast<int>(i) + 1;
  return 0;
}

int currentRow(const Object& tableFrame) {
  TableFrame* tf = tableFrame.form ? tableFrame.form->frameOf(&tableFrame) : nullptr;
  // The frame counts its current row from 0 and front ends count from 1, which leaves 0 free to
  // mean no frame.
  return tf ? tf->current + 1 : 0;
}

bool isDialog(const Object& obj) {
  const Object* root = formRootOf(obj);
  // A closed instance is kept until the outermost event ends, so `closed` is tested as well as the
  // count of nested waits.
  return root->form && !root->form->closed && root->form->waiting > 0;
}

bool canEdit(const Object& obj) {
  bool found = false;
  // The walk starts at the root, so the answer is the same for every object of the form.
  walk(*formRootOf(obj), [&](const Object& o) {
    if (o.cls == ObjectClass::Field && !o.boundTable.empty() && !isTrue(o, "readOnly")) found = true;
  });
  return found;
}

RecordLock lockOf(const Object& obj) {
  const Object* rec = recordOf(obj);
  if (!rec || !rec->form) return {};
  // Looked up from the record, not from `obj`: were `obj` itself a table frame nested in the
  // record, `frameHolding` would return that inner frame.
  TableFrame* tf = rec->form->frameHolding(rec);
  if (!tf) return {};
  int row = tf->rowOf(rec);
  return row < 0 ? RecordLock{} : tf->lockOf(row);
}

bool moreBefore(const Object& tableFrame) {
  TableFrame* tf = tableFrame.form ? tableFrame.form->frameOf(&tableFrame) : nullptr;
  return tf && tf->moreBefore();
}

bool moreAfter(const Object& tableFrame) {
  TableFrame* tf = tableFrame.form ? tableFrame.form->frameOf(&tableFrame) : nullptr;
  return tf && tf->moreAfter();
}

bool inserting(const Object& tableFrame) {
  TableFrame* tf = tableFrame.form ? tableFrame.form->frameOf(&tableFrame) : nullptr;
  return tf && tf->inserting();
}

bool recordPosition(const Object& tableFrame, int64_t& index, int64_t& count) {
  // Cleared first, so a caller reads zeros when the object has no frame.
  index = count = 0;
  TableFrame* tf = tableFrame.form ? tableFrame.form->frameOf(&tableFrame) : nullptr;
  return tf && tf->position(index, count);
}

const Object* focusedFrame(const Session& session) {
  const Object* focus = session.focus();
  if (!focus || !focus->form) return nullptr;
  TableFrame* tf = focus->form->frameHolding(focus);
  return tf ? &tf->object : nullptr;
}

bool isBlankRecord(const Session&, const Object& record) {
  if (!record.form) return false;
  TableFrame* tf = record.form->frameHolding(&record);
  if (!tf) return false;
  // The frame's own `rowOf` counts from 0 and is negative for a record it does not hold, unlike
  // the `rowOf` above, which counts from 1 and gives 0.
  int r = tf->rowOf(&record);
  return r >= 0 && tf->blank(r);
}

void walk(const Object& obj, const std::function<void(const Object&)>& visit) {
  visit(obj);
  for (auto& c : obj.children) walk(*c, visit);
}

// The walk collects every match in tree order before choosing, because with row 0 the choice
// depends on whether the name is unique.
Object* findObject(const Object& root, std::string_view name, int row) {
  std::vector<Object*> found;
  walk(root, [&](const Object& o) {
    if (row <= 0) {
      if (nameMatches(o, name)) found.push_back(const_cast<Object*>(&o));
      return;
    }
    // Objects outside table frames have row 0 and so never match a positive row. An object in
    // nested frames is matched by its row in the inner one.
    if (rowOf(o) != row) return;
    // A record may be named by its design name and the row: "#RECORD8" 3 is
    // the live record "#RECORD8-3".
    bool designName = o.cls == ObjectClass::Record && recordOf(o) == &o &&
                      sameName(o.name, std::string(name) + "-" + std::to_string(row));
    if (nameMatches(o, name) || designName) found.push_back(const_cast<Object*>(&o));
  });
  if (found.size() == 1) return found.front();
  // With a row given, several frames may each hold a match in that row; the first in tree order is
  // taken, and `lookup`, which knows no row, is not asked.
  if (row > 0) return found.empty() ? nullptr : found.front();
  // Several live records hold a field of that name, or the name is a
  // dotted path: the host resolves it as a script would (the current row).
  Object* o = lookup(root, name);
  if (o) return o;
  return found.empty() ? nullptr : found.front();
}

const char* boxKindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::Info: return "Info";
    case BoxKind::Stop: return "Stop";
    case BoxKind::Question: return "Question";
    case BoxKind::Error: return "Error";
  }
  // Reached only by a value outside the enumerators.
  return "Info";
}

}  // namespace host::inspect
