// Internals of the host runtime shared by its source files: name lookup,
// field values, event delivery with bubbling, and the host's own handling
// of actions and keys. Scripts never include this; they use the handles.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <string>
#include <string_view>

#include "host/ui/event.h"
#include "host/ui/object.h"

namespace host {

class Session;
class FormInstance;
class TableFrame;
struct RecordChange;

// lookup: the object named by `path` (a name or a dotted name path) as seen
// from `context` (see UIObject::attach); null when there is none.
Object* lookup(const Object& context, std::string_view path);
// findBelow: the first object named `name` inside `scope` (not scope
// itself), in saved order; inside a table frame, a live record by its name
// or an object of the current row.
Object* findBelow(const Object& scope, std::string_view name);

// valueOf: a field's value (bound fields read the data model).
Value valueOf(const Object& o);
// setValueOf: writes `o`'s value; runs newValue with `reason` when the value
// changed. False with the pending error (a bound field outside edit mode).
bool setValueOf(Session& session, Object& o, const Value& v, Reason reason);

// moveRecord: table frame `tf` changes its current record: a focus move
// with `reason` when the focus is in the frame, otherwise at once. False
// with the pending error when the move is refused.
bool moveRecord(Session& session, TableFrame& tf, const RecordChange& change, Reason reason);

// bubble: delivers `e` to `target` and, while the object reached has no
// handler for it, to its containers (see passEvent).
void bubble(Session& session, Object& target, Event& e);

// runAction: an action event aimed at `target`, bubbled, then the host's
// own handling unless disabled. `reason` is the reason of any move that the
// default handling makes. Returns false when the default handling failed.
bool runAction(Session& session, Object& target, int id, Reason reason);

// handleKey: a key press on the focus of `form`: keyPhysical bubbled from
// the focus, then the default key handling unless disabled.
void handleKey(Session& session, FormInstance& form, const std::string& vchar, bool ctrl, bool shift);

// editMode: edit mode on (off) for the form of `target`, through the host
// action DataBeginEdit (DataEndEdit) aimed at `target`, which a handler may
// refuse: false with err::CannotEdit then (or the error of a failed post).
// True at once when the form is in that mode already.
bool editMode(Session& session, Object& target, bool on);
// leaveEditMode: the host's own handling of DataEndEdit: posts the records
// being changed and leaves edit mode. A failed post keeps edit mode, leaves
// its error pending and puts EscapeHint (fieldedit.h) on the status line.
bool leaveEditMode(Session& session, FormInstance& form);

// isRadioField / radioValues: a field shown as radio buttons and the values
// of its buttons in saved order.
bool isRadioField(const Object& o);
std::vector<std::string> radioValues(const Object& o);

// cloneTree: a deep copy of `src` (properties, handlers, bindings, parts).
std::shared_ptr<Object> cloneTree(const Object& src);

}  // namespace host
