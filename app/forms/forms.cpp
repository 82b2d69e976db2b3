// registerAppForms: every application form under its alias path.
#include "app/forms/forms.h"

#include "app/forms/designs.h"

namespace appforms {

void registerAppForms(host::Host& host) {
  host.registerForm(DealsFormPath, dealsForm);
  host.registerForm(InvestorsFormPath, investorsForm);
  host.registerForm(AddDialogPath, addDialog);
  host.registerForm(InvestorLookupPath, investorLookup);
  host.registerForm(RoleLookupPath, roleLookup);
  host.registerForm(NotepadPath, memoNotepad);
}

}  // namespace appforms
