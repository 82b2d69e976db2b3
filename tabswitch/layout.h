// The tab-stop form: its object tree, saved properties and data model.
//
// `tabswitchDesign` builds a fresh form each time the host opens it: the
// objects with their names, nesting, saved order and twips layout, the saved
// colours and texts, the data model over DEALS.DB, DEA-INV.DB and
// INVESTOR.DB, one set of the form's variables, and every object's handlers
// (handlers.h). The open form owns all of it. `registerTabswitch` makes the
// design openable as ":WORK:tabswitch"; the form opens the library at
// ":WORK:utils", which the program registers separately
// (utils::Utils::registerWith).
#pragma once

#include <memory>

#include "host/ui/form.h"
#include "host/ui/session.h"
#include "tabswitch/handlers.h"

namespace tabswitch {

inline constexpr const char* AliasPath = ":WORK:tabswitch";
inline constexpr const char* Title = "Tab Switch";

// The variables of one open form, by the object that declares them. Kept in
// the form's FormSpec::vars; the handlers hold the same objects.
struct FormVars {
  std::shared_ptr<PageVars> page;
  std::shared_ptr<DealsVars> deals;
  std::shared_ptr<ListTableVars> list;
};

// dataModelSpec: the three tables in their order and their two links.
host::DataModelSpec dataModelSpec();

// tabswitchDesign: the form design (host::FormDesign). Always succeeds; the
// tables are bound when the host opens the form.
host::FormSpec tabswitchDesign(host::Session& session);

// registerTabswitch: registers the design under ":WORK:tabswitch".
void registerTabswitch(host::Host& host);

}  // namespace tabswitch
