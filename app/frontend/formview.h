// Reading an open form for the front end: the host's door for front ends
// (host/ui/inspect.h), its names brought into the front end's namespace.
//
// Every reader of a form (the painter, the dump, the SVG writer) goes
// through these few functions, so that all forms are drawn from their
// object trees alone (class, rect, properties, live records) with no code
// for any one form. They only read; refreshRecords reads the records again.
//
// Threads: one thread per session; use these only from the thread that runs
// the session.
#pragma once

#include "host/ui/inspect.h"
#include "host/ui/session.h"

namespace frontend {

using host::inspect::activeRoot;
using host::inspect::buttonLabel;
using host::inspect::canEdit;
using host::inspect::currentRow;
using host::inspect::editedField;
using host::inspect::fieldValue;
using host::inspect::findObject;
using host::inspect::focusedFrame;
using host::inspect::formHandle;
using host::inspect::formRootOf;
using host::inspect::formTitle;
using host::inspect::inserting;
using host::inspect::isBlankRecord;
using host::inspect::isCheckBox;
using host::inspect::isDialog;
using host::inspect::isEditing;
using host::inspect::isRadio;
using host::inspect::isTrue;
using host::inspect::liveRecords;
using host::inspect::lockOf;
using host::inspect::modeName;
using host::inspect::moreAfter;
using host::inspect::moreBefore;
using host::inspect::showsTables;
using host::inspect::objectText;
using host::inspect::openForms;
using host::inspect::prop;
using host::inspect::propText;
using host::inspect::radioValues;
using host::inspect::recordPosition;
using host::inspect::recordOf;
using host::inspect::rowOf;
using host::inspect::shownPage;
using host::inspect::walk;

// isInputField: a field outside lists that the user types into (not
// read-only, a tab stop, neither radio buttons nor a check box) and that has
// no frame style of its own: the painter and the SVG writer draw it as a
// place to type in (a light border; in the SVG a grey edge).
inline bool isInputField(const host::Object& o) {
  if (o.cls != host::ObjectClass::Field || isRadio(o) || isCheckBox(o) || recordOf(o)) return false;
  if (isTrue(o, "readOnly") || !isTrue(o, "tabStop")) return false;
  std::string frame = propText(o, "frame.style");
  return !host::sameName(frame, host::Inside3DFrame) && !host::sameName(frame, host::Outside3DFrame);
}

// refreshRecords: Session::refreshRecords: the forms that are behind a
// commit of any user read their records again.
inline void refreshRecords(host::Session& session) { session.refreshRecords(); }

}  // namespace frontend
