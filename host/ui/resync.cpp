// Table frames and table cursors meeting: resync (a table frame moves to a
// cursor's record) and TCursor::attach (a cursor on the table a frame
// shows). Kept apart from object.cpp so that programs without table cursors
// need not link them.
#include "host/data/datamodel.h"
#include "host/ui/forminstance.h"
#include "host/ui/object.h"
#include "host/ui/runtime.h"
#include "host/ui/session.h"
#include "host/data/table.h"
#include "host/ui/tableframe.h"

namespace host {

bool UIObject::resync(const TCursor& tc) const {
  Session& s = session();
  Object* op = object();
  if (!op) s.raise(Error{err::NotAttached, "The object handle is not attached to an object."});
  Object& o = *op;
  TableFrame* tf = o.form ? o.form->frameHolding(&o) : nullptr;
  if (!tf || !tf->bound()) {
    s.fail(Error{err::NoRecord, "\"" + o.name + "\" is not a table frame bound to a table."});
    return false;
  }
  if (!tc.isAssigned() || !sameName(tc.tableName(), tf->object.boundTable)) {
    s.fail(Error{err::TableNotFound, "The cursor is not on the table that \"" + tf->object.name + "\" shows."});
    return false;
  }
  auto change = tf->planKey(tc.key());
  if (!change) {
    s.fail(Error{err::NoRecord, "The cursor's record is not in the range of \"" + tf->object.name + "\"."});
    return false;
  }
  return moveRecord(s, *tf, *change, Reason::HandlerMove);
}

bool TCursor::attach(const UIObject& ui) {
  Object* obj = ui.object();
  // A handle attached to nothing ends the handler, as every use of one does.
  if (!obj) ui.session().raise(Error{err::NotAttached, "The object handle is not attached to an object."});
  Session& session = ui.session();
  std::string table;
  for (const Object* p = obj; p && table.empty(); p = p->container)
    if (p->cls == ObjectClass::TableFrame) table = p->boundTable;
  if (table.empty()) table = obj->boundTable;
  DataModel* dm = dataModelOf(ui);
  if (table.empty() || !dm) {
    session.fail(Error{err::TableNotFound, "\"" + obj->name + "\" shows no table of a data model"});
    return false;
  }
  return attach(session, *dm, table);
}

}  // namespace host
