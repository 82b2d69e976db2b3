// Event delivery with bubbling, and the host's own handling of actions and
// keys (what runs after the handlers unless one of them disabled it).
//
// Bubbling: `action`, `keyPhysical` and `mouseDouble` reach their target
// first; an object without a handler for the event hands it to its
// container; an object with a handler keeps it unless the handler calls
// passEvent (which delivers it to the container at once).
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
    if (it == o->handlers.end() || !it->second) continue;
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
      if (!tf || !tf->bound() || tf->blank(tf->current)) {
        if (tf && tf->inserting()) {
          f.dataModel->cancel(tf->object.boundTable);
          f.refill();
          settleFocus(s, f);
        }
        return true;
      }
      if (!f.editing) {
        s.fail(Error{err::NotEditing, "A record can be deleted only in edit mode."});
        return false;
      }
      if (!f.dataModel->remove(tf->object.boundTable)) return false;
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
  if (vchar == vk::Insert) {
    runAction(s, t, act::DataInsertRecord, Reason::UserMove);
    return;
  }
  if (vchar == vk::Delete) {
    if (ctrl) runAction(s, t, act::DataDeleteRecord, Reason::UserMove);
    return;
  }
  if (vchar == vk::F9) {
    runAction(s, t, f.editing ? act::DataEndEdit : act::DataBeginEdit, Reason::UserMove);
    return;
  }
}

}  // namespace host
