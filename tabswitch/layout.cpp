// The tab-stop form's layout (see layout.h).
#include "tabswitch/layout.h"

#include <string>

namespace tabswitch {

using host::Object;
using host::ObjectClass;
using host::Rect;

namespace {

// Display text only: `tabswitchDesign` puts it in #TEXT9. The adjacent literals join with nothing
// between them, so each piece has to end in its own space or be followed by its own "\n".
const char* const kNote =
    "The techique: set the tabstop true or false for all live records on the tableframe"
    "\n\n"
    "Both the arrive() on the Master table's record and the newValue() on the radio buttons field must post an "
    "action to the Detail table. This action causes each live record object in the tableframe to be \"touched\", "
    "thus setting off each record object's arrive() method. The arrive method performs the setting of True and "
    "False, this accomodating the addition of new records."
    "\n\n"
    "On a multiuser system, the postAction() should also be called by any DataRefresh or DataRefreshOutside "
    "actions."
    "\n\n"
    "Note: this works as set shown only on detail tables where the Header object\nhas been detached.";

// `r` is measured from the container's corner, as position then size: #BUTTON26 starts 605 down
// inside RADBUT and is 360 high, so it ends at 965 of RADBUT's 1110.
Object& text(Object& container, const char* name, Rect r, const char* value) {
  return container.add(ObjectClass::Text, name, r).set("value", value);
}

// One `value` becomes both the button's value and the caption drawn inside it, so what the user
// reads and what the button stands for cannot drift apart.
Object& radioButton(Object& field, const char* name, Rect r, const char* value, const char* textName, Rect textRect) {
  Object& button = field.add(ObjectClass::Button, name, r).set("value", value);
  text(button, textName, textRect, value);
  return button;
}

// boundField: a field of a table frame's record showing `field` of `table`.
Object& boundField(Object& record, const char* name, Rect r, const char* table, const char* field, bool tabStop) {
  // The table may differ from the one the enclosing frame is bound to: LIST_TABLE runs over
  // DEA-INV.DB, while its two fields show INVESTOR.DB through the second link of the data model.
  return record.add(ObjectClass::Field, name, r)
      .bind(table, field)
      .set("displayType", host::UnlabeledField)
      .set("tabStop", tabStop)
      .set("readOnly", false)
      .set("frame.style", host::NoFrame);
}

}  // namespace

host::DataModelSpec dataModelSpec() {
  host::DataModelSpec dm;
  dm.tables = {"DEALS.DB", "DEA-INV.DB", "INVESTOR.DB"};
  // The links chain: a deal's "Deal Index" selects its DEA-INV.DB rows, and each row's "Investor
  // Index" leads to an INVESTOR.DB record. The last flag is true on the link the form labels 1:M
  // and false on the step from a detail row to its investor.
  dm.links = {
      host::Link{"DEALS.DB", {"Deal Index"}, "DEA-INV.DB", {"Deal Index"}, true},
      host::Link{"DEA-INV.DB", {"Investor Index"}, "INVESTOR.DB", {"Investor Index"}, false},
  };
  return dm;
}

host::FormSpec tabswitchDesign(host::Session&) {
  // Made anew on each call, so two open copies of the form share no variables.
  FormVars vars{std::make_shared<PageVars>(), std::make_shared<DealsVars>(), std::make_shared<ListTableVars>()};
  const PageScope pageScope{vars.page};
  // The inner braces fill the `PageScope` base, the second value the struct's own member. All
  // three scopes point to the same `PageVars`, so a page variable set by a handler in one table
  // frame is seen in the other.
  const DealsScope dealsScope{{vars.page}, vars.deals};
  const ListScope listScope{{vars.page}, vars.list};

  auto form = std::make_shared<Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 14610, 9030});

  Object& page = form->add(ObjectClass::Page, "#PAGE2", {0, 0, 14610, 9030}).set("color", host::LightGray);
  installPage(page, pageScope);

  // Unlike the other fields this one has no `bind`: it holds a choice, not table data.
  Object& radbut = page.add(ObjectClass::Field, "RADBUT", {11010, 855, 1545, 1110})
                       .set("displayType", host::RadioButtonField)
                       .set("color", host::LightGray)
                       .set("tabStop", true);
  radioButton(radbut, "#BUTTON24", {60, 145, 1440, 360}, "Index", "#TEXT23", {250, 50, 465, 240});
  radioButton(radbut, "#BUTTON26", {60, 605, 1440, 360}, "Name", "#TEXT25", {250, 50, 510, 240});
  installRadbut(radbut, pageScope);

  Object& masterBox = page.add(ObjectClass::Box, "#BOX14", {390, 1080, 7110, 3525});
  Object& deals =
      masterBox.add(ObjectClass::TableFrame, "DEALS", {105, 421, 4290, 2714}).bind("DEALS.DB").set("color", host::White);
  installDeals(deals, dealsScope);
  Object& record5 = deals.add(ObjectClass::Record, "#RECORD5", {0, 75, 4154, 585}).set("color", host::White);
  installRecord5(record5, dealsScope);
  // This tab stop stays on whichever button is picked, as the reset deals only with the two detail
  // fields. The variables in handlers.h keep object names such as this one for attaching, so a
  // rename here must be carried through there.
  Object& dealname = boundField(record5, "Dealname", {105, 0, 3855, 405}, "DEALS.DB", "Dealname", true);
  installDealname(dealname, dealsScope);
  text(masterBox, "#TEXT4", {195, 120, 1125, 240}, "Master Table");

  Object& detailBox = page.add(ObjectClass::Box, "#BOX19", {7920, 2220, 6165, 5865});
  Object& listTable = detailBox.add(ObjectClass::TableFrame, "LIST_TABLE", {270, 391, 5775, 5279})
                          .bind("DEA-INV.DB")
                          .set("color", host::White);
  installListTable(listTable, listScope);
  Object& record8 = listTable.add(ObjectClass::Record, "#RECORD8", {0, 75, 5594, 690}).set("color", host::White);
  installRecord8(record8, listScope);
  // The tab stops before the first arrival on a detail record follow the
  // radio button's opening value, "Index".
  Object& investorIndex =
      boundField(record8, "Investor_Index", {105, 0, 1845, 525}, "INVESTOR.DB", "Investor Index", true);
  installInvestorIndex(investorIndex, listScope);
  // False here pairs with true on Investor_Index, so exactly one detail field starts as a tab
  // stop. A different opening choice would mean swapping both.
  Object& investor = boundField(record8, "Investor", {2190, 0, 2730, 525}, "INVESTOR.DB", "Investor", false);
  installInvestor(investor, listScope);
  text(detailBox, "#TEXT10", {360, 150, 1530, 240}, "Detail Table (1:M)");

  text(page, "#TEXT7", {9105, 885, 1440, 480}, "Set tabstop True\nOn:");
  text(page, "#TEXT9", {645, 5100, 6795, 3120}, kNote);
  text(page, "#TEXT11", {7935, 8145, 5460, 240}, "Look especially at the action() method on the detail tableframe.");

  host::FormSpec spec;
  spec.root = form;
  spec.title = Title;
  spec.dataModel = dataModelSpec();
  // Copies three shared pointers, not the structs, so the spec and the installed handlers keep
  // working on the same variables after this function returns.
  spec.vars = vars;
  return spec;
}

// Hands over the function itself; no form or variables exist until the host calls it.
void registerTabswitch(host::Host& host) { host.registerForm(AliasPath, tabswitchDesign); }

}  // namespace tabswitch
