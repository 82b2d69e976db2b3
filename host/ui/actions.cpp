// Event delivery with bubbling, and the host's own handling of actions and
// keys (what runs after the handlers unless one of them disabled it).
//
// Bubbling: `action`, `keyPhysical` and `mouseDouble` reach their target
// first; an object without a handler for the event hands it to its
// container; an object with a handler keeps it unless the handler calls
// passEvent (which delivers it to the container at once).
#include <functional>
#include <string>

#include "host/core/utf8.h"
#include "host/store/schema.h"
#include "host/ui/fieldedit.h"
#include "host/ui/focus.h"
#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"
#include "host/ui/session.h"
#include "host/ui/tableframe.h"

namespace host {

void bubble(Session& s, Object& target, Event& e) {
  auto keep = target.shared_from_this();
  for (Object* o = &target; o; o = o->container) {
    auto it = o->handlers.find(e.kind);
    if (it == o->handlers.end() || !it->second || !*it->second) continue;
    s.dispatch(*o, e);
    return;
  }
}

namespace {

bool isRecordMove(int id) {
  return id == act::MoveScrollDown || id == act::MoveScrollUp || id == act::MoveScrollPageDown ||
         id == act::MoveScrollPageUp || id == act::MoveBegin || id == act::MoveEnd;
}

bool recordMove(Session& s, FormInstance& f, Object& target, int id, Reason reason) {
  TableFrame* tf = f.frameHolding(&target);
  if (!tf) return true;
  // Begin and End are record moves only when aimed at the frame or a
  // record; at a field they are moves within its text.
  bool atFrameOrRecord = &target == &tf->object || target.cls == ObjectClass::Record;
  if ((id == act::MoveBegin || id == act::MoveEnd) && !atFrameOrRecord) return true;
  int page = tf->rowCount();
  std::optional<RecordChange> c;
  switch (id) {
    case act::MoveScrollDown: c = tf->planStep(1, f.editing); break;
    case act::MoveScrollUp: c = tf->planStep(-1, false); break;
    case act::MoveScrollPageDown: c = tf->planStep(page, false); break;
    case act::MoveScrollPageUp: c = tf->planStep(-page, false); break;
    case act::MoveBegin: c = tf->planFirst(); break;
    case act::MoveEnd: c = tf->planLast(); break;
  }
  if (!c) return true;
  return moveRecord(s, *tf, *c, reason);
}

// deleteQuestion: the question before the user's key deletes the current
// record of `tf`, naming it by the values its row shows.
std::string deleteQuestion(const TableFrame& tf) {
  std::string shown;
  std::function<void(const Object&)> add = [&](const Object& o) {
    for (auto& c : o.children) {
      if (c->cls == ObjectClass::Field && !isRadioField(*c)) {
        std::string v = valueOf(*c).toString();
        if (!v.empty()) shown += (shown.empty() ? "" : ", ") + v;
      }
      add(*c);
    }
  };
  if (const Object* rec = tf.currentRecord()) add(*rec);
  std::string named = shown.empty() ? "" : "\"" + shown + "\" ";
  return "Delete the record " + named + "of \"" + tf.object.boundTable + "\"?";
}

bool defaultAction(Session& s, FormInstance& f, Object& target, int id, Reason reason) {
  if (isRecordMove(id)) return recordMove(s, f, target, id, reason);
  TableFrame* tf = f.frameHolding(&target);
  switch (id) {
    case act::DataBeginEdit: f.editing = true; return true;
    case act::DataEndEdit: return leaveEditMode(s, f);
    case act::EditEnterPersistFieldView: f.persistFieldView = true; return true;
    case act::EditExitPersistFieldView: f.persistFieldView = false; return true;
    case act::DataInsertRecord: {
      if (!tf || !tf->bound()) return true;
      if (!f.editing) {
        s.fail(Error{err::NotEditing, "A record can be inserted only in edit mode."});
        return false;
      }
      auto c = tf->planInsert();
      if (!c) return true;
      return moveRecord(s, *tf, *c, reason);
    }
    case act::DataDeleteRecord: {
      if (!tf || !tf->bound()) return true;
      // The user's key asks first; a delete that code asks for does not.
      bool ask = reason == Reason::UserMove;
      const std::string& table = tf->object.boundTable;
      if (tf->inserting()) {
        if (ask && f.dataModel->isDirty(table) &&
            s.msgQuestion("Delete", "Drop the new record of \"" + table + "\"?") != "Yes")
          return true;
        tf->cancel();
        f.refill();
        settleFocus(s, f);
        return true;
      }
      if (tf->blank(tf->current)) return true;
      if (!f.editing) {
        s.fail(Error{err::NotEditing, "A record can be deleted only in edit mode."});
        return false;
      }
      if (ask && s.msgQuestion("Delete", deleteQuestion(*tf)) != "Yes") return true;
      if (!f.dataModel->remove(table)) return false;
      f.refill();
      settleFocus(s, f);
      return true;
    }
    case act::DataPostRecord: {
      if (!tf) return true;
      if (!tf->post()) return false;
      f.refill();
      settleFocus(s, f);
      return true;
    }
  }
  return true;
}

void pickNext(Session& s, Object& field) {
  auto values = radioValues(field);
  if (values.empty()) return;
  std::string cur = valueOf(field).toString();
  size_t i = 0;
  while (i < values.size() && values[i] != cur) ++i;
  setValueOf(s, field, values[i >= values.size() ? 0 : (i + 1) % values.size()], Reason::EditValue);
}

}  // namespace

bool runAction(Session& s, Object& target, int id, Reason reason) {
  auto keep = target.shared_from_this();
  Event e;
  e.kind = EventKind::Action;
  e.actionId = id;
  e.target = &target;
  e.reasonCode = reason;
  bubble(s, target, e);
  if (e.defaultDisabled || !target.form || target.form->closed) return true;
  return defaultAction(s, *target.form, target, id, reason);
}

namespace {

// The find (Ctrl+F): the records of the list that holds the focus, in key
// order within its range, whose value in the focused field's column begins
// with the text, without regard to case. From the current record on
// (`after`: from the one after it), round to the first; the list moves to
// the first such record, the focus staying in the same column. The status
// line tells what is looked for and whether it was found.
bool findRecord(Session& s, FormInstance& f, Object& field, const std::string& text, bool after) {
  TableFrame* tf = f.frameHolding(&field);
  DataModel* dm = f.dataModel.get();
  if (!tf || !tf->bound() || !dm || field.cls != ObjectClass::Field || !sameName(field.boundTable, tf->object.boundTable)) {
    s.message("Find looks in a column of a list: move to one first.");
    return false;
  }
  const std::string& table = tf->object.boundTable;
  const TableDef& def = dm->def(table);
  int column = -1;
  for (size_t i = 0; i < def.fields.size(); ++i)
    if (sameName(def.fields[i].name, field.boundField)) column = static_cast<int>(i);
  if (column < 0) return false;
  const std::string wanted = utf8Upper(text);
  const std::string label = field.name;
  Match range = dm->matchOf(table);
  Key here = tf->currentKey();
  // Two passes: from the current record to the end, then from the first.
  bool done = false;
  for (int pass = 0; pass < 2 && !done; ++pass) {
    Key from = pass == 0 ? here : Key{};
    bool inclusive = pass == 0 ? !after : true;
    while (!done) {
      std::vector<Row> rows;
      Status st = s.store().scan(table, range, from, inclusive, Direction::Forward, 200, rows);
      if (!st.ok()) {
        s.message("Find: " + st.error.text);
        return false;
      }
      for (const Row& r : rows) {
        Key k = keyOf(def, r);
        bool backAtStart = pass == 1 && !here.empty() && k == here;
        if (backAtStart && !after) {
          done = true;
          break;
        }
        if (utf8Upper(r[static_cast<size_t>(column)].toString()).rfind(wanted, 0) != 0) {
          if (backAtStart) {
            done = true;
            break;
          }
          continue;
        }
        if (k == here) {
          s.message("Find in " + label + ": " + text);
          return true;
        }
        std::optional<RecordChange> change = tf->planKey(k);
        if (!change || !moveRecord(s, *tf, *change, Reason::UserMove)) return false;
        s.message("Find in " + label + ": " + text);
        return true;
      }
      if (done || rows.size() < 200) break;
      from = keyOf(def, rows.back());
      inclusive = false;
    }
  }
  s.message("Find in " + label + ": " + text + " (not found)");
  return false;
}

// findKey: the keys of a find under way: characters add to the text, Backspace
// takes one back, Ctrl+F finds the next record, Escape ends it; any other key
// ends it and does what it always does. Typing in a list whose table frame
// has `findAsYouType` (the lookup dialogs) starts a find. True when the key
// was the find's.
bool findKey(Session& s, FormInstance& f, Object& focus, const std::string& vchar, bool ctrl) {
  auto& find = f.finding;
  bool character = !ctrl && vchar.rfind(vk::Prefix, 0) != 0 && utf8Length(vchar) == 1;
  if (ctrl && vchar == vk::FindLetter) {
    if (find.active && !find.text.empty()) {
      findRecord(s, f, focus, find.text, true);
    } else {
      find.active = true;
      find.text.clear();
      s.message("Find in " + focus.name + ": type what the value begins with; Ctrl+F: the next; Esc: end");
    }
    return true;
  }
  TableFrame* tf = f.frameHolding(&focus);
  auto typeAhead = tf ? tf->object.props.find("findAsYouType") : decltype(focus.props.end()){};
  if (!find.active && character && tf && typeAhead != tf->object.props.end() && typeAhead->second.toLogical()) {
    find.active = true;
    find.text.clear();
  }
  if (!find.active) return false;
  if (character || vchar == vk::Space) {
    find.text += vchar == vk::Space ? " " : vchar;
    findRecord(s, f, focus, find.text, false);
    return true;
  }
  if (vchar == vk::Back) {
    if (!find.text.empty()) find.text.pop_back();
    while (!find.text.empty() && (static_cast<unsigned char>(find.text.back()) & 0xC0) == 0x80) find.text.pop_back();
    if (find.text.empty()) s.message("Find in " + focus.name + ":");
    else findRecord(s, f, focus, find.text, false);
    return true;
  }
  find = {};
  if (vchar == vk::Escape) {
    s.message("");
    return true;
  }
  return false;
}

}  // namespace

void handleKey(Session& s, FormInstance& f, const std::string& vchar, bool ctrl, bool shift) {
  Object* focus = f.focusObject();
  Object& t = focus ? *focus : f.root();
  auto keep = t.shared_from_this();
  Event e;
  e.kind = EventKind::KeyPhysical;
  e.key = vchar;
  e.ctrl = ctrl;
  e.shift = shift;
  e.target = &t;
  e.reasonCode = Reason::UserMove;
  bubble(s, t, e);
  if (e.defaultDisabled || f.closed) return;

  auto frameAction = [&](int id) {
    if (TableFrame* tf = f.frameHolding(&t)) runAction(s, tf->object, id, Reason::UserMove);
  };
  auto tab = [&](bool backward) {
    Move m;
    if (tabMove(f, backward, m)) runMove(s, f, m);
  };
  if (findKey(s, f, t, vchar, ctrl)) return;
  if (vchar == vk::Tab) return tab(shift);
  if (vchar == vk::F6 || vchar == vk::F8) {  // the next group of the form / its buttons
    Move m;
    if (vchar == vk::F6 ? groupMove(f, shift, m) : buttonMove(f, m)) runMove(s, f, m);
    return;
  }
  if ((vchar == vk::Return || vchar == vk::Space) && isRadioField(t)) return pickNext(s, t);
  // Typing and the cursor inside the field being typed in (fieldedit.h).
  if (editKey(s, f, t, vchar, ctrl)) return;
  if (vchar == vk::Escape) {
    escape(s, f, t);
    return;
  }
  if (vchar == vk::Return) return tab(shift);
  if (vchar == vk::Down) return frameAction(act::MoveScrollDown);
  if (vchar == vk::Up) return frameAction(act::MoveScrollUp);
  if (vchar == vk::Next) return frameAction(act::MoveScrollPageDown);
  if (vchar == vk::Prior) return frameAction(act::MoveScrollPageUp);
  if (vchar == vk::Home) return frameAction(act::MoveBegin);
  if (vchar == vk::End) return frameAction(act::MoveEnd);
  // The record keys and F9 say why they did nothing: outside edit mode on
  // the status line, anything else (a post or a delete refused) in a box.
  auto said = [&](bool done) {
    if (done || !s.pendingError().isSet()) return;
    if (s.pendingError().code == err::NotEditing) return s.message(s.pendingError().text);
    s.errorShow();
  };
  if (vchar == vk::Insert) return said(runAction(s, t, act::DataInsertRecord, Reason::UserMove));
  if (vchar == vk::Delete) {
    if (ctrl) said(runAction(s, t, act::DataDeleteRecord, Reason::UserMove));
    return;
  }
  if (vchar == vk::F9) {
    said(runAction(s, t, f.editing ? act::DataEndEdit : act::DataBeginEdit, Reason::UserMove));
    return;
  }
}

}  // namespace host
