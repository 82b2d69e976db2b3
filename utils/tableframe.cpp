// Table-frame actions and the record walk.
//
// The two action processors are a master table frame's reaction to its
// action events. Each tests the action id against its steps in a fixed
// order; every test stands on its own, so a scroll action runs both scroll
// reactions and every other id matches at most one step. No step suppresses
// the event or passes it on: the host's own handling (the scroll itself)
// follows after the calling handler.
//
//   step                       ProcessActions1    ProcessActions2
//   scroll action              highlightMaster    clearAnswerSet, highlightMaster
//   UserAction+UAClearTable    -                  empty the answer table
//   UserAction+UAMasterMoveTo  focus the master field, then yield
//   UserAction+UAClearRecord   clear the mark     clear the mark and the detail
//                                                 colour, empty the answer table
//   UserAction+UAMarkRecord    set the mark
//   UserAction+UARelocateRecord  move the master table frame to a record
//
// The scroll actions are UserAction+ListItemMoveTo and the host's four
// scroll moves. Each processor keeps its own relocate handle and cursor,
// and the hot button and the walk one handle each; all of them are
// attached afresh on every use.
#include <algorithm>
#include <string>
#include <vector>

#include "host/ui/event.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "host/data/table.h"
#include "utils/internal.h"
#include "utils/utils.h"

namespace utils {

namespace {

using host::act::UserAction;

bool isScrollAction(int id) {
  return id == UserAction + ListItemMoveTo || id == host::act::MoveScrollPageDown ||
         id == host::act::MoveScrollPageUp || id == host::act::MoveScrollDown || id == host::act::MoveScrollUp;
}

// attachAfresh: `handle` on the object that `path` names as seen from
// `context`. A failed attach leaves the handle attached to nothing, never
// to what it named before, so that its next use fails and the host
// reports it.
bool attachAfresh(UIObject& handle, const UIObject& context, const std::string& path) {
  handle = UIObject();
  return handle.attach(context, path);
}

// relocate: moves the master table frame `masterTable` to the first record
// whose `masterField` holds `value`; when there is none, says so and leaves
// the frame where it was. Only the locate is tested: a frame or cursor that
// cannot be attached makes the following operation fail, and the host
// reports it.
void relocate(host::Session& session, const UIObject& self, UIObject& uiTable, TCursor& tc,
              const std::string& masterTable, const std::string& masterField, const std::string& value) {
  attachAfresh(uiTable, self, masterTable);
  tc = TCursor();
  tc.attach(uiTable);
  if (!tc.locate(masterField, value)) {
    session.msgInfo("new record not found", "locate failed");
  } else {
    uiTable.resync(tc);
  }
}

using internal::WarningTrap;

}  // namespace

void Utils::TF_AC_ProcessActions1(UIObject& self, Event& eventInfo, UIObject& ui, std::string& masterField_Str_TF,
                                  std::string& masterTable_Str_TF, std::string& newSearchFieldLabel) {
  highlightMaster(self, eventInfo, ui);
  if (eventInfo.id() == UserAction + UAMasterMoveTo) {
    ui.moveTo();
    session_.sleep();
  }
  if (eventInfo.id() == UserAction + UAClearRecord) {
    recordMarkClear(self, masterField_Str_TF);
  }
  if (eventInfo.id() == UserAction + UAMarkRecord) {
    recordMarkSet(self, masterField_Str_TF);
  }
  if (eventInfo.id() == UserAction + UARelocateRecord) {
    relocate(session_, self, state.uiTable1, state.tc1, masterTable_Str_TF, masterField_Str_TF, newSearchFieldLabel);
  }
}

void Utils::TF_AC_ProcessActions2(UIObject& self, TCursor& tcTbl, Event& eventInfo, UIObject& ui,
                                  std::string& masterField_Str_TF, std::string& masterTable_Str_TF,
                                  std::string& newSearchFieldLabel) {
  clearAnswerSet(self, eventInfo, tcTbl);
  highlightMaster(self, eventInfo, ui);
  if (eventInfo.id() == UserAction + UAClearTable) {
    if (!tcTbl.empty()) session_.errorShow();
  }
  if (eventInfo.id() == UserAction + UAMasterMoveTo) {
    ui.moveTo();
    session_.sleep();
  }
  if (eventInfo.id() == UserAction + UAClearRecord) {
    recordMarkClear(self, masterField_Str_TF);
    recordColorClearDetail(self);
    if (!tcTbl.isEmpty()) tcTbl.empty();
  }
  if (eventInfo.id() == UserAction + UAMarkRecord) {
    recordMarkSet(self, masterField_Str_TF);
  }
  if (eventInfo.id() == UserAction + UARelocateRecord) {
    relocate(session_, self, state.uiTable2, state.tc2, masterTable_Str_TF, masterField_Str_TF, newSearchFieldLabel);
  }
}

void Utils::clearAnswerSet(UIObject& /*self*/, Event& eventInfo, TCursor& tcTbl) {
  if (!isScrollAction(eventInfo.id())) return;
  if (!tcTbl.isEmpty()) tcTbl.empty();
}

void Utils::highlightMaster(UIObject& /*self*/, Event& eventInfo, UIObject& ui) {
  if (!isScrollAction(eventInfo.id())) return;
  session_.delayScreenUpdates(true);
  ui.moveTo();
  session_.sleep();
}

void Utils::TF_CA_getMasterField(UIObject& self, UIObject& ui, UIObject& uiPrevious,
                                 const std::string& masterField_Str_TF) {
  uiPrevious = UIObject();  // nothing of an earlier call is left when this one fails
  attachAfresh(ui, self, masterField_Str_TF);
  attachAfresh(uiPrevious, self, ui.container().name());
}

void Utils::tableframeHotButton(UIObject& self, std::string& fldName) {
  UIObject& field = state.hotButtonHandle;
  attachAfresh(field, self, self.container().name() + "." + fldName);
  if (!field.blankRecord()) field.moveTo();
}

void Utils::touchTableFrameRecords(UIObject& self) {
  WarningTrap trap(session_);
  session_.delayScreenUpdates(true);

  UIObject& record = state.walkHandle;
  // Each object is visited at most once: a name that leads back to an
  // object already visited ends the walk, as a failed attach does.
  std::vector<const host::Object*> visited;
  visited.reserve(8);  // a frame shows few records
  auto reach = [&](const std::string& name) {
    if (!attachAfresh(record, self, name)) return false;
    if (std::find(visited.begin(), visited.end(), record.object()) != visited.end()) return false;
    visited.push_back(record.object());
    // A failure of the blank test or of the move is passed over.
    session_.tryBlock([&] {
      if (!record.blankRecord()) record.moveTo();
    });
    return true;
  };

  if (!reach(self.first())) return;
  for (std::string name = record.next(); !name.empty(); name = record.next()) {
    if (!reach(name)) return;
  }
}

bool Utils::tableLevelKeyStrokes(UIObject& /*self*/, Event& eventInfo) {
  const std::string& key = eventInfo.vChar();
  return (eventInfo.isControlKeyDown() && key == host::vk::Delete) || key == host::vk::Insert;
}

void Utils::clearSelection(UIObject& self) {
  self.action(host::act::EditExitPersistFieldView);
  self.action(host::act::EditEnterPersistFieldView);
  self.action(host::act::MoveEnd);
}

}  // namespace utils
