// Forms for the edit-mode and memo-notepad tests.
//
// A mode form (":WORK:MODE1" .. by `registerModeForm`) has a page with an
// edit button `EDIT_BUTTON` whose action `PressEdit` calls setEditButton
// with the form's indicators `editOn`, `editOff` and `modeText` (any of them
// may be left out). A bound mode form also shows NOTES.DB in a table frame
// `DEALS` (fields Deal_Index, Dealname) and outside it the current deal's
// memo fields: NOTES (a formatted memo), REMARKS (a plain memo), PICTURE,
// LOGO and DEALNAME. Their action `OpenMemo` calls lockEditMemo; the action
// UserAction + UAEditMemo calls viewNotepad.
//
// The notepad (":ZEBFORMS:DEALMEMO") is scripted: when it opens it posts an
// action to itself that records what it sees (the open forms' titles, the
// memo's source and deal), writes `text` into fdMemo and ends the wait with
// `reply`; unless the reply is "OK", it closes itself when `closesItself`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/ui/event.h"
#include "host/ui/form.h"
#include "tests/support/library_fixture.h"
#include "utils/utils.h"

namespace edittest {

inline constexpr int PressEdit = host::act::UserAction + 7001;
inline constexpr int OpenMemo = host::act::UserAction + 7002;
inline constexpr int EditMemo = host::act::UserAction + utils::UAEditMemo;
inline constexpr const char* NotesTable = "NOTES.DB";

struct ModeFormSpec {
  std::string title;
  bool editOn = true, editOff = true, modeText = true;
  bool bound = false;  // shows NOTES.DB
};

// What the forms' handlers saw and did.
struct Log {
  std::vector<std::string> lines;     // "EditMemo(NOTES)" ... in order
  std::string mmMemo;                 // the memo variable viewNotepad filled
  std::string formName = "Deal Form"; // passed to viewNotepad
  std::string dealName = "Acme Holdings";
  bool delayedAfterNotepad = false;   // screen updates delayed after viewNotepad
};

struct NotepadScript {
  std::string reply = "OK";
  std::string text = "edited in the notepad";
  bool closesItself = true;

  int opened = 0;
  std::vector<std::string> titlesAtOpen;    // open forms' titles as it opened
  std::vector<std::string> titlesInWait;    // ... while the caller waited
  std::string source, deal;                 // setMemoSource / setMemoDeal
  std::string textSeen;                     // fdMemo before the edit
};

class EditModeFixture : public libtest::LibraryFixture {
 protected:
  // withNotepad false: no notepad is registered, so it cannot be opened.
  explicit EditModeFixture(bool withNotepad = true);

  // registerModeForm: a mode form under `aliasPath`.
  void registerModeForm(const std::string& aliasPath, ModeFormSpec spec);
  // open: opens the form at `aliasPath` for the first user.
  host::Form open(const std::string& aliasPath);
  // press: the form's edit button is pressed.
  void press(const host::Form& form);
  // mode: the form's indicators as "editOn editOff modeText", each shown
  // as "on"/"off" and the text ("off on View Mode").
  std::string mode(const host::Form& form);
  // addNote: a NOTES.DB record.
  void addNote(const std::string& key, const std::string& name, const std::string& notes);
  // storedNotes: the stored "Notes" of a NOTES.DB record.
  std::string storedNotes(const std::string& key);
  // boxes: the first user's boxes as "title|text" (errors as "Error|text").
  std::vector<std::string> boxes() { return user->boxes(); }

  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<NotepadScript> notepad = std::make_shared<NotepadScript>();
};

}  // namespace edittest
