// The add dialog exchange and the creation of new master and detail
// records; smartOpen, which finds or opens a form.
//
// Design note: the add dialog (createKeys).
//   The dialog passes through: opened [Form::open], given the sending set
//   [getParms], waiting for the user [Form::wait], read for its reply
//   [returnParms], closed [Form::close]. `dialogList` keeps its form handle
//   in the library state and uses it again on the next call.
//   createKeys: not on a blank or inserting record -> "Not Blank!", nothing
//   else. Otherwise the wait pointer, the exchange, and on a reply of THIS
//   exchange that says "Action" "Accept" with a "Title" that is not empty:
//   initRecord (a number is drawn, the key composed and written into the
//   form's new record). Then the arrow pointer again.
//   Guarantees: no number is drawn and nothing is written unless this
//   exchange's dialog accepted; when the dialog cannot be opened nothing is
//   created; the new record is neither posted nor locked here.
#include <string>

#include "host/core/utf8.h"
#include "host/data/datamodel.h"
#include "utils/dialog.h"
#include "utils/utils.h"

namespace utils {

namespace dialog {

bool exchange(host::Session& session, host::Form& dialog, parameters& sendingParms,
              parameters& receivedParms, parameters& reply, const std::string& dlgForm, bool setTitle) {
  reply.clear();
  if (!dialog.open(session, dlgForm)) {
    session.msgInfo("Application Error", "Form " + dlgForm + " not found in working directory!");
    return false;
  }
  session.sleep();
  if (setTitle) {
    // Read now, after the waiting events ran. A sending set without a
    // "Title" ends the handler, as reading any missing entry does; the
    // dialog is closed first, so that no modal form is left open behind it.
    if (!sendingParms.contains(TitleParm)) dialog.close();
    dialog.setTitle(sendingParms.at(TitleParm));
  }
  dialog.callMethod("getParms", sendingParms);
  dialog.wait();
  dialog.callMethod("returnParms", reply);
  for (const auto& [key, value] : reply.items()) receivedParms.set(key, value);
  session.sleep();
  dialog.close();
  session.sleep();
  return true;
}

bool accepted(const parameters& reply) {
  std::string action;
  return reply.get(ActionParm, action) && action == constAccept;
}

}  // namespace dialog

void Utils::dialogList(UIObject& /*self*/, parameters& sendingParms, parameters& receivedParms,
                       const std::string& dlgForm) {
  parameters reply;
  dialog::exchange(session_, state.dialogForm, sendingParms, receivedParms, reply, dlgForm, true);
}

std::string Utils::createKeys(UIObject& self, parameters& sendingParms, parameters& receivedParms) {
  if (!self.blankRecord() && !self.inserting()) {
    session_.message("Not Blank!");
    return state.globalNewKey.valueOr("");
  }
  // Read before anything changes: a library that was never configured ends
  // the handler here, with the pointer untouched.
  const std::string title = state.dlgTitle.value();
  const std::string formName = state.dialogFormName.value();

  session_.setMouseShape(host::MouseShape::Wait);
  clearUndefinedFields(self);
  sendingParms.set(TitleParm, title);

  parameters reply;
  if (dialog::exchange(session_, state.dialogForm, sendingParms, receivedParms, reply, formName, true)) {
    if (reply.contains(ActionParm) && dialog::accepted(reply) && !reply.at(TitleParm).empty())
      initRecord(self, sendingParms, receivedParms);
  }

  session_.setMouseShape(host::MouseShape::Arrow);
  return state.globalNewKey.valueOr("");
}

void Utils::initRecord(UIObject& self, parameters& /*sendingParms*/, parameters& receivedParms) {
  const std::string key = generateKey(self, receivedParms);
  if (key.empty()) return;
  state.globalNewKey = key;
  createRecords(self, key, receivedParms);
}

void Utils::createRecords(UIObject& self, const std::string& newKey, parameters& /*receivedParms*/) {
  host::DataModel* dm = host::dataModelOf(self);
  const bool detail = state.makeDetail.value();
  if (dm == nullptr) return;
  const host::Value key(host::utf8Upper(newKey));
  if (detail && !dm->dmPut(state.XRefTable.value(), state.detailIndexField.value(), key)) session_.errorShow();
  if (!dm->dmPut(state.detailTable.value(), state.detailIndex.value(), key)) session_.errorShow();
}

void Utils::clearUndefinedFields(UIObject& /*self*/) {}

void Utils::clearUnboundTableFields(UIObject& /*self*/) {}

bool Utils::smartOpen(UIObject& /*self*/, host::Form& subjectForm, const std::string& formDesktopName,
                      const std::string& formName) {
  if (subjectForm.attach(session_, formDesktopName)) return true;
  if (subjectForm.open(session_, formName)) return true;
  session_.msgStop("Form Open Error", "form " + formName + " was not found (fsl or fdl)");
  return false;
}

}  // namespace utils
