// Focus moves and the tab order.
//
// Design note: one focus move.
//   L = the objects left, innermost first (the old focus and its
//   containers); R = the objects reached, outermost first (the new focus's
//   containers and the new focus). Objects common to both get nothing;
//   when the move changes the record of a table frame, that frame's record
//   and fields are left and reached even when the same live record object
//   shows the new record.
//     1. canDepart on L, innermost -> outermost   (a refusal stops the move)
//     2. canArrive on R, outermost -> innermost   (a refusal stops the move)
//     3. the record left is posted when it changed (a failed post stops the
//        move and shows the error)
//     4. depart on L, innermost -> outermost
//     5. removeFocus on L, innermost -> outermost
//     6. the focus changes (and the table frame's record change applies)
//     7. arrive on R, outermost -> innermost
//     8. setFocus on the new focus object
//   A stopped move leaves the focus and the records as they were and the
//   pending error err::MoveRefused (a warning) or the post's error.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <optional>

#include "host/ui/event.h"
#include "host/ui/tableframe.h"

namespace host {

class Session;
class FormInstance;

struct Move {
  Object* target = nullptr;            // the new focus
  Reason reason = Reason::HandlerMove;
  TableFrame* frame = nullptr;         // set with `change`
  std::optional<RecordChange> change;  // a record change in `frame`
};

// runMove: one focus move in `form`. True when the focus is on the target.
bool runMove(Session& session, FormInstance& form, const Move& move);

// planMoveTo: the move that brings the focus to `target` (a field or record
// in a table frame row other than the current one changes the record).
Move planMoveTo(FormInstance& form, Object& target, Reason reason);

// tabMove: the move that Tab (or Shift+Tab) makes from the focus; false
// when there is no tab stop to go to.
bool tabMove(FormInstance& form, bool backward, Move& out);

// groupMove: the move that F6 (Shift+F6: backward) makes: to the first tab
// stop of the next (previous) group of the form, wrapping. The groups split
// the tab order: each table frame's tab stops (its current row) are one
// group, and the tab stops outside table frames that follow each other in
// tab order are one group. False when the focus's group is the only one.
bool groupMove(FormInstance& form, bool backward, Move& out);

// buttonMove: the move that F8 makes: to the form's first push button in tab
// order, or from a push button to the next one (wrapping). False when the
// form has none to go to.
bool buttonMove(FormInstance& form, Move& out);

// settleFocus: when the records under the focus changed without a move
// (a delete, a post that re-sorted the record, a new range of a detail
// frame), the focus moves with RefreshMove to the same field in the frame's
// current row.
void settleFocus(Session& session, FormInstance& form);

// firstTabStop: the first object of the form whose tabStop is true, in tab
// order; null when there is none.
Object* firstTabStop(FormInstance& form);

// isTabStop: a visible object whose tabStop is true.
bool isTabStop(const Object& o);

}  // namespace host
