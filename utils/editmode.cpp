// Edit mode across the open forms, and the memo notepad.
//
// Design note: the mode of a form and its indicators.
//   VIEW --setEditButton (caller)--> EDIT        "Edit Mode"   editOn shown
//   EDIT --setEditButton (caller)--> VIEW        "View Mode"   editOff shown
//   EDIT --setEditButton / endEditOpenForms on another form--> VIEW
//                                                "Protected Mode" editOff shown
//   A form whose edit mode cannot be ended stays in EDIT with its indicators
//   as they were. Before the caller enters EDIT, every other open form is
//   taken out of it (endEditOpenForms), so the caller is the only form in
//   edit mode unless another form refused.
//
// Design note: the memo notepad (viewNotepad).
//   IDLE: currForm/currField/currDealName name the last memo opened.
//   viewNotepad on a memo field records its source, puts the caller's form
//   into edit mode (a refusal: the error is shown and nothing else changes),
//   sets the caller's title to "Editing Notepad...", copies the field into
//   the caller's memo variable and opens ":ZEBFORMS:DEALMEMO".
//   WAITING: the caller is suspended in fMemo.wait(); the notepad may call
//   setMemoSource/setMemoDeal, which read what was recorded above.
//   The wait ends: "OK" copies fdMemo into the field (resetFont) and closes
//   the notepad; any other value leaves the notepad to close itself. Either
//   way the caller's title returns to what it was.
//   A notepad that cannot be opened is not waited on: its error is shown and
//   the title returns at once.
#include "host/ui/event.h"
#include "utils/utils.h"

namespace utils {

namespace {

const char* const notepadPath = ":ZEBFORMS:DEALMEMO";
const char* const notepadTitle = "Editing Notepad...";

// formOf: the form that holds the calling object.
host::Form formOf(const UIObject& self) {
  host::Form form;
  form.attach(self);
  return form;
}

}  // namespace

void Utils::setEditButton(UIObject& self, UIObject& /*editTool*/, UIObject& editOn, UIObject& editOff,
                          UIObject& modeText) {
  if (self.isEdit()) {
    self.endEdit();
    editOff.set("visible", true);
    editOn.set("visible", false);
    modeText.set("value", "View Mode");
  } else {
    endEditOpenForms(self);
    self.edit();
    editOn.set("visible", true);
    editOff.set("visible", false);
    modeText.set("value", "Edit Mode");
  }
}

void Utils::endEditOpenForms(UIObject& self) {
  std::vector<std::string> titles = session_.enumFormNames();
  const std::string ownTitle = formOf(self).getTitle();
  for (const std::string& title : titles) {
    if (title == ownTitle) continue;
    host::Form form;
    if (!form.attach(session_, title)) {
      session_.msgInfo("Attach Failed", "Couldn't attach to open form " + title);
      continue;
    }
    UIObject active = form.active();
    if (!active.isEdit()) continue;
    if (!active.endEdit()) {
      session_.msgInfo("endEdit() failed", "Couldn't issue endEdit() on form " + form.getTitle());
      continue;
    }
    form.object("editOff").set("visible", true);
    form.object("editOn").set("visible", false);
    form.object("modeText").set("value", "Protected Mode");
  }
}

void Utils::lockEditMemo(UIObject& self) {
  if (!self.isEdit()) {
    session_.msgInfo("Press Edit Button", "You must be in edit mode to use the Memo Notepad");
    return;
  }
  if (!self.lockRecord()) {
    session_.errorShow();
    return;
  }
  self.action(host::act::UserAction + UAEditMemo);
}

void Utils::viewNotepad(UIObject& self, Event& eventInfo, std::string& mmMemo, const std::string& formname,
                        std::string strDealName) {
  UIObject target;
  host::getTarget(self, eventInfo, target);
  const std::string type = host::upper(target.get("fieldType").toString());
  if (type != "MEMO" && type != "FMTMEMO") return;

  state.currForm = formname;
  state.currField = target.name();
  state.currDealName = std::move(strDealName);
  notePadAction(self, target, mmMemo);
}

void Utils::notePadAction(UIObject& self, UIObject& target, std::string& mmMemo) {
  host::Form own = formOf(self);
  const std::string title = own.getTitle();
  host::Form attached;
  if (attached.attach(session_, title) && !self.edit()) {
    session_.errorShow();
    return;
  }
  own.setTitle(notepadTitle);
  mmMemo = target.get("value").toString();

  if (!state.fMemo.open(session_, notepadPath)) {
    session_.errorShow();
    own.setTitle(title);
    return;
  }
  const std::string reply = state.fMemo.wait().toString();
  if (reply == "OK") {
    resetFont(self, target);
    state.fMemo.close();
  }
  own.setTitle(title);
}

void Utils::resetFont(UIObject& /*self*/, UIObject& target) {
  session_.delayScreenUpdates(true);
  target.set("value", state.fMemo.object("fdMemo").get("value"));
}

std::string Utils::setMemoSource(UIObject& /*self*/) {
  return state.currField.valueOr("") + " from " + state.currForm.valueOr("");
}

std::string Utils::setMemoDeal(UIObject& /*self*/) { return state.currDealName.valueOr(""); }

}  // namespace utils
