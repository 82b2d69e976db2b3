// Editing a field in place (see the design note in fieldedit.h).
#include "host/ui/fieldedit.h"

#include "host/core/utf8.h"
#include "host/store/schema.h"
#include "host/ui/focus.h"
#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"
#include "host/ui/session.h"
#include "host/ui/tableframe.h"

namespace host {

namespace {

// The byte where the character after (before) the one at byte `at` begins.
size_t nextChar(std::string_view s, size_t at) {
  if (at >= s.size()) return s.size();
  char32_t c;
  return at + utf8Decode(s, at, c);
}
size_t prevChar(std::string_view s, size_t at) { return utf8DropLast(s.substr(0, at)).size(); }

bool bound(const FormInstance& f, const Object& o) { return !o.boundField.empty() && f.dataModel; }

const FieldDef* tableField(const FormInstance& f, const Object& o) {
  if (!bound(f, o)) return nullptr;
  const TableDef& def = f.dataModel->def(o.boundTable);
  int i = fieldIndex(def, o.boundField);
  return i < 0 ? nullptr : &def.fields[static_cast<size_t>(i)];
}

// A character the user can type: one well-formed character that is not a
// control character (C0, DEL, C1).
bool typedChar(std::string_view ch) {
  if (!utf8Valid(ch) || utf8Length(ch) != 1) return false;
  auto b0 = static_cast<unsigned char>(ch[0]);
  if (b0 < 0x20 || b0 == 0x7F) return false;
  return !(b0 == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0);
}

// The field's text while it is edited, and the cursor placed in it.
class Edit {
 public:
  Edit(Session& s, FormInstance& f, Object& o) : s_(s), o_(o), fe_(f.fieldEdit) {
    // An unbound text is edited where it is kept, without a copy; any other
    // value is read, edited and written back.
    auto it = o.props.find("value");
    if (!bound(f, o) && it != o.props.end()) text_ = it->second.stringIf();
    if (!text_) {
      copy_ = valueOf(o).toString();
      text_ = &copy_;
      inPlace_ = false;
    }
  }

  std::string& text() { return *text_; }

  // at: the byte where the cursor stands, the cursor kept inside the text.
  size_t at() {
    if (inPlace_ && fe_.bytes == text_->size() && fe_.byte <= text_->size()) return fe_.byte;
    size_t i = 0, n = 0;
    while (n < fe_.cursor && i < text_->size()) {
      i = nextChar(*text_, i);
      ++n;
    }
    fe_.cursor = n;
    fe_.byte = i;
    fe_.bytes = text_->size();
    return i;
  }

  void place(size_t cursor, size_t byte) {
    fe_.cursor = cursor;
    fe_.byte = byte;
    fe_.bytes = text_->size();
  }

  // replace: bytes [from, to) become `with`; the cursor stands after them.
  // False (the error shown) when the change is refused.
  bool replace(size_t from, size_t to, std::string_view with, size_t cursorAfter) {
    Value before = fe_.changed ? Value{} : valueOf(o_);
    size_t size = 0;
    if (!inPlace_) {
      text_->replace(from, to - from, with);
      if (!setValueOf(s_, o_, Value(*text_), Reason::EditValue)) {
        s_.errorShow();  // a change refused (another user holds the record) is shown, not lost
        return false;
      }
    } else {
      text_->replace(from, to - from, with);
      size = text_->size();
      if (s_.propertySpy) s_.propertySpy(o_, "value", Value(*text_));
      Event e;
      e.kind = EventKind::NewValue;
      e.reasonCode = Reason::EditValue;
      e.target = &o_;
      s_.dispatch(o_, e);
    }
    if (!fe_.changed) {
      fe_.changed = true;
      fe_.before = std::move(before);
    }
    // A newValue handler may have changed the value: the cursor is then found
    // again from its count of characters.
    fe_.cursor = cursorAfter;
    fe_.byte = from + with.size();
    fe_.bytes = static_cast<size_t>(-1);
    if (inPlace_) {
      auto it = o_.props.find("value");
      const std::string* now = it != o_.props.end() ? it->second.stringIf() : nullptr;
      if (now && now->size() == size) fe_.bytes = size;
    }
    return true;
  }

 private:
  Session& s_;
  Object& o_;
  FieldEdit& fe_;
  std::string* text_ = nullptr;
  std::string copy_;
  bool inPlace_ = true;
};

bool insert(Session& s, FormInstance& f, Object& o, std::string_view what) {
  Edit e(s, f, o);
  if (size_t most = fieldLength(f, o)) {
    if (utf8Length(e.text()) + utf8Length(what) > most) {
      const FieldDef* def = tableField(f, o);
      s.message("The field \"" + (def ? def->name : o.name) + "\" holds at most " + std::to_string(most) +
                " characters.");
      return true;
    }
  }
  size_t at = e.at();
  return e.replace(at, at, what, f.fieldEdit.cursor + utf8Length(what));
}

void removeBefore(Session& s, FormInstance& f, Object& o) {
  Edit e(s, f, o);
  size_t at = e.at();
  if (at == 0) return;
  size_t from = prevChar(e.text(), at);
  e.replace(from, at, {}, f.fieldEdit.cursor - 1);
}

void removeAt(Session& s, FormInstance& f, Object& o) {
  Edit e(s, f, o);
  size_t at = e.at();
  if (at >= e.text().size()) return;
  e.replace(at, nextChar(e.text(), at), {}, f.fieldEdit.cursor);
}

void moveCursor(Session& s, FormInstance& f, Object& o, const std::string& key) {
  Edit e(s, f, o);
  size_t at = e.at();
  size_t cursor = f.fieldEdit.cursor;
  const std::string& t = e.text();
  if (key == vk::Left && at > 0)
    e.place(cursor - 1, prevChar(t, at));
  else if (key == vk::Right && at < t.size())
    e.place(cursor + 1, nextChar(t, at));
  else if (key == vk::Home)
    e.place(0, 0);
  else if (key == vk::End)
    e.place(utf8Length(t), t.size());
}

}  // namespace

bool canType(const FormInstance& f, const Object& o) {
  if (o.cls != ObjectClass::Field || isRadioField(o)) return false;
  auto ro = o.props.find("readOnly");
  if (ro != o.props.end() && ro->second.toLogical()) return false;
  return o.boundField.empty() || f.editing;
}

size_t fieldLength(const FormInstance& f, const Object& o) {
  const FieldDef* def = tableField(f, o);
  return def && def->type == FieldType::Alpha && def->size > 0 ? static_cast<size_t>(def->size) : 0;
}

bool multiLine(const Object& o) {
  auto it = o.props.find("fieldType");
  std::string type = it != o.props.end() ? upper(it->second.toString()) : "";
  if (type.empty() && o.form)
    if (const FieldDef* def = tableField(*o.form, o)) type = fieldTypeName(def->type);
  return type == "MEMO" || type == "FMTMEMO";
}

void beginFieldEdit(FormInstance& f, Object& field) {
  FieldEdit& fe = f.fieldEdit;
  if (fe.editing(field) || !canType(f, field) || f.focusObject() != &field) return;
  bool changed = fe.changed;
  Value before = fe.before;
  fe.end();
  fe.field = field.weak_from_this();
  std::string v = valueOf(field).toString();
  fe.cursor = utf8Length(v);
  fe.byte = v.size();
  fe.bytes = v.size();
  fe.changed = changed;
  fe.before = std::move(before);
}

bool editKey(Session& s, FormInstance& f, Object& field, const std::string& key, bool ctrl) {
  if (!canType(f, field)) return false;
  FieldEdit& fe = f.fieldEdit;
  bool editing = fe.editing(field);
  if (key == vk::F2) {
    if (!editing)
      beginFieldEdit(f, field);
    else
      fe.inField = !fe.inField;
    return true;
  }
  // Outside a table frame there are no records for the keys to move: a
  // field there (a dialog's, the memo notepad's) is edited in place at once.
  if (!editing && !ctrl && !f.frameHolding(&field)) {
    beginFieldEdit(f, field);
    editing = fe.editing(field);
  }
  if (key == vk::Left || key == vk::Right || key == vk::Home || key == vk::End) {
    if (!editing || !fe.inField) return false;
    moveCursor(s, f, field, key);
    return true;
  }
  if (key == vk::Delete) {
    if (ctrl || !editing) return false;
    removeAt(s, f, field);
    return true;
  }
  if (key == vk::Back) {
    beginFieldEdit(f, field);
    removeBefore(s, f, field);
    return true;
  }
  if (key == vk::Return && multiLine(field)) {
    beginFieldEdit(f, field);
    insert(s, f, field, "\n");
    return true;
  }
  std::string ch = key == vk::Space ? " " : key;
  if (ctrl || !typedChar(ch)) return false;
  beginFieldEdit(f, field);
  insert(s, f, field, ch);
  return true;
}

bool escape(Session& s, FormInstance& f, Object& focus) {
  FieldEdit& fe = f.fieldEdit;
  TableFrame* tf = f.frameHolding(&focus);
  bool boundHere = focus.cls == ObjectClass::Field && bound(f, focus);
  // A change whose record was posted since has nothing left to undo.
  bool recordPending = tf ? tf->pending() : boundHere && f.dataModel->isDirty(focus.boundTable);
  if (fe.editing(focus) && fe.changed && (!boundHere || recordPending)) {
    Value before = fe.before;
    bool ok = setValueOf(s, focus, before, Reason::EditValue);
    fe.changed = false;
    fe.before = Value{};
    std::string v = valueOf(focus).toString();
    fe.cursor = utf8Length(v);
    fe.bytes = static_cast<size_t>(-1);
    if (!ok) s.errorShow();
    return ok;
  }
  if (!recordPending) return false;
  if (tf)
    tf->cancel();
  else
    f.dataModel->cancel(focus.boundTable);
  fe.end();
  f.refill();
  settleFocus(s, f);
  s.message("The changes to the record were dropped.");
  return true;
}

void cancelChanges(Session& s, FormInstance& f) {
  f.fieldEdit.end();
  if (!f.dataModel) return;
  for (auto& tf : f.frames) tf->cancel();
  for (const std::string& t : f.dataModel->spec().tables)
    if (f.dataModel->isDirty(t) || f.dataModel->isInserting(t)) f.dataModel->cancel(t);
  f.refill();
  settleFocus(s, f);
}

}  // namespace host
