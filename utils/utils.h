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
// Each operation's contract is written at its declaration below. Threads:
// one thread per session; a Utils belongs to its session's thread.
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
  // initLib: empties `globalNewKey`, stores the nine values (every call
  // replaces all nine) and, when the caller's cursor is assigned, attaches the
  // library's own next-ID cursor to it ("attach failure" box when it fails).
  void initLib(UIObject& self, const std::string& pdetailTable, const std::string& ptypeRef,
               const std::string& pdetailIndex, const std::string& pXRefTable,
               const std::string& pdetailIndexField, const std::string& ptypeRefField,
               TCursor& ptcNextID, const std::string& pDlgTitle, bool pmakeDetail,
               const std::string& pdlgForm);
  // setTCNextID: attaches the next-ID cursor, as initLib does, without the
  // test for assignment. Nothing else changes.
  void setTCNextID(UIObject& self, const TCursor& pTCNextID);
  // setDetailTable, setDetailField: stored only; nothing reads them.
  void setDetailTable(UIObject& self, std::string& detailTable);
  void setDetailField(UIObject& self, std::string& detailField);
  // testLib: the "Library Visible" box.
  void testLib(UIObject& self);
  // reasonTest: for a reason other than the three it names, the text of the
  // previous call stands; before any call has set one, that text is empty.
  void reasonTest(UIObject& self, Event& eventInfo);

  // --- Next-ID counter and keys -----------------------------------------
  // getNextID: draws one number from the counter record on which the cursor
  // stands (see the design note in utils/keys.cpp). Returns the new counter
  // value, stored and committed; 0 when no number was drawn, after the box or
  // error that says why. The cursor stays on its record.
  double getNextID(UIObject& self, const TCursor& nextIDTable);
  // makeAlphaKey: the first word of the title cut and filled to 6 characters,
  // the second to 3 ("000" without one), and the number as a 32-bit whole
  // number filled to 6 digits. Characters are letters as a user sees them:
  // "Noël" is four, and a letter outside ASCII is kept as it is; an
  // ill-formed piece of the title counts as one and becomes U+FFFD, so a key
  // is always well-formed text. "" when no key can be made (a box says why,
  // except for a title without words).
  std::string makeAlphaKey(UIObject& self, const host::String& fillString, const host::Number& fillNumber);
  // generateKey: draws a number through `tcNextID`, then composes the key from
  // the reply's "Title". "" when no number was drawn (the title is not read)
  // or no key could be made (the number is used up).
  std::string generateKey(UIObject& self, parameters& receivedParms);

  // --- Add dialog exchange and record creation --------------------------
  // createKeys: on a blank or inserting record, runs the add dialog and, on
  // an accepted reply with a title, generates the key and writes it into the
  // form's new record. Returns `globalNewKey`: the new key, or the previous one
  // when none was made. Posts nothing.
  std::string createKeys(UIObject& self, parameters& sendingParms, parameters& receivedParms);
  // dialogList: the exchange with the dialog form `dlgForm`, its window title
  // from the sending set's "Title". When the form cannot be opened, the
  // "Application Error" box, and the reply set is untouched.
  void dialogList(UIObject& self, parameters& sendingParms, parameters& receivedParms, const std::string& dlgForm);
  // initRecord: generates a key from the reply; a key made becomes
  // `globalNewKey` and is written (createRecords). No key: nothing changes.
  void initRecord(UIObject& self, parameters& sendingParms, parameters& receivedParms);
  // createRecords: a write that the data model refuses shows the host's
  // error; the other write is made all the same.
  void createRecords(UIObject& self, const std::string& newKey, parameters& receivedParms);
  // clearUndefinedFields, clearUnboundTableFields: do nothing (the forms
  // call them; there is nothing to clear in this host).
  void clearUndefinedFields(UIObject& self);
  void clearUnboundTableFields(UIObject& self);
  // smartOpen: attaches `subjectForm` to the open form titled
  // `formDesktopName`, or opens `formName` into it. False after the "Form Open
  // Error" box when neither succeeds.
  bool smartOpen(UIObject& self, host::Form& subjectForm, const std::string& formDesktopName,
                 const std::string& formName);

  // --- Cross-reference lookups ------------------------------------------
  // smartLookupAdd: links the current master to the item picked in the lookup
  // dialog (its "Title" is the detail key). True when the new link was posted
  // and unlocked; false otherwise, with the box that says why and no link.
  bool smartLookupAdd(UIObject& self, const std::string& lookupForm, const TCursor& tcXRefTable,
                      const std::string& Mastertable, const std::string& MasterIndex,
                      const std::string& detailIndexField, parameters& receivedParms, parameters& sendingParms);
  // uniqueLookupAdd: as smartLookupAdd, the detail key generated from the
  // reply's "Selection" and the reply's "Title" written as the kind of detail;
  // attaches `tcNextID` to `ptcNextID` first when that is assigned.
  bool uniqueLookupAdd(UIObject& self, const std::string& lookupForm, const TCursor& tcXRefTable,
                       const std::string& Mastertable, const std::string& MasterIndex,
                       const std::string& detailIndexField, const std::string& typeRefField,
                       const TCursor& ptcNextID, parameters& receivedParms, parameters& sendingParms);
  // smartLookupDelete: after the question, deletes the link of the form's
  // current cross-reference record. False when not in edit mode or not
  // confirmed; true once confirmed, whatever followed (each failure has its
  // box, and the link stays).
  bool smartLookupDelete(UIObject& self, const std::string& MasterIndex, const std::string& detailIndexField,
                         const TCursor& tcXRefTable, const std::string& xRefTable,
                         const std::string& strDeleteObject, const std::string& strMasterObject);

  // --- Field colouring ---------------------------------------------------
  // colorField: a field's coloured look: its label's font Gray and its edit
  // area White, after their colours are saved in `lc`, `ec`, `fc`. Objects
  // that are not fields, radio-button and check-box fields, and omitted
  // fields (but for a labelled field's label) are left alone, as is the edit
  // area of a picture field. The labelled road is not trapped: a part that
  // cannot be reached ends the handler, keeping what was written. The
  // unlabelled road traps warnings; see onColourFailure (utils/feedback.cpp)
  // for its failures.
  void colorField(UIObject& self, UIObject& ui);
  // unColorField: writes back the saved colours that are held, to the label
  // and edit area (labelled) or to the field itself (unlabelled); omitted
  // fields, picture and memo edit areas are left alone. Failures as in
  // colorField.
  void unColorField(UIObject& self, UIObject& ui);
  // setcolorvars: the omit list becomes a copy of `pOmitFields`.
  void setcolorvars(UIObject& self, strDynArray& pOmitFields);

  // --- Field frames, record colours and record marks --------------------
  // fieldFrameClear: delay, then `self` see-through and without a frame.
  void fieldFrameClear(UIObject& self);
  // fieldFrameSet / fieldFrameSetRO: delay, then the frame of a field that
  // can be typed into (Inside3DFrame) or cannot (Outside3DFrame), 50 thick.
  void fieldFrameSet(UIObject& self);
  void fieldFrameSetRO(UIObject& self);
  // fieldFrameToggle: in edit mode (of `ui`), `self` opaque and then
  // fieldFrameSet; otherwise fieldFrameSetRO, translucency left as it is.
  void fieldFrameToggle(UIObject& self, const UIObject& ui);
  // fieldOpenColorSet: `self` White and see-through; no delay.
  void fieldOpenColorSet(UIObject& self);
  // setFieldFrame: on DataBeginEdit / DataEndEdit, the action's target (not
  // `self`) gets the edit look or the look of an ended edit, unless it is
  // read-only; other actions change nothing. The event is left as it is.
  void setFieldFrame(UIObject& self, Event& eventInfo);
  // recordColorSet / recordColorClear: delay, then the calling record Gray
  // or White.
  void recordColorClear(UIObject& self);
  void recordColorSet(UIObject& self);
  // recordMarkSet / recordMarkClear: delay, then the record that holds the
  // child `fldName` of `self` (a table frame: its current row) Gray or White.
  // A name that is no child ends the handler after the delay.
  void recordMarkClear(UIObject& self, const std::string& fldName);
  void recordMarkSet(UIObject& self, const std::string& fldName);
  // recordColorSetDetail / recordColorClearDetail: the current record of the
  // detail table frame named by the environment strings Gray and opaque, or
  // White and see-through; no delay. Strings that name no field end the
  // handler with nothing written.
  void recordColorClearDetail(UIObject& self);
  void recordColorSetDetail(UIObject& self);

  // --- Table-frame actions and record walking ---------------------------
  // TF_AC_ProcessActions1 / TF_AC_ProcessActions2: a master table frame's
  // reaction to the action `eventInfo` (see the table at the top of utils/tableframe.cpp); `ui` is the
  // master field, attached by the caller. Returns nothing; a relocate that
  // finds no record shows "new record not found" / "locate failed".
  void TF_AC_ProcessActions1(UIObject& self, Event& eventInfo, UIObject& ui, std::string& masterField_Str_TF,
                             std::string& masterTable_Str_TF, std::string& newSearchFieldLabel);
  void TF_AC_ProcessActions2(UIObject& self, TCursor& tcTbl, Event& eventInfo, UIObject& ui,
                             std::string& masterField_Str_TF, std::string& masterTable_Str_TF,
                             std::string& newSearchFieldLabel);
  // clearAnswerSet: on a scroll action, empties the answer table unless it
  // is empty already; a failure leaves it as it was, without a message.
  void clearAnswerSet(UIObject& self, Event& eventInfo, TCursor& tcTbl);
  // highlightMaster: on a scroll action, delay, focus the master field `ui`
  // and yield, so that the highlighted master record keeps up with the scroll.
  void highlightMaster(UIObject& self, Event& eventInfo, UIObject& ui);
  // TF_CA_getMasterField: `ui` on the master field (as seen from `self`: in a
  // table frame, its current row) and `uiPrevious` on the record holding it.
  // Attaches are not tested: a bad name ends the handler at the next use.
  void TF_CA_getMasterField(UIObject& self, UIObject& ui, UIObject& uiPrevious, const std::string& masterField_Str_TF);
  // tableframeHotButton: focuses the field `fldName` of the caller's own row,
  // unless that row is blank.
  void tableframeHotButton(UIObject& self, std::string& fldName);
  // touchTableFrameRecords: focuses each non-blank child of `self` in turn,
  // so that every record's arrive handling runs; see docs/feedback.md. Ends
  // with the focus on the last record reached and warning trapping off.
  void touchTableFrameRecords(UIObject& self);
  // tableLevelKeyStrokes: true for Insert (with or without Ctrl) and for
  // Ctrl+Delete: the keys a field hands on to its table frame.
  bool tableLevelKeyStrokes(UIObject& self, Event& eventInfo);
  // clearSelection: runs EditExitPersistFieldView, EditEnterPersistFieldView
  // and MoveEnd on the caller, in that order, results not tested.
  void clearSelection(UIObject& self);

  // --- Edit mode and memo notepad ---------------------------------------
  // setEditButton: toggles the caller's edit mode: leaving it, editOff shows
  // and modeText reads "View Mode"; entering it, the other open forms leave
  // edit mode first (endEditOpenForms), editOn shows and modeText reads
  // "Edit Mode". Results of endEdit/edit are not tested.
  void setEditButton(UIObject& self, UIObject& editTool, UIObject& editOn, UIObject& editOff, UIObject& modeText);
  // endEditOpenForms: every other open form in edit mode leaves it and shows
  // "Protected Mode"; a form that cannot be attached or refuses gets a box
  // and is left as it is; the others go on.
  void endEditOpenForms(UIObject& self);
  // lockEditMemo: in edit mode, locks the caller's record and runs the
  // memo-edit action on it; outside edit mode the "Press Edit Button" box, a
  // refused lock the host's error, and nothing more.
  void lockEditMemo(UIObject& self);
  // viewNotepad: for a memo field aimed at by the event, remembers the form,
  // field and deal name, puts the caller in edit mode (a refusal shows the
  // host's error and stops) and opens the notepad on the field's value in
  // `mmMemo`; an "OK" reply writes the notepad's text back into the field.
  // Other targets: nothing.
  void viewNotepad(UIObject& self, Event& eventInfo, std::string& mmMemo, const std::string& formname,
                   std::string strDealName);
  // setMemoSource: "<field> from <form>" of the last viewNotepad.
  std::string setMemoSource(UIObject& self);
  // setMemoDeal: the deal name of the last viewNotepad ("" before one).
  std::string setMemoDeal(UIObject& self);

  // --- Clipboard ---------------------------------------------------------
  // readFromClip: the text on the clipboard, through the caller's window;
  // "" when the clipboard cannot be opened or holds no text.
  std::string readFromClip(UIObject& self);
  // writeToClip: `s` becomes the clipboard's text; a step that fails shows a
  // "Prob" box naming it and leaves the clipboard as it was.
  void writeToClip(UIObject& self, const std::string& s);

 private:
  // Private steps that forms do not call.
  // fillzero: a text of 1 to 5 characters filled to 6 with "0" on the left.
  static void fillzero(std::string& fillString);
  // fillInString: "0" appended until the text has `maxStrSize` characters.
  static void fillInString(std::string& fillString, int16_t maxStrSize);
  void notePadAction(UIObject& self, UIObject& target, std::string& mmMemo);
  void resetFont(UIObject& self, UIObject& target);

  host::Session& session_;
};

}  // namespace utils
