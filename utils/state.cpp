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

// initLib: empties `globalNewKey`, stores the nine values (every call
// replaces all nine) and, when the caller's cursor is assigned, attaches the
// library's own next-ID cursor to it ("attach failure" box when it fails).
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

// setTCNextID: attaches the next-ID cursor, as initLib does, without the
// test for assignment. Nothing else changes.
void Utils::setTCNextID(UIObject& /*self*/, const TCursor& pTCNextID) {
  attachNextID(session_, state.tcNextID, pTCNextID);
}

// setDetailTable, setDetailField: stored only; nothing reads them.
void Utils::setDetailTable(UIObject& /*self*/, std::string& detailTable) {
  state.COMMONdetailTableStr = detailTable;
}

void Utils::setDetailField(UIObject& /*self*/, std::string& detailField) {
  state.COMMONdetailFieldStr = detailField;
}

// testLib: the "Library Visible" box.
void Utils::testLib(UIObject& /*self*/) {
  session_.msgInfo("Library Visible", "This library method was successfully executed.");
}

// reasonTest: for a reason other than the three it names, the text of the
// previous call stands; before any call has set one, that text is empty.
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
