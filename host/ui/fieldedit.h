// Editing a field in place: the cursor inside the value of the field being
// typed in, the keys that move and edit at it, the field's length, and Esc,
// which undoes the change to the field and then the record's changes.
//
// The state is the form's (`FormInstance::fieldEdit`); the host's own key
// handling (host/ui/actions.cpp) drives it and front ends read it to draw
// the cursor. Everything runs on the session's one event thread.
//
// Design note: one field edited in place.
//   IDLE --a character, Backspace, F2 or a double click on a field that can
//          be typed in--> EDITING: the cursor stands at the end of the value
//          and the arrows move inside the field. A field outside a table
//          frame (a dialog's, the memo notepad's) has no records for the
//          keys to move: any key without Ctrl starts EDITING there.
//   EDITING --F2--> the arrows move between records (Left and Right do
//          nothing, Home, End, Up and Down move the record); F2 again: back
//          inside the field. Typing still inserts at the cursor.
//   EDITING --Esc, the field changed--> the field's value before its first
//          change is written back (cursor at its end); still EDITING
//   any --Esc, no change to the field--> the record's changes are dropped
//          (a new record with them), IDLE
//   any --the focus moves (to another field, or to another record)--> IDLE
// "The change to the field" is its value before the first key that changed
// it since the focus arrived on it. What was posted is never touched: a
// change whose record has been posted since has nothing to undo.
//
// Every count is in characters of UTF-8 text (host/core/utf8.h): the cursor,
// the field's length, Backspace and Delete. A character that would make the
// value longer than the field's length is refused at the key, with one line
// on the status line. Typing at the end of an unbound value (a dialog's
// field, the memo notepad) edits it in place, so typing a long text takes
// time in proportion to its length.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/core/value.h"

namespace host {

class Object;
class Session;
class FormInstance;

struct FieldEdit {
  std::weak_ptr<Object> field;  // the field edited in place; expired: IDLE
  bool inField = true;          // the arrows move inside the field (F2 switches)
  size_t cursor = 0;            // characters before the cursor
  size_t byte = 0;              // ... and their bytes, while the value has
  size_t bytes = 0;             // this many bytes (else found again from `cursor`)
  bool changed = false;         // the field changed since the focus arrived
  Value before;                 // its value before that change

  // editing: `o` is the field edited in place.
  bool editing(const Object& o) const { return field.lock().get() == &o; }
  // end: back to IDLE (the focus moved).
  void end() { *this = FieldEdit{}; }
};

// EscapeHint: what the status line says when the record being changed
// cannot be posted: the way out of it.
inline constexpr const char* EscapeHint = "Esc undoes the change to the field; Esc again drops the record's changes.";

// canType: the user can type into `o` now: a field that is not a radio
// field nor read-only, bound to no table or in a form in edit mode.
bool canType(const FormInstance& form, const Object& o);

// fieldLength: the most characters `o` holds (its table field's size); 0
// when it has no limit.
size_t fieldLength(const FormInstance& form, const Object& o);

// multiLine: a memo field, where Enter starts a new line.
bool multiLine(const Object& o);

// beginFieldEdit: `field` (the focus) is edited in place, the cursor at the
// end of its value, the arrows inside it. Nothing when it cannot be typed
// into or is edited already.
void beginFieldEdit(FormInstance& form, Object& field);

// editKey: the host's own handling of `key` on the focused field `field`
// when it is an editing key there: a character, Backspace, Delete, Left,
// Right, Home, End (inside the field), F2, Enter in a memo. True when the
// key was taken; false leaves it to the other keys' handling.
bool editKey(Session& session, FormInstance& form, Object& field, const std::string& key, bool ctrl);

// escape: Esc on the focus `focus`: undoes the change to the field, or,
// with none, drops the changes of the record (see the design note). True
// when something was undone or dropped.
bool escape(Session& session, FormInstance& form, Object& focus);

// cancelChanges: drops every change of `form` that is not posted (new
// records included, their locks given back) and shows the records as
// stored. What was posted stays.
void cancelChanges(Session& session, FormInstance& form);

}  // namespace host
