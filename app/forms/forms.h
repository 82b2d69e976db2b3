// The application's forms that lie outside the library and the tab-stop
// form: the deals form, the add dialog, the lookup dialogs and the memo
// notepad. `registerAppForms` makes them openable by their alias paths.
#pragma once

#include "host/ui/session.h"

namespace appforms {

// registerAppForms: registers every application form with `host`.
void registerAppForms(host::Host& host);

}  // namespace appforms
