// The deals form (":WORK:deals") and the investors form (":WORK:investors").
//
// The deals form shows the deals (DEALS.DB) in a table frame, the current
// deal's notes (its memo field "Notes") and its investors (DEA-INV.DB with
// each investor's name from INVESTOR.DB). Its buttons reach the library:
//   Edit           setEditButton: view / edit mode, other forms "Protected Mode"
//   New Deal       createKeys through the add dialog; the key goes into a new
//                  deal, which takes the entered title as its name and is posted
//   Link Investor  smartLookupAdd through the investor lookup
//   New Investor   uniqueLookupAdd through the role lookup; the new investor's
//                  record is written under the key the link received
//   Unlink         smartLookupDelete on the current investor of the deal
//   Memo           lockEditMemo on the notes, whose action opens the notepad
//                  (viewNotepad); an accepted edit is posted at once
//   Copy Notes     writeToClip with the current deal's notes
//   Paste Notes    readFromClip, added to the end of the current deal's notes
// Enter on the notes (or a double click) does what Memo does.
//
// The investors form lists INVESTOR.DB with its own Edit button and mode
// indicators, so that the two forms take edit mode from each other.
#include <memory>

#include "app/forms/designs.h"
#include "host/data/datamodel.h"
#include "host/core/utf8.h"
#include "host/data/table.h"
#include "utils/utils.h"

namespace appforms {

namespace {

using host::Event;
using host::EventKind;
using host::Object;
using host::ObjectClass;
using host::Rect;
using host::UIObject;
using host::Value;

constexpr const char* Deals = "DEALS.DB";
constexpr const char* Links = "DEA-INV.DB";
constexpr const char* Investors = "INVESTOR.DB";
constexpr const char* NextIds = "NEXTID.DB";
constexpr int EditMemoAction = host::act::UserAction + utils::UAEditMemo;

struct DealsVars {
  host::Library utilsLib;
  host::TCursor tcXRef;    // the links, for the lookups
  host::TCursor tcNextID;  // the counter, for new keys
  std::string mmMemo;      // the notes as they were before the notepad
  utils::parameters sendingParms, receivedParms;

  host::LibraryCall<utils::Utils> lib(const UIObject& self) { return library(self, utilsLib); }
  // cursors: both cursors open; false (the error shown) when a table is missing.
  bool cursors(const UIObject& self) {
    host::Session& s = self.session();
    if ((tcXRef.isAssigned() || tcXRef.open(s, Links)) && (tcNextID.isAssigned() || tcNextID.open(s, NextIds)))
      return true;
    s.errorShow();
    return false;
  }
  // configure: the library creates deals: keys into "Deal Index" of DEALS.DB.
  void configure(UIObject& self) {
    lib(self)->initLib(self, Deals, "", "Deal Index", Links, "Investor Index", "", tcNextID, "New Deal", false,
                      AddDialogPath);
  }
  void clearParms() {
    sendingParms.clear();
    receivedParms.clear();
  }
};

std::string valueOf(const UIObject& self, const std::string& name) { return named(self, name).get("value").toString(); }

// inEditMode: true in edit mode; otherwise tells the user what to do.
bool inEditMode(UIObject& self, const std::string& what) {
  if (self.isEdit()) return true;
  self.session().msgInfo(what, "Press Edit first: this is done in edit mode.");
  return false;
}

// postDeal: stores the current deal's changes; the host's error when it cannot.
void postDeal(UIObject& self) {
  host::DataModel* dm = host::dataModelOf(self);
  if (dm && dm->isDirty(Deals) && !dm->post(Deals)) self.session().errorShow();
}

// showLink: the list of the deal's investors stands on the link `tc` is on.
void showLink(UIObject& self, const host::TCursor& tc) { named(self, "LIST_TABLE").resync(tc); }

// showLinks: the list shows the deal's links as stored, from the first.
void showLinks(UIObject& self) {
  if (host::DataModel* dm = host::dataModelOf(self)) dm->setCurrent(Links, {});
}

// switchMode: the Edit button's road: setEditButton with the form's own
// indicators. setEditButton sets them whatever the switch did; a form that
// could not switch (a record being changed that cannot be posted keeps it
// in edit mode) gets back the indicators of the mode it is in, and the
// reason is shown, so that every indicator tells the one mode of the form.
void switchMode(UIObject& self, host::Library& utilsLib) {
  UIObject on = named(self, "editOn"), off = named(self, "editOff"), mode = named(self, "modeText");
  const bool wasEdit = self.isEdit();
  library(self, utilsLib)->setEditButton(self, self, on, off, mode);
  const bool edit = self.isEdit();
  if (edit != wasEdit) return;
  on.set("visible", edit);
  off.set("visible", !edit);
  mode.set("value", Value(edit ? "Edit Mode" : "View Mode"));
  host::Session& s = self.session();
  if (s.pendingError().isSet()) s.errorShow();
}

// indicators: the mode indicators and the edit button of a form. The
// user's F9 takes the button's road too, so every indicator shows the one
// mode the form is in.
void indicators(Object& page, int x, const std::shared_ptr<host::Library>& utilsLib) {
  text(page, "editOn", Rect{x, 150, 1300, 300}, "[ EDIT ]").set("visible", false);
  text(page, "editOff", Rect{x, 150, 1300, 300}, "[ VIEW ]");
  text(page, "modeText", Rect{x + 1400, 150, 2400, 300}, "View Mode");
  button(page, "EDIT_BUTTON", Rect{x + 3900, 150, 1200, 400}, "Edit",
         [utilsLib](UIObject& self) { switchMode(self, *utilsLib); });
  page.on(EventKind::Action, [utilsLib](UIObject& self, Event& e) {
    bool modeKey = e.id() == host::act::DataBeginEdit || e.id() == host::act::DataEndEdit;
    if (!modeKey || e.reason() != host::Reason::UserMove) return host::passEvent(self, e);
    e.disableDefault();
    switchMode(self, *utilsLib);
  });
}

// asksBeforeDelete: a table frame's action handler that asks before the
// user's key deletes a record (confirmDelete) and hands every action on.
host::Handler asksBeforeDelete(const RecordDelete& rule) {
  return [&rule](UIObject& self, Event& e) {
    confirmDelete(self, e, rule);
    if (!e.defaultDisabled) host::passEvent(self, e);
  };
}

void newDeal(UIObject& self, DealsVars& v) {
  if (!inEditMode(self, "New Deal") || !v.cursors(self)) return;
  UIObject key = named(self, "Deal_Index");
  if (!key.inserting()) {
    key.action(host::act::DataInsertRecord);
    key = named(self, "Deal_Index");
  }
  v.configure(key);
  v.clearParms();
  const std::string newKey = v.lib(self)->createKeys(key, v.sendingParms, v.receivedParms);
  if (newKey.empty()) {
    key.action(host::act::DataDeleteRecord);  // drops the new, empty record
    return;
  }
  named(self, "Dealname").set("value", Value(v.receivedParms.at(utils::TitleParm)));
  if (!key.action(host::act::DataPostRecord)) self.session().errorShow();
}

void linkInvestor(UIObject& self, DealsVars& v) {
  if (!v.cursors(self)) return;
  v.clearParms();
  if (v.lib(self)->smartLookupAdd(self, InvestorLookupPath, v.tcXRef, Deals, "Deal Index", "Investor Index",
                                 v.receivedParms, v.sendingParms))
    showLink(self, v.tcXRef);
}

void newInvestor(UIObject& self, DealsVars& v) {
  if (!v.cursors(self)) return;
  v.clearParms();
  if (!v.lib(self)->uniqueLookupAdd(self, RoleLookupPath, v.tcXRef, Deals, "Deal Index", "Investor Index", "Investor Type",
                                   v.tcNextID, v.receivedParms, v.sendingParms))
    return;
  // The investor itself, under the key that the link received.
  host::TCursor investor;
  host::Session& s = self.session();
  bool ok = investor.open(s, Investors) && investor.edit() && investor.insertRecord() &&
            investor.set("Investor Index", v.tcXRef.get("Investor Index")) &&
            investor.set("Investor", Value(v.receivedParms.at(utils::TitleParm))) && investor.postRecord();
  if (!ok) s.errorShow();
  if (investor.isAssigned()) {
    investor.endEdit();
    investor.close();
  }
  showLink(self, v.tcXRef);
}

void unlink(UIObject& self, DealsVars& v) {
  if (!v.cursors(self)) return;
  UIObject linked = named(self, "Investor_Index");
  if (self.isEdit() && linked.blankRecord()) {
    self.session().msgInfo("Unlink", "The deal has no investor to unlink.");
    return;
  }
  std::string investor = linked.blankRecord() ? "" : valueOf(self, "Investor");
  if (investor.empty()) investor = valueOf(self, "Investor_Index");
  if (v.lib(self)->smartLookupDelete(self, "Deal Index", "Investor Index", v.tcXRef, Links, investor,
                                    valueOf(self, "Dealname")))
    showLinks(self);
}

void openMemo(UIObject& self, DealsVars& v) {
  UIObject notes = named(self, "NOTES");
  v.lib(self)->lockEditMemo(notes);
}

// editMemo: the notes' handler of the notepad action.
void editMemo(UIObject& notes, Event& e, DealsVars& v) {
  v.lib(notes)->viewNotepad(notes, e, v.mmMemo, DealsTitle, valueOf(notes, "Dealname"));
  host::DataModel* dm = host::dataModelOf(notes);
  if (!dm) return;
  // Store an accepted edit; either way the deal is free again.
  if (dm->isDirty(Deals) && !dm->post(Deals)) notes.session().errorShow();
  dm->unlockCurrent(Deals);
}

void copyNotes(UIObject& self, DealsVars& v) {
  const std::string notes = valueOf(self, "NOTES");
  host::Session& s = self.session();
  if (notes.empty()) {
    s.message("The deal has no notes to copy.");
    return;
  }
  const uint64_t failures = s.failuresShown();
  v.lib(self)->writeToClip(self, notes);
  if (s.failuresShown() == failures)  // a step that failed has said so itself
    s.message("Copied the notes of " + valueOf(self, "Dealname") + " (" +
              std::to_string(host::utf8Length(notes)) + " characters) to the clipboard.");
}

void pasteNotes(UIObject& self, DealsVars& v) {
  if (!inEditMode(self, "Paste Notes")) return;
  const std::string text = v.lib(self)->readFromClip(self);
  if (text.empty()) {
    self.session().message("The clipboard holds no text.");
    return;
  }
  UIObject notes = named(self, "NOTES");
  const std::string before = notes.get("value").toString();
  const Value after(before.empty() ? text : before + "\n" + text);
  notes.set("value", after);
  if (!(notes.get("value") == after)) {
    self.session().errorShow();
    return;
  }
  postDeal(self);
}

Object& frameField(Object& record, const std::string& name, Rect r, const char* table, const char* tableField,
                   bool readOnly) {
  return field(record, name, r, table, tableField).set("readOnly", readOnly).set("tabStop", !readOnly);
}

}  // namespace

host::FormSpec dealsForm(host::Session&) {
  auto vars = std::make_shared<DealsVars>();
  auto utilsLib = std::shared_ptr<host::Library>(vars, &vars->utilsLib);
  host::FormSpec spec;
  spec.title = DealsTitle;
  spec.root = std::make_shared<Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 14400, 9000});
  Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 14400, 9000});

  text(page, "HEADING", Rect{300, 150, 3000, 300}, "Deals");
  text(page, "#TEXT_DEALINDEX", Rect{400, 500, 2600, 240}, "Deal Index");
  text(page, "#TEXT_DEALNAME", Rect{3200, 500, 5000, 240}, "Dealname");
  Object& deals = page.add(ObjectClass::TableFrame, "DEALS", Rect{300, 750, 8400, 2475})
                      .bind(Deals)
                      .on(EventKind::Action, asksBeforeDelete(DealDelete));
  Object& record5 = deals.add(ObjectClass::Record, "#RECORD5", Rect{0, 75, 8200, 480});
  frameField(record5, "Deal_Index", Rect{100, 0, 2700, 400}, Deals, "Deal Index", true);
  frameField(record5, "Dealname", Rect{2900, 0, 5200, 400}, Deals, "Dealname", false);

  indicators(page, 8900, utilsLib);
  struct Action {
    const char* name;
    const char* label;
    void (*run)(UIObject&, DealsVars&);
  };
  const Action actions[] = {
      {"NEW_DEAL", "New Deal", newDeal},           {"LINK_INVESTOR", "Link Investor", linkInvestor},
      {"NEW_INVESTOR", "New Investor", newInvestor}, {"UNLINK", "Unlink", unlink},
      {"MEMO", "Memo", openMemo},                  {"COPY_NOTES", "Copy Notes", copyNotes},
      {"PASTE_NOTES", "Paste Notes", pasteNotes},
  };
  int i = 0;
  for (const Action& a : actions) {
    Rect r{9000 + (i % 2) * 2600, 750 + (i / 2) * 550, 2400, 400};
    button(page, a.name, r, a.label, [vars, run = a.run](UIObject& self) { run(self, *vars); });
    ++i;
  }

  text(page, "#TEXT_NOTES", Rect{300, 3400, 3000, 240}, "Notes");
  field(page, "NOTES", Rect{300, 3650, 8400, 1700}, Deals, "Notes")
      .set("readOnly", true)
      .on(EventKind::Action,
          [vars](UIObject& self, Event& e) {
            if (e.id() == EditMemoAction) return editMemo(self, e, *vars);
            host::passEvent(self, e);
          })
      .on(EventKind::KeyPhysical,
          [vars](UIObject& self, Event& e) {
            if (e.vChar() != host::vk::Return) return host::passEvent(self, e);
            e.disableDefault();
            openMemo(self, *vars);
          })
      .on(EventKind::MouseDouble, [vars](UIObject& self, Event&) { openMemo(self, *vars); });

  text(page, "#TEXT_INVESTORS", Rect{300, 5550, 5000, 240}, "Investors of the deal: index, type, name");
  Object& list = page.add(ObjectClass::TableFrame, "LIST_TABLE", Rect{300, 5800, 13800, 2475}).bind(Links);
  Object& record8 = list.add(ObjectClass::Record, "#RECORD8", Rect{0, 75, 13600, 480});
  frameField(record8, "Investor_Index", Rect{100, 0, 3000, 400}, Links, "Investor Index", true).set("tabStop", true);
  frameField(record8, "Investor_Type", Rect{3200, 0, 2400, 400}, Links, "Investor Type", true);
  frameField(record8, "Investor", Rect{5800, 0, 7600, 400}, Investors, "Investor", true);

  text(page, "HELP", Rect{300, 8450, 13800, 300},
       "Tab to a button and press Enter. Edit switches between view and edit mode; deals, links and notes "
       "change in edit mode.");

  spec.root->on(EventKind::Open, [vars](UIObject& self, Event&) {
    if (vars->cursors(self)) vars->configure(self);
  });
  spec.dataModel.tables = {Deals, Links, Investors};
  spec.dataModel.links = {
      host::Link{Deals, {"Deal Index"}, Links, {"Deal Index"}, true},
      host::Link{Links, {"Investor Index"}, Investors, {"Investor Index"}, false},
  };
  spec.vars = vars;
  return spec;
}

host::FormSpec investorsForm(host::Session&) {
  auto utilsLib = std::make_shared<host::Library>();
  host::FormSpec spec;
  spec.title = InvestorsTitle;
  spec.root = std::make_shared<Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 14400, 6000});
  Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 14400, 6000});
  text(page, "HEADING", Rect{300, 150, 3000, 300}, "Investors");
  indicators(page, 8900, utilsLib);
  text(page, "#TEXT_COLUMNS", Rect{400, 600, 13000, 240}, "Investor Index, name, city, phone");
  Object& frame = page.add(ObjectClass::TableFrame, "INVESTORS", Rect{300, 850, 13800, 3915})
                      .bind(Investors)
                      .on(EventKind::Action, asksBeforeDelete(InvestorDelete));
  Object& record = frame.add(ObjectClass::Record, "#RECORD3", Rect{0, 75, 13600, 480});
  frameField(record, "Investor_Index", Rect{100, 0, 3000, 400}, Investors, "Investor Index", true);
  frameField(record, "Investor", Rect{3200, 0, 5000, 400}, Investors, "Investor", false);
  frameField(record, "City", Rect{8300, 0, 2600, 400}, Investors, "City", false);
  frameField(record, "Phone", Rect{11000, 0, 2500, 400}, Investors, "Phone", false);
  text(page, "HELP", Rect{300, 5000, 13800, 300},
       "Edit switches between view and edit mode; an investor's name, city and phone change in edit mode.");
  spec.dataModel.tables = {Investors};
  spec.vars = utilsLib;
  return spec;
}

}  // namespace appforms
