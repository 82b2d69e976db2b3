// Configuration and diagnostics of the utils library: the operations by
// which a form configures key generation and record creation (initLib,
// setTCNextID), records detail names (setDetailTable, setDetailField), and
// checks that the library is open (testLib, reasonTest).
#include <memory>

#include "utils/utils.h"

namespace utils {

namespace {

// attachNextID: attaches the library's own next-ID cursor to the caller's.
// Shows the "attach failure" box when the attach fails; `tcNextID` then
// keeps whatever the failed attach left.
void attachNextID(host::Session& session, TCursor& tcNextID, const TCursor& callers) {
  if (!tcNextID.attach(callers)) session.msgStop("attach failure", "couldn't attach to NEXTID table");
}

}  // namespace

void Utils::registerWith(host::Host& host) {
  host.registerLibrary(":WORK:utils",
                       [](host::Session& session) { return std::make_shared<Utils>(session); });
}

void Utils::initLib(UIObject& /*self*/, const std::string& pdetailTable, const std::string& ptypeRef,
                    const std::string& pdetailIndex, const std::string& pXRefTable,
                    const std::string& pdetailIndexField, const std::string& ptypeRefField,
                    TCursor& ptcNextID, const std::string& pDlgTitle, bool pmakeDetail,
                    const std::string& pdlgForm) {
  state.globalNewKey = std::string();

  state.detailTable = pdetailTable;
  state.typeRef = ptypeRef;
  state.detailIndex = pdetailIndex;
  state.XRefTable = pXRefTable;
  state.detailIndexField = pdetailIndexField;
  state.typeRefField = ptypeRefField;
  state.dlgTitle = pDlgTitle;
  state.makeDetail = pmakeDetail;
  state.dialogFormName = pdlgForm;

  if (ptcNextID.isAssigned()) attachNextID(session_, state.tcNextID, ptcNextID);
}

void Utils::setTCNextID(UIObject& /*self*/, const TCursor& pTCNextID) {
  attachNextID(session_, state.tcNextID, pTCNextID);
}

void Utils::setDetailTable(UIObject& /*self*/, std::string& detailTable) {
  state.COMMONdetailTableStr = detailTable;
}

void Utils::setDetailField(UIObject& /*self*/, std::string& detailField) {
  state.COMMONdetailFieldStr = detailField;
}

void Utils::testLib(UIObject& /*self*/) {
  session_.msgInfo("Library Visible", "This library method was successfully executed.");
}

void Utils::reasonTest(UIObject& /*self*/, Event& eventInfo) {
  switch (eventInfo.reason()) {
    case host::Reason::EditValue: state.reasonTestText = "Edit"; break;
    case host::Reason::StartupValue: state.reasonTestText = "Startup"; break;
    case host::Reason::FieldValue: state.reasonTestText = "Field"; break;
    default: break;
  }
  session_.msgInfo("eventInfo.reason = ", state.reasonTestText);
}

}  // namespace utils
