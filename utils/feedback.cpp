// Visual feedback: the colours of single fields, the frame of the field that
// has the focus, the colour of the current record and the record mark.
//
// Field colouring keeps its saved colours in the library state (`lc`, `ec`,
// `fc`: one slot per kind of colour, shared by every field and every form,
// each holding no value until its first save) and its omit list in
// `omitFields`. The frame, record and mark methods keep nothing: the look
// lives in the properties of the form's objects, and every handle they use
// is attached afresh on each call.
//
// Properties written, and the only values ever written to them:
//   color            White, Gray
//   font.color       Gray (a label), or a saved colour written back
//   translucent      true, false
//   frame.style      NoFrame, Inside3DFrame, Outside3DFrame
//   frame.thickness  50, always together with a 3D frame style
//
// Screen updates are delayed by fieldFrameSet, fieldFrameSetRO,
// fieldFrameClear, recordColorSet, recordColorClear, recordMarkSet and
// recordMarkClear, before their first write; by no other method. Nothing
// here ends the delay: the host ends it after the event.
#include <string>

#include "host/core/error.h"
#include "host/ui/event.h"
#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "host/core/value.h"
#include "utils/internal.h"
#include "utils/utils.h"

namespace utils {

namespace {

using host::Value;

constexpr int kFrameThickness = 50;

// The edit area of a picture field is never coloured or restored.
bool isPicture(const std::string& fieldType) { return fieldType == "GRAPHIC" || fieldType == "OLEOBJ"; }
bool isMemo(const std::string& fieldType) { return fieldType == "MEMO" || fieldType == "FMTMEMO"; }
bool isButtonField(const std::string& displayType) {
  return displayType == host::RadioButtonField || displayType == host::CheckBoxField;
}

// isOmitted: the field's name is held by the omit list, as one of its keys
// or as one of its values, without regard to case (names of objects match
// that way everywhere in the host).
bool isOmitted(const strDynArray& omitFields, const std::string& name) {
  for (const auto& [key, value] : omitFields.items()) {
    if (host::sameName(key, name) || host::sameName(value, name)) return true;
  }
  return false;
}

// save: a slot takes the colour as text. A property that holds no value
// leaves the slot holding none, so nothing is written back from it.
void save(host::String& slot, const Value& colour) {
  if (colour.isAssigned()) {
    slot = colour.toString();
  } else {
    slot.clear();
  }
}

// Parts of a labelled field: its first child is the edit region, and the
// edit region's previous sibling is the label. Both are reached by name
// inside the current form. A part that cannot be reached leaves its handle
// attached to nothing, and the first use of it ends the handler.
struct LabeledParts {
  host::UIObject edit;
  host::UIObject label;
};

LabeledParts partsOf(const host::UIObject& self, const host::UIObject& field) {
  host::Form form;
  form.attach(self);
  LabeledParts parts;
  parts.edit.attach(form.root(), field.first());
  parts.label.attach(form.root(), parts.edit.prev());
  return parts;
}

using internal::WarningTrap;

// onColourFailure: a field without the property asked for is passed over
// in silence after a yield; any other failure shows its number.
void onColourFailure(host::Session& session) {
  const int code = session.errorCode();
  if (code == host::err::PropertyNotAvailable) {
    session.sleep();
  } else {
    session.msgInfo("errorcode", std::to_string(code));
  }
}

// markedRecord: the record that holds the child `fldName` of `self`; for a
// table frame, the record of its current row at the moment of the call.
host::UIObject markedRecord(const host::UIObject& self, const std::string& fldName) {
  return self.child(fldName).container();
}

// detailRecord: the current record of the detail table frame, found
// through the environment strings "detailTable" and "detailField".
host::UIObject detailRecord(host::Session& session, const host::UIObject& self) {
  const std::string path =
      session.readEnvironmentString("detailTable") + "." + session.readEnvironmentString("detailField");
  host::UIObject field;
  field.attach(self, path);
  return field.container();
}

}  // namespace

// --- Field colouring -------------------------------------------------------

void Utils::colorField(UIObject& self, UIObject& ui) {
  if (ui.get("class").toString() != "Field") return;
  const std::string displayType = ui.get("displayType").toString();

  if (displayType == host::LabeledField) {
    // Not trapped: a failure ends the handler, keeping what was done.
    LabeledParts parts = partsOf(self, ui);
    save(state.lc, parts.label.get("font.color"));
    parts.label.set("font.color", host::Gray);
    if (!isPicture(ui.get("fieldType").toString()) && !isOmitted(state.omitFields, ui.name())) {
      save(state.ec, parts.edit.get("font.color"));
      save(state.fc, parts.edit.get("color"));
      parts.edit.set("color", host::White);
    }
    return;
  }

  WarningTrap trap(session_);
  session_.tryBlock(
      [&] {
        if (!isButtonField(displayType) && !isPicture(ui.get("fieldType").toString()) &&
            !isOmitted(state.omitFields, ui.name())) {
          save(state.ec, ui.get("font.color"));
          save(state.fc, ui.get("color"));
          ui.set("color", host::White);
        }
      },
      [&] { onColourFailure(session_); });
}

void Utils::unColorField(UIObject& self, UIObject& ui) {
  if (ui.get("class").toString() != "Field") return;
  const std::string displayType = ui.get("displayType").toString();

  if (displayType == host::LabeledField) {
    LabeledParts parts = partsOf(self, ui);
    const bool omitted = isOmitted(state.omitFields, ui.name());
    if (!omitted && state.lc.isAssigned()) parts.label.set("font.color", state.lc.value());
    const std::string fieldType = ui.get("fieldType").toString();
    if (!isPicture(fieldType) && !isMemo(fieldType) && !omitted) {
      if (state.ec.isAssigned()) parts.edit.set("font.color", state.ec.value());
      if (state.fc.isAssigned()) parts.edit.set("color", state.fc.value());
    }
    return;
  }

  WarningTrap trap(session_);
  session_.tryBlock(
      [&] {
        if (isButtonField(displayType)) return;
        const std::string fieldType = ui.get("fieldType").toString();
        if (!isPicture(fieldType) && !isMemo(fieldType) && !isOmitted(state.omitFields, ui.name())) {
          if (state.ec.isAssigned()) ui.set("font.color", state.ec.value());
          if (state.fc.isAssigned()) ui.set("color", state.fc.value());
        }
      },
      [&] { onColourFailure(session_); });
}

void Utils::setcolorvars(UIObject& /*self*/, strDynArray& pOmitFields) { state.omitFields = pOmitFields; }

// --- Field frames -------------------------------------------------------------

void Utils::fieldOpenColorSet(UIObject& self) {
  self.set("color", host::White);
  self.set("translucent", true);
}

void Utils::fieldFrameSet(UIObject& self) {
  session_.delayScreenUpdates(true);
  self.set("frame.style", host::Inside3DFrame);
  self.set("frame.thickness", kFrameThickness);
}

void Utils::fieldFrameSetRO(UIObject& self) {
  session_.delayScreenUpdates(true);
  self.set("frame.style", host::Outside3DFrame);
  self.set("frame.thickness", kFrameThickness);
}

void Utils::fieldFrameToggle(UIObject& self, const UIObject& ui) {
  // The edit state asked is that of `ui`, not of `self`.
  if (ui.isEdit()) {
    self.set("translucent", false);
    fieldFrameSet(self);
  } else {
    fieldFrameSetRO(self);
  }
}

void Utils::fieldFrameClear(UIObject& self) {
  session_.delayScreenUpdates(true);
  self.set("translucent", true);
  self.set("frame.style", host::NoFrame);
}

void Utils::setFieldFrame(UIObject& self, Event& eventInfo) {
  if (eventInfo.id() == host::act::DataBeginEdit) {
    UIObject target;
    host::getTarget(self, eventInfo, target);
    if (!target.get("readOnly").toLogical()) {
      target.set("translucent", false);
      target.set("frame.style", host::Inside3DFrame);
      target.set("frame.thickness", kFrameThickness);
    }
  }
  if (eventInfo.id() == host::act::DataEndEdit) {
    UIObject target;
    host::getTarget(self, eventInfo, target);
    if (!target.get("readOnly").toLogical()) {
      target.set("translucent", true);
      target.set("frame.style", host::Outside3DFrame);
      target.set("frame.thickness", kFrameThickness);
    }
  }
}

// --- Record colours and marks ----------------------------------------------

void Utils::recordColorSet(UIObject& self) {
  session_.delayScreenUpdates(true);
  self.set("color", host::Gray);
}

void Utils::recordColorClear(UIObject& self) {
  session_.delayScreenUpdates(true);
  self.set("color", host::White);
}

void Utils::recordMarkSet(UIObject& self, const std::string& fldName) {
  session_.delayScreenUpdates(true);
  markedRecord(self, fldName).set("color", host::Gray);
}

void Utils::recordMarkClear(UIObject& self, const std::string& fldName) {
  session_.delayScreenUpdates(true);
  markedRecord(self, fldName).set("color", host::White);
}

void Utils::recordColorSetDetail(UIObject& self) {
  UIObject record = detailRecord(session_, self);
  record.set("color", host::Gray);
  record.set("translucent", false);
}

void Utils::recordColorClearDetail(UIObject& self) {
  UIObject record = detailRecord(session_, self);
  record.set("color", host::White);
  record.set("translucent", true);
}

}  // namespace utils
