// utils: the library of form operations that the application's forms open
// (":WORK:utils") and call from their event handlers.
//
// One `Utils` object is the library's module-level state for a session; the
// host keeps it while any form has the library open (host/ui/library.h). Every
// operation takes the calling object as `self`: the object whose handler
// made the call, also when the library calls its own operations. Results
// are plain (a logical, a string, a number); failures are shown to the user
// by the operations themselves, never handed back otherwise.
//
// The operations are implemented by family, one source file each:
//   state.cpp      configuration and diagnostics
//   keys.cpp       next-ID counter, alpha keys
//   records.cpp    add dialog exchange, record creation, smartOpen
//   lookups.cpp    cross-reference links
//   feedback.cpp   field colouring, frames, record colours and marks
//   tableframe.cpp table-frame actions, record walk, key pass-through
//   editmode.cpp   edit mode switching, memo notepad
//   clipboard.cpp  clipboard text
#pragma once

#include <string>

#include "host/ui/event.h"
#include "host/ui/form.h"
#include "host/ui/library.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "host/data/table.h"
#include "utils/state.h"

namespace utils {

using host::Event;
using host::TCursor;
using host::UIObject;

class Utils : public host::LibraryState {
 public:
  explicit Utils(host::Session& session) : session_(session) {}

  // registerWith: makes the library openable as ":WORK:utils".
  static void registerWith(host::Host& host);

  State state;

  // --- Configuration and diagnostics ------------------------------------
  void initLib(UIObject& self, const std::string& pdetailTable, const std::string& ptypeRef,
               const std::string& pdetailIndex, const std::string& pXRefTable,
               const std::string& pdetailIndexField, const std::string& ptypeRefField,
               TCursor& ptcNextID, const std::string& pDlgTitle, bool pmakeDetail,
               const std::string& pdlgForm);
  void setTCNextID(UIObject& self, const TCursor& pTCNextID);
  void setDetailTable(UIObject& self, std::string& detailTable);
  void setDetailField(UIObject& self, std::string& detailField);
  void testLib(UIObject& self);
  void reasonTest(UIObject& self, Event& eventInfo);

  // --- Next-ID counter and keys -----------------------------------------
  double getNextID(UIObject& self, const TCursor& nextIDTable);
  std::string makeAlphaKey(UIObject& self, const host::String& fillString, const host::Number& fillNumber);
  std::string generateKey(UIObject& self, parameters& receivedParms);

  // --- Add dialog exchange and record creation --------------------------
  std::string createKeys(UIObject& self, parameters& sendingParms, parameters& receivedParms);
  void dialogList(UIObject& self, parameters& sendingParms, parameters& receivedParms, const std::string& dlgForm);
  void initRecord(UIObject& self, parameters& sendingParms, parameters& receivedParms);
  void createRecords(UIObject& self, const std::string& newKey, parameters& receivedParms);
  void clearUndefinedFields(UIObject& self);
  void clearUnboundTableFields(UIObject& self);
  bool smartOpen(UIObject& self, host::Form& subjectForm, const std::string& formDesktopName,
                 const std::string& formName);

  // --- Cross-reference lookups ------------------------------------------
  bool smartLookupAdd(UIObject& self, const std::string& lookupForm, const TCursor& tcXRefTable,
                      const std::string& Mastertable, const std::string& MasterIndex,
                      const std::string& detailIndexField, parameters& receivedParms, parameters& sendingParms);
  bool uniqueLookupAdd(UIObject& self, const std::string& lookupForm, const TCursor& tcXRefTable,
                       const std::string& Mastertable, const std::string& MasterIndex,
                       const std::string& detailIndexField, const std::string& typeRefField,
                       const TCursor& ptcNextID, parameters& receivedParms, parameters& sendingParms);
  bool smartLookupDelete(UIObject& self, const std::string& MasterIndex, const std::string& detailIndexField,
                         const TCursor& tcXRefTable, const std::string& xRefTable,
                         const std::string& strDeleteObject, const std::string& strMasterObject);

  // --- Field colouring ---------------------------------------------------
  void colorField(UIObject& self, UIObject& ui);
  void unColorField(UIObject& self, UIObject& ui);
  void setcolorvars(UIObject& self, strDynArray& pOmitFields);

  // --- Field frames, record colours and record marks --------------------
  void fieldFrameClear(UIObject& self);
  void fieldFrameSet(UIObject& self);
  void fieldFrameSetRO(UIObject& self);
  void fieldFrameToggle(UIObject& self, const UIObject& ui);
  void fieldOpenColorSet(UIObject& self);
  void setFieldFrame(UIObject& self, Event& eventInfo);
  void recordColorClear(UIObject& self);
  void recordColorSet(UIObject& self);
  void recordMarkClear(UIObject& self, const std::string& fldName);
  void recordMarkSet(UIObject& self, const std::string& fldName);
  void recordColorClearDetail(UIObject& self);
  void recordColorSetDetail(UIObject& self);

  // --- Table-frame actions and record walking ---------------------------
  void TF_AC_ProcessActions1(UIObject& self, Event& eventInfo, UIObject& ui, std::string& masterField_Str_TF,
                             std::string& masterTable_Str_TF, std::string& newSearchFieldLabel);
  void TF_AC_ProcessActions2(UIObject& self, TCursor& tcTbl, Event& eventInfo, UIObject& ui,
                             std::string& masterField_Str_TF, std::string& masterTable_Str_TF,
                             std::string& newSearchFieldLabel);
  void clearAnswerSet(UIObject& self, Event& eventInfo, TCursor& tcTbl);
  void highlightMaster(UIObject& self, Event& eventInfo, UIObject& ui);
  void TF_CA_getMasterField(UIObject& self, UIObject& ui, UIObject& uiPrevious, const std::string& masterField_Str_TF);
  void tableframeHotButton(UIObject& self, std::string& fldName);
  void touchTableFrameRecords(UIObject& self);
  bool tableLevelKeyStrokes(UIObject& self, Event& eventInfo);
  void clearSelection(UIObject& self);

  // --- Edit mode and memo notepad ---------------------------------------
  void setEditButton(UIObject& self, UIObject& editTool, UIObject& editOn, UIObject& editOff, UIObject& modeText);
  void endEditOpenForms(UIObject& self);
  void lockEditMemo(UIObject& self);
  void viewNotepad(UIObject& self, Event& eventInfo, std::string& mmMemo, const std::string& formname,
                   std::string strDealName);
  std::string setMemoSource(UIObject& self);
  std::string setMemoDeal(UIObject& self);

  // --- Clipboard ---------------------------------------------------------
  std::string readFromClip(UIObject& self);
  void writeToClip(UIObject& self, const std::string& s);

 private:
  // Private steps that forms do not call.
  static void fillzero(std::string& fillString);
  static void fillInString(std::string& fillString, int16_t maxStrSize);
  void notePadAction(UIObject& self, UIObject& target, std::string& mmMemo);
  void resetFont(UIObject& self, UIObject& target);

  host::Session& session_;
};

}  // namespace utils
