// The event handlers of the tab-stop form and the tab reset they drive.
//
// The form's variables belong to the object that declares them, and only
// that object and the objects inside it see them. Each declaring object's
// variables are one struct below; a *scope* is what the handlers of an
// object see: the variables of the page and, inside a table frame, those of
// the frame. The layout (layout.cpp) makes one set of variables per open form
// and hands each object's installer exactly the scope of that object, so a
// handler cannot reach a variable its object does not see. The reset
// handler's own variable and constant live inside `installListTable` and are
// seen by nothing else.
//
// The tab reset, in short: a user pick on `RADBUT` or a user move to another
// master record posts `UserAction + UAResetTabs` to `LIST_TABLE`. Its action
// handler walks every non-blank live detail record (each record's arrive sets
// the tab stops of its two fields from `RADBUT`) and then returns the cursor
// to where it was: to the other detail field of the stored detail record, or
// to `Dealname` with the detail table frame back on its stored record.
#pragma once

#include <memory>
#include <string_view>

#include "host/ui/library.h"
#include "host/ui/object.h"
#include "host/core/value.h"

namespace tabswitch {

// Page constants (declared by #PAGE2).
inline constexpr int UAResetTabs = 1;           // the tab reset, posted to LIST_TABLE
inline constexpr int UAMasterRecordMoveTo = 2;  // declared beside it; nothing posts it

// Variables of #PAGE2: every object of the page sees them.
struct PageVars {
  host::Library utilsLib;
  // The bound field on which the cursor last arrived (Dealname,
  // Investor_Index or Investor), attached by name.
  host::UIObject uiPrevious_Page_uiObject;
  // The detail record that was current when the user last picked a radio button.
  host::UIObject uiRecord_Page_uiObject;
  // The detail record that was current when the user last moved to another master record.
  host::UIObject DetailPrevious_PAGE_UIOBJECT;
  host::String destRecordStr;          // the record that last received canArrive
  host::String COMMONmasterField_Str;  // "Dealname"
  host::String COMMONdetailFieldStr;   // the detail field that opened last
};

// Variables of DEALS: DEALS, #RECORD5 and Dealname see them.
struct DealsVars {
  host::String masterField_TF_STRING;  // name of Dealname, to attach uiPrevious_Page_uiObject
  host::String masterField_Str_TF;     // name of Dealname, handed to the library
  host::String masterTable_Str_TF;     // "DEALS"
};

// Variables of LIST_TABLE: LIST_TABLE, #RECORD8, Investor_Index and Investor
// see them. Same names as some of DEALS' variables, separate variables.
struct ListTableVars {
  host::String indexField_TF_STRING;   // name of Investor_Index
  host::String masterField_TF_STRING;  // name of Investor
  host::String masterField_Str_TF;     // name of Investor_Index, handed to the library
  host::UIObject uiDestination;        // where the focus went when it left the frame
  host::UIObject uiPrevious;           // that destination's record, or the frame's current record
};

// Scopes: the variables an object's handlers see.
struct PageScope {
  std::shared_ptr<PageVars> page;
};
struct DealsScope : PageScope {
  std::shared_ptr<DealsVars> deals;
};
struct ListScope : PageScope {
  std::shared_ptr<ListTableVars> list;
};

// Installers: each sets every handler of one object of the form, capturing
// its scope. The objects not listed here handle no event.
void installPage(host::Object& page, const PageScope& s);                // #PAGE2
void installRadbut(host::Object& radbut, const PageScope& s);            // RADBUT
void installDeals(host::Object& deals, const DealsScope& s);             // DEALS
void installRecord5(host::Object& record, const DealsScope& s);          // #RECORD5
void installDealname(host::Object& field, const DealsScope& s);          // Dealname
void installListTable(host::Object& listTable, const ListScope& s);      // LIST_TABLE
void installRecord8(host::Object& record, const ListScope& s);           // #RECORD8
void installInvestorIndex(host::Object& field, const ListScope& s);      // Investor_Index
void installInvestor(host::Object& field, const ListScope& s);           // Investor

}  // namespace tabswitch
