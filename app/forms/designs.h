// The application's forms as host form designs, and the small pieces they
// are built from.
//
// Each design builds a fresh object tree (positions in twips), its handlers,
// data model, methods and variables every time the form opens; the open
// form owns all of it. `registerAppForms` (forms.h) registers them under the
// alias paths below. The forms reach the library only through a `Library`
// handle on ":WORK:utils" that each opens when it opens.
//
// Buttons: every button is a tab stop and is pressed by Enter or Space while
// it holds the focus, or by the action `Press` aimed at it (what a script or
// a test sends).
#pragma once

#include <functional>
#include <string>

#include "host/ui/event.h"
#include "host/ui/form.h"
#include "host/ui/library.h"
#include "host/ui/object.h"
#include "host/ui/session.h"

namespace utils {
class Utils;
}

namespace appforms {

// Alias paths.
inline constexpr const char* DealsFormPath = ":WORK:deals";
inline constexpr const char* InvestorsFormPath = ":WORK:investors";
inline constexpr const char* AddDialogPath = ":WORK:DEALADD";
inline constexpr const char* InvestorLookupPath = ":WORK:INVLOOK";
inline constexpr const char* RoleLookupPath = ":WORK:ROLELOOK";
inline constexpr const char* NotepadPath = ":ZEBFORMS:DEALMEMO";

// Titles the forms open with.
inline constexpr const char* DealsTitle = "Deals";
inline constexpr const char* InvestorsTitle = "Investors";
inline constexpr const char* NotepadTitle = "Deal Memo";

// The action that presses a button.
inline constexpr int Press = host::act::UserAction + 9001;

// The designs.
host::FormSpec dealsForm(host::Session& session);
host::FormSpec investorsForm(host::Session& session);
host::FormSpec addDialog(host::Session& session);
host::FormSpec investorLookup(host::Session& session);
host::FormSpec roleLookup(host::Session& session);
host::FormSpec memoNotepad(host::Session& session);

// --- Pieces ------------------------------------------------------------------

// text: a text object showing `value`.
host::Object& text(host::Object& container, const std::string& name, host::Rect r, const std::string& value);
// button: a button labelled `label` that runs `onPress` with itself as self.
host::Object& button(host::Object& container, const std::string& name, host::Rect r, const std::string& label,
                     std::function<void(host::UIObject& self)> onPress);
// field: a field bound to `field` of `table` (unbound when `table` is "").
host::Object& field(host::Object& container, const std::string& name, host::Rect r, const std::string& table = "",
                    const std::string& tableField = "");
// library: the utils library through `handle`, opened on first use. Ends
// the handler when the library cannot be opened.
host::LibraryCall<utils::Utils> library(const host::UIObject& self, host::Library& handle);
// named: the object `name` as seen from `self` (see UIObject::attach).
host::UIObject named(const host::UIObject& self, const std::string& name);
// formOf: the form holding `self`.
host::Form formOf(const host::UIObject& self);
// RecordDelete: how a form names a record the user deletes from the
// keyboard, and the links (DEA-INV.DB records) that refer to it.
struct RecordDelete {
  const char* table;      // the record's table: "DEALS.DB"
  const char* noun;       // "deal"
  const char* nameField;  // the object showing its name: "Dealname"
  const char* keyField;   // the object showing its key: "Deal_Index"
  const char* linkField;  // the field of DEA-INV.DB holding that key: "Deal Index"
  const char* linkNoun;   // "investor link"
};
inline constexpr RecordDelete DealDelete{"DEALS.DB", "deal", "Dealname", "Deal_Index", "Deal Index", "investor link"};
inline constexpr RecordDelete InvestorDelete{"INVESTOR.DB",    "investor",       "Investor",
                                             "Investor_Index", "Investor Index", "deal link"};

// confirmDelete: for a table frame's action handler. The user's delete key
// (DataDeleteRecord with UserMove) on a stored record in edit mode asks
// first, naming the record and the number of its links ("Delete the deal
// Acme Holdings Recapitalisation and its 4 investor links?"); No deletes
// nothing. The database's rule between the links and the record's table
// decides the rest: Cascade: Yes deletes the record and its links in one
// transaction; Restrict: a record with links is refused without a
// question, with the rule's text; no rule: the links are locked before the
// question and Yes deletes them, then the record. A link another user
// holds shows the host's error and nothing is deleted. Any other action is
// left to the host.
void confirmDelete(host::UIObject& frame, host::Event& e, const RecordDelete& rule);

// onKeys: handles Enter (accept) and Escape (cancel) on a dialog's form
// object, for keys that nothing inside handled.
void onKeys(host::Object& root, std::function<void(host::UIObject& self)> accept,
            std::function<void(host::UIObject& self)> cancel);

}  // namespace appforms
