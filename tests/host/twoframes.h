// The host tests' form: a master and a detail table frame with rows held in
// the objects (bound to no table), a radio-button field and a plain field
// outside the frames.
//
//   #FORM1
//     #PAGE2
//       #BOX14
//         DEALS        table frame, 4 rows of #RECORD5: Dealname
//       #BOX19
//         LIST_TABLE   table frame, 7 rows of #RECORD8: Investor_Index, Investor
//       RADBUT         radio buttons "Index" (#BUTTON24), "Name" (#BUTTON26)
//       NOTE           a labelled field: #TEXT31 (label), #EDITREGION32
//
// Bound (`twoFrames(true)`): DEALS shows DEALS.DB ("Dealname"), LIST_TABLE
// shows DEA-INV.DB, the deal's links ("Investor Index" of the link record),
// with each link's investor from INVESTOR.DB ("Investor").
#pragma once

#include <memory>

#include "host/ui/form.h"
#include "host/ui/object.h"

namespace hosttest {

inline constexpr const char* TwoFrames = ":WORK:TWOFRAMES";

inline constexpr const char* DealsDb = "DEALS.DB";
inline constexpr const char* LinksDb = "DEA-INV.DB";
inline constexpr const char* InvestorsDb = "INVESTOR.DB";

// twoFrames: the design.
inline host::FormSpec twoFrames(bool bound = false) {
  using host::ObjectClass;
  auto root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", host::Rect{0, 0, 14610, 9030});
  auto& page = root->add(ObjectClass::Page, "#PAGE2", {0, 0, 14610, 9030});
  auto& box14 = page.add(ObjectClass::Box, "#BOX14", {390, 1080, 7110, 3525});
  auto& deals = box14.add(ObjectClass::TableFrame, "DEALS", {105, 421, 4290, 2714});
  auto& rec5 = deals.add(ObjectClass::Record, "#RECORD5", {0, 75, 4154, 585});
  rec5.add(ObjectClass::Field, "Dealname", {105, 0, 3855, 405});
  box14.add(ObjectClass::Text, "#TEXT4", {195, 120, 1125, 240}).set("value", "Master Table");
  auto& box19 = page.add(ObjectClass::Box, "#BOX19", {7920, 2220, 6165, 5865});
  auto& list = box19.add(ObjectClass::TableFrame, "LIST_TABLE", {270, 391, 5775, 5279});
  auto& rec8 = list.add(ObjectClass::Record, "#RECORD8", {0, 75, 5594, 690});
  rec8.add(ObjectClass::Field, "Investor_Index", {105, 0, 1845, 525});
  rec8.add(ObjectClass::Field, "Investor", {2190, 0, 2730, 525});
  auto& rad = page.add(ObjectClass::Field, "RADBUT", {11010, 855, 1545, 1110});
  rad.set("displayType", host::RadioButtonField);
  rad.add(ObjectClass::Button, "#BUTTON24", {60, 145, 1440, 360}).set("value", "Index").add(ObjectClass::Text, "#TEXT23", {250, 50, 465, 240}).set("value", "Index");
  rad.add(ObjectClass::Button, "#BUTTON26", {60, 605, 1440, 360}).set("value", "Name").add(ObjectClass::Text, "#TEXT25", {250, 50, 510, 240}).set("value", "Name");
  auto& note = page.add(ObjectClass::Field, "NOTE", {645, 5100, 6795, 600});
  note.set("displayType", host::LabeledField);
  note.add(ObjectClass::Label, "#TEXT31", {0, 0, 1000, 240}).set("value", "Note");
  note.add(ObjectClass::EditRegion, "#EDITREGION32", {1000, 0, 5795, 600});
  host::FormSpec spec;
  spec.root = root;
  spec.title = "Two Frames";
  if (bound) {
    deals.bind(DealsDb);
    rec5.children[0]->bind(DealsDb, "Dealname");
    list.bind(LinksDb);
    rec8.children[0]->bind(LinksDb, "Investor Index");
    rec8.children[1]->bind(InvestorsDb, "Investor");
    spec.dataModel.tables = {DealsDb, LinksDb, InvestorsDb};
    spec.dataModel.links = {{DealsDb, {"Deal Index"}, LinksDb, {"Deal Index"}, true},
                            {LinksDb, {"Investor Index"}, InvestorsDb, {"Investor Index"}, false}};
  }
  return spec;
}

}  // namespace hosttest
