// Reading an open form for the front end: the object tree as the painter,
// the dump and the SVG writer see it.
//
// Every reader of a form goes through these few functions, so that all forms
// are drawn from their object trees alone (class, rect, properties, live
// records) with no code for any one form. They only read: no event runs and
// no property is written. The objects belong to the session's open forms;
// pointers returned here are valid until the next event.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/object.h"
#include "host/ui/session.h"
#include "host/core/value.h"

namespace frontend {

// prop: the property `name` as the object holds it; unassigned when the
// object holds none.
host::Value prop(const host::Object& obj, std::string_view name);
// propText: the same as text ("" when unassigned).
std::string propText(const host::Object& obj, std::string_view name);
// isTrue: the property is assigned and true.
bool isTrue(const host::Object& obj, std::string_view name);

// fieldValue: the value a field shows (from its table when it is bound);
// unassigned when it shows none or cannot be read.
host::Value fieldValue(host::Session& session, const host::Object& field);
// objectText: the text of a text object, label or button: its "text"
// property, else its "value", else the text of its first text child.
std::string objectText(const host::Object& obj);
// buttonLabel: the label of a button: its text, else its value, else its name.
std::string buttonLabel(const host::Object& button);

// isRadio / isCheckBox: a field shown as radio buttons / as a check box.
bool isRadio(const host::Object& obj);
bool isCheckBox(const host::Object& obj);

// liveRecords: the live records of a table frame in row order.
std::vector<const host::Object*> liveRecords(const host::Object& tableFrame);
// recordOf: the record (of a table frame) that holds `obj`, or `obj` itself
// when it is one; null outside table frames.
const host::Object* recordOf(const host::Object& obj);
// rowOf: the visible row (1 = first) of the live record that holds `obj`;
// 0 outside table frames.
int rowOf(const host::Object& obj);
// isBlankRecord: the record shows no record of its table.
bool isBlankRecord(host::Session& session, const host::Object& record);

// formRootOf: the form object at the top of `obj`'s containers.
const host::Object* formRootOf(const host::Object& obj);
// activeRoot: the form object of the session's active form; null when no
// form is open.
const host::Object* activeRoot(host::Session& session);
// formHandle: a `Form` handle on the form whose form object is `root`.
host::Form formHandle(host::Session& session, const host::Object& root);
// shownPage: the page of the form that is shown: the one holding the focus,
// else the first.
const host::Object* shownPage(host::Session& session, const host::Object& root);

// findObject: the object of the form named `name` (a name, or a dotted name
// path such as a full name), matched without regard to case. With `row` > 0
// the object is looked up in that visible row of the table frame that holds
// it; with `row` 0 a field of a table frame is the one in its current row.
// Null when there is none.
host::Object* findObject(const host::Object& root, std::string_view name, int row = 0);

// refreshRecords: the table frames of every open form of the session read
// their records again, so that what other users posted is shown. The one
// thing here that changes a form; a form in which this user is changing a
// record is left as it is.
void refreshRecords(host::Session& session);

// walk: every object of the tree below and including `obj`, containers
// before their contents, in saved order.
void walk(const host::Object& obj, const std::function<void(const host::Object&)>& visit);

}  // namespace frontend
