// The exchange of parameter sets with a dialog form: the add dialog of
// record creation and the lookup dialogs of the cross-reference links.
// Internal to the library (records.cpp, lookups.cpp); forms do not call it.
//
// A dialog form is the application's, outside the library. It provides the
// form methods `getParms` (receives the sending set) and `returnParms`
// (fills a reply set), ends the caller's modal wait itself and stays open
// until the library closes it.
#pragma once

#include <string>

#include "host/ui/form.h"
#include "host/ui/session.h"
#include "utils/state.h"

namespace utils::dialog {

// exchange: opens `dlgForm` into `dialog`, sleep(), sets its window title
// to the sending set's "Title" when `setTitle` (read then; a set without one
// ends the handler once the dialog is closed again), getParms(sendingParms),
// the modal wait, returnParms, sleep(), close, sleep().
// The dialog fills a fresh set, returned in `reply`: what THIS exchange
// returned and nothing else, so that a reply left in the caller's set by an
// earlier exchange never counts as this one's. Its entries are then written
// over `receivedParms`, whose other entries stay as the caller left them.
// Returns false, after the "Application Error" box, when the form cannot be
// opened; `receivedParms` is then untouched and `reply` empty.
bool exchange(host::Session& session, host::Form& dialog, parameters& sendingParms,
              parameters& receivedParms, parameters& reply, const std::string& dlgForm, bool setTitle);

// accepted: whether a reply says "Action" "Accept" (a reply without an
// "Action" entry is not accepted).
bool accepted(const parameters& reply);

}  // namespace utils::dialog
