// Names of event kinds and reasons, as spies and reports print them.
#include "host/ui/event.h"

namespace host {

// Both functions turn an enumerator into a string literal, so the result lives for the whole run
// and is never freed; event names start in lower case, reason names match their enumerators.
const char* eventName(EventKind k) {
  switch (k) {
    case EventKind::Open: return "open";
    case EventKind::Arrive: return "arrive";
    case EventKind::CanArrive: return "canArrive";
    case EventKind::Depart: return "depart";
    case EventKind::CanDepart: return "canDepart";
    case EventKind::RemoveFocus: return "removeFocus";
    case EventKind::SetFocus: return "setFocus";
    case EventKind::Action: return "action";
    case EventKind::KeyPhysical: return "keyPhysical";
    case EventKind::MouseDouble: return "mouseDouble";
    case EventKind::NewValue: return "newValue";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; without a default
  // label, compilers can warn about a new kind that has no case.
  return "?";
}

const char* reasonName(Reason r) {
  switch (r) {
    case Reason::None: return "None";
    case Reason::UserMove: return "UserMove";
    case Reason::HandlerMove: return "HandlerMove";
    case Reason::RefreshMove: return "RefreshMove";
    case Reason::StartupValue: return "StartupValue";
    case Reason::EditValue: return "EditValue";
    case Reason::FieldValue: return "FieldValue";
  }
  // Never null, so callers can print the result unchecked.
  return "?";
}

}  // namespace host
