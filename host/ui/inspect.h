// The door for front ends: reading the open forms of a session.
//
// A front end (the terminal, the script mode, the SVG writer, the browser)
// draws every form from its object tree alone: class, rect, properties,
// live records, the values fields show. It reads them through these
// functions and the public headers (object.h, session.h, form.h,
// desktop.h), never through the host's internals (forminstance.h,
// tableframe.h, focus.h, runtime.h); scripts/check-layers holds app/ to it.
//
// Everything here only reads: no event runs, no property is written, and
// no data is read from the database that the form has not read already
// (the one way to read again is Session::refreshRecords). The objects
// belong to the session's open forms; a pointer returned here is valid
// until the next event of the session.
//
// Threads: one thread per session; call these only from the thread that
// runs the session.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/value.h"
#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/ui/session.h"

namespace host::inspect {

// --- Forms. `root` is the form object at the top of a form's tree.

// openForms: the form objects of the session's open forms, in opening order.
std::vector<const Object*> openForms(const Session& session);
// activeRoot: the form object of the form that takes keys; null when no
// form is open.
const Object* activeRoot(const Session& session);
// formRootOf: the form object at the top of `obj`'s containers.
const Object* formRootOf(const Object& obj);
// formTitle: the title of the form that holds `obj` (as the form shows it
// now); the root's name for a tree that is no open form.
std::string formTitle(const Object& obj);
// isEditing: the form that holds `obj` is in edit mode.
bool isEditing(const Object& obj);
// showsTables: the form that holds `obj` shows tables (it has a data
// model); a form without tables (a dialog, the notepad) has no mode to show.
bool showsTables(const Object& obj);
// modeName: "Edit" or "View", as the status line and the dump show the mode.
const char* modeName(const Object& obj);
// isDialog: the form holding `obj` is waited on (a modal dialog in front).
bool isDialog(const Object& obj);
// canEdit: the form holding `obj` has a field that edit mode lets the user
// change (bound to a table and not read-only), so that F9 means something.
bool canEdit(const Object& obj);
// formHandle: a `Form` handle on the form whose form object is `root`.
Form formHandle(Session& session, const Object& root);
// shownPage: the page of the form that is shown: the one holding the focus,
// else the first; null for a form without pages.
const Object* shownPage(const Session& session, const Object& root);

// --- Objects and properties.

// prop: the property `name` as the object holds it, else the host's default
// for it (a colour never written reads White); unassigned when the object
// has no such property.
Value prop(const Object& obj, std::string_view name);
// propText: the same as text ("" when unassigned).
std::string propText(const Object& obj, std::string_view name);
// isTrue: the property is assigned and true.
bool isTrue(const Object& obj, std::string_view name);
// objectText: the text of a text object, label or button: its "text"
// property, else its "value", else the text of its first text child.
std::string objectText(const Object& obj);
// buttonLabel: the label of a button: its text, else its value, else its name.
std::string buttonLabel(const Object& button);

// fieldValue: the value a field shows (from its table when it is bound);
// unassigned when it shows none or cannot be read.
Value fieldValue(const Session& session, const Object& field);
// isRadio / isCheckBox: a field shown as radio buttons / as a check box.
bool isRadio(const Object& obj);
bool isCheckBox(const Object& obj);
// radioValues: the values of a radio button field's buttons, in saved order.
std::vector<std::string> radioValues(const Object& radioField);

// The field of a form that is edited in place (host/ui/fieldedit.h).
struct EditedField {
  const Object* field = nullptr;  // null: no field is edited in place
  size_t cursor = 0;              // characters of its value before the cursor
  bool arrowsInField = true;      // the arrows move inside it (else between records)
  bool changed = false;           // it changed since the focus arrived (Esc undoes that)
};
// editedField: the field edited in place in the form that holds `obj`.
EditedField editedField(const Object& obj);

// --- Table frames. Rows count from 1 (the first visible row).

// liveRecords: the live records of a table frame, in row order.
std::vector<const Object*> liveRecords(const Object& tableFrame);
// recordOf: the record (of a table frame) that holds `obj`, or `obj` itself
// when it is one; null outside table frames.
const Object* recordOf(const Object& obj);
// rowOf: the row of the live record that holds `obj`; 0 outside table frames.
int rowOf(const Object& obj);
// currentRow: the current row of a table frame of an open form; 0 for any
// other object.
int currentRow(const Object& tableFrame);
// isBlankRecord: the live record shows no record of its table (a row after
// the last record). Always false for a frame bound to no table.
bool isBlankRecord(const Session& session, const Object& record);
// lockOf: another user's lock on the record that `obj` (a live record or an
// object in one) shows, and its holder where the engine tells it; not
// locked outside bound table frames. The one read of this door that asks
// the database: the lock states, once per row, kept until a refill, or
// until a Session::refreshRecords that finds the store's lock stamp moved
// (Store::lockStamp: some user took or let go a lock since); a row kept as
// locked is asked again at every refresh (a holder that dies moves no
// stamp). So what is shown after a refresh is the store's answer at that
// refresh, or later.
RecordLock lockOf(const Object& obj);
// moreBefore / moreAfter: the table frame's range holds records before its
// first row / after its last row that it does not show (asked of the data
// model once per refill; false for frames bound to no table).
bool moreBefore(const Object& tableFrame);
bool moreAfter(const Object& tableFrame);
// inserting: the table frame's current row holds a new record not stored
// yet (it reads as blank: it shows no record of the table so far).
bool inserting(const Object& tableFrame);
// recordPosition: the current record's place (from 1) in the table frame's
// range and how many records the range holds (counted by the store once per
// refill and current record; a new record counts after the last); false
// when the frame shows none. The frame that holds the focus is
// focusedFrame: null when the focus is in no table frame.
bool recordPosition(const Object& tableFrame, int64_t& index, int64_t& count);
const Object* focusedFrame(const Session& session);

// --- Lookup.

// findObject: the object of the form named `name` (a name, or a dotted name
// path such as a full name), matched without regard to case. With `row` > 0
// the object is looked up in that row of the table frame that holds it (a
// record also by its design name: "#RECORD8" in row 3 is "#RECORD8-3");
// with `row` 0 a field of a table frame is the one in its current row, as
// a script would name it. Null when there is none.
Object* findObject(const Object& root, std::string_view name, int row = 0);
// walk: every object of the tree below and including `obj`, containers
// before their contents, in saved order.
void walk(const Object& obj, const std::function<void(const Object&)>& visit);

// --- What the desktop showed.

// A box as the user saw it, with the answer it was given ("" for a box
// that asks nothing).
struct ShownBox {
  Box box;
  std::string answer;
};
// boxKindName: "Info", "Stop", "Question", "Error".
const char* boxKindName(BoxKind kind);

}  // namespace host::inspect
