// The handlers of the tab-stop form (see handlers.h).
//
// Design note: the tab reset.
//   Posted: a user pick on RADBUT [installRadbut, newValue] or a user move
//   to another master record [installRecord5, arrive] queues
//   UserAction + UAResetTabs on LIST_TABLE. It runs after the event that
//   posted it, so the new radio value and the arrivals of the move are
//   complete when it reads them.
//   Run [resetTabs]:
//     1. uiRecord <- the record of uiPrevious_Page_uiObject (the field the
//        cursor last arrived on).
//     2. The walk [Utils::touchTableFrameRecords]: every non-blank live
//        detail record is reached in row order; each one's arrive sets the
//        tab stops of its two fields from RADBUT. A move onto a record does
//        not arrive on a field, so uiPrevious_Page_uiObject still names the
//        field of step 1 afterwards.
//     3. The return [returnCursorProc]:
//        DETAIL (uiRecord lies in LIST_TABLE): uiPrevious_Page_uiObject is
//          swapped to the other detail field; move to uiRecord_Page_uiObject.
//        MASTER (otherwise: Dealname): move to DetailPrevious_PAGE_UIOBJECT.
//        Both: move last to uiPrevious_Page_uiObject.
//   Guarantees: each return move that fails shows the host's pending error
//   and the return goes on with the next move (a move onto a blank record
//   outside edit mode is passed over: nothing can stand there). The reset
//   posts nothing, so it never repeats itself: the return's moves are
//   handler moves, and only user moves post a reset.
//   Before the cursor ever arrived on a bound field uiPrevious_Page_uiObject
//   is attached to nothing; the reset then walks and puts the cursor back on
//   the object that held it when the reset began (see docs/tabswitch.md).
#include "tabswitch/handlers.h"

#include <string>

#include "host/core/error.h"
#include "host/ui/event.h"
#include "host/ui/session.h"
#include "utils/utils.h"

namespace tabswitch {

using host::Event;
using host::EventKind;
using host::Reason;
using host::UIObject;

namespace {

constexpr int kResetTabs = host::act::UserAction + UAResetTabs;

host::LibraryCall<utils::Utils> lib(const PageScope& s) { return s.page->utilsLib.get<utils::Utils>(); }

// named: the object `name` as a handler of `self` names it directly; an
// object that does not exist ends the handler, as any unknown name does.
UIObject named(const UIObject& self, std::string_view name) {
  UIObject ui;
  if (!ui.attach(self, name)) self.session().raise(self.session().pendingError());
  return ui;
}

// tryMove: moves the focus to `target`; a failure (a refused move, a handle
// attached to nothing) shows the host's pending error and returns. A blank
// record outside edit mode cannot hold the cursor: a move there is passed
// over without a message (the detail table frame of a deal without
// investors has no record to stand on).
void tryMove(host::Session& session, const UIObject& target) {
  if (!target.isAssigned()) {
    session.fail(host::Error{host::err::NotAttached, "The object handle is not attached to an object."});
    session.errorShow();
    return;
  }
  if (target.blankRecord() && !target.isEdit()) return;
  session.tryBlock(
      [&] {
        if (!target.moveTo()) session.errorShow();
      },
      [&] { session.errorShow(); });
}

// The open handler of the three bound fields and #RECORD5: white, see-through.
void openColor(UIObject& self) {
  self.set("color", host::White);
  self.set("translucent", true);
}

// Shared by the three bound fields.
void departField(const PageScope& s, UIObject& self) { lib(s)->fieldFrameClear(self); }

void keysToTableFrame(const PageScope& s, UIObject& self, Event& e) {
  if (lib(s)->tableLevelKeyStrokes(self, e)) host::passEvent(self, e);
}

void suppressInsertDelete(Event& e) {
  if (e.id() == host::act::DataInsertRecord || e.id() == host::act::DataDeleteRecord) e.disableDefault();
}

void installFieldCommon(host::Object& field, const PageScope& s) {
  field.on(EventKind::Depart, [s](UIObject& self, Event&) { departField(s, self); });
  field.on(EventKind::KeyPhysical, [s](UIObject& self, Event& e) { keysToTableFrame(s, self, e); });
  field.on(EventKind::Action, [](UIObject&, Event& e) { suppressInsertDelete(e); });
}

// The private variable and constant of LIST_TABLE's action handler.
struct ResetTabsVars {
  UIObject uiRecord;  // the record the cursor was in when the reset began
  static constexpr std::string_view CONSTdetailTable = "LIST_TABLE";
};

// returnCursorProc: puts the cursor back after the walk (design note, 3).
void returnCursorProc(UIObject& self, const ListScope& s, const ResetTabsVars& r) {
  PageVars& p = *s.page;
  ListTableVars& l = *s.list;
  host::Session& session = self.session();
  if (host::sameName(r.uiRecord.container().name(), ResetTabsVars::CONSTdetailTable)) {
    // The swap pair is fixed here. A detail field named from the table
    // frame is the field in its current record, so the swapped handle is
    // attached once the stored detail record is current again.
    const std::string field = p.uiPrevious_Page_uiObject.name();
    std::string other;
    if (host::sameName(field, l.indexField_TF_STRING.value())) {
      other = "Investor";
    } else if (host::sameName(field, l.masterField_TF_STRING.value())) {
      other = "Investor_Index";
    }
    tryMove(session, p.uiRecord_Page_uiObject);
    if (!other.empty()) p.uiPrevious_Page_uiObject.attach(self, other);
  } else {
    tryMove(session, p.DetailPrevious_PAGE_UIOBJECT);
  }
  tryMove(session, p.uiPrevious_Page_uiObject);
}

// resetTabs: the tab reset (design note).
void resetTabs(UIObject& self, const ListScope& s, ResetTabsVars& r) {
  PageVars& p = *s.page;
  host::Session& session = self.session();
  if (!p.uiPrevious_Page_uiObject.isAssigned()) {
    host::Object* focus = session.focus();
    UIObject start = focus ? UIObject(session, focus->shared_from_this()) : UIObject();
    lib(s)->touchTableFrameRecords(self);
    if (start.isAssigned()) tryMove(session, start);
    return;
  }
  r.uiRecord.attach(p.uiPrevious_Page_uiObject.container());
  lib(s)->touchTableFrameRecords(self);
  returnCursorProc(self, s, r);
}

// setTabStops: the tab stops of this detail record's two fields from RADBUT.
void setTabStops(UIObject& record) {
  const std::string choice = named(record, "RADBUT").get("value").toString();
  bool indexStop;
  if (choice == "Index") {
    indexStop = true;
  } else if (choice == "Name") {
    indexStop = false;
  } else {
    return;
  }
  record.child("Investor_Index").set("tabStop", indexStop);
  record.child("Investor").set("tabStop", !indexStop);
}

}  // namespace

void installPage(host::Object& page, const PageScope& s) {
  page.on(EventKind::Open, [s](UIObject& self, Event&) {
    self.action(host::act::EditEnterPersistFieldView);
    s.page->utilsLib.open(self.session(), ":WORK:utils");
  });
}

void installRadbut(host::Object& radbut, const PageScope& s) {
  radbut.on(EventKind::Open, [](UIObject& self, Event&) { self.set("value", "Index"); });
  radbut.on(EventKind::NewValue, [s](UIObject& self, Event& e) {
    if (e.reason() != Reason::EditValue) return;
    s.page->uiRecord_Page_uiObject.attach(named(self, "Investor").container());
    named(self, "LIST_TABLE").postAction(kResetTabs);
  });
}

void installDeals(host::Object& deals, const DealsScope& s) {
  deals.on(EventKind::Open, [s](UIObject& self, Event&) { s.deals->masterTable_Str_TF = self.name(); });
  deals.on(EventKind::CanArrive, [s](UIObject& self, Event& e) {
    if (e.reason() == Reason::StartupValue) return;
    lib(s)->recordMarkClear(self, s.deals->masterField_Str_TF.value());
  });
  deals.on(EventKind::RemoveFocus, [s](UIObject& self, Event&) {
    lib(s)->recordMarkSet(self, s.deals->masterField_Str_TF.value());
  });
  deals.on(EventKind::Action, [s](UIObject& self, Event& e) {
    std::string masterField = s.deals->masterField_Str_TF.value();
    std::string masterTable = s.deals->masterTable_Str_TF.value();
    std::string newSearchFieldLabel;
    UIObject ui;
    ui.attach(self, masterField);
    lib(s)->TF_AC_ProcessActions1(self, e, ui, masterField, masterTable, newSearchFieldLabel);
  });
}

void installRecord5(host::Object& record, const DealsScope& s) {
  record.on(EventKind::Open, [](UIObject& self, Event&) { openColor(self); });
  record.on(EventKind::CanArrive, [s](UIObject& self, Event&) { s.page->destRecordStr = self.name(); });
  record.on(EventKind::Arrive, [s](UIObject& self, Event& e) {
    if (e.reason() == Reason::UserMove) {
      UIObject listTable = named(self, "LIST_TABLE");
      s.page->DetailPrevious_PAGE_UIOBJECT.attach(listTable.child(s.page->COMMONdetailFieldStr.value()).container());
      listTable.postAction(kResetTabs);
    }
    lib(s)->recordColorSet(self);
  });
  record.on(EventKind::Depart, [s](UIObject& self, Event&) { lib(s)->recordColorClear(self); });
}

void installDealname(host::Object& field, const DealsScope& s) {
  field.on(EventKind::Open, [s](UIObject& self, Event&) {
    s.deals->masterField_TF_STRING = self.name();
    s.deals->masterField_Str_TF = self.name();
    s.page->COMMONmasterField_Str = self.name();
    openColor(self);
  });
  field.on(EventKind::Arrive, [s](UIObject& self, Event&) {
    // By name: a handle taken on the handler's own object would not follow
    // the table frame's current record.
    s.page->uiPrevious_Page_uiObject.attach(self, s.deals->masterField_TF_STRING.value());
    lib(s)->fieldFrameToggle(self, named(self, "LIST_TABLE"));
  });
  installFieldCommon(field, s);
  field.on(EventKind::MouseDouble, [](UIObject&, Event& e) { e.disableDefault(); });
}

void installListTable(host::Object& listTable, const ListScope& s) {
  listTable.on(EventKind::Open, [](UIObject& self, Event&) {
    self.session().writeEnvironmentString("detailTable", self.fullName());
  });
  listTable.on(EventKind::CanArrive, [s](UIObject& self, Event& e) {
    if (e.reason() == Reason::StartupValue) return;
    UIObject ui;
    lib(s)->TF_CA_getMasterField(self, ui, s.list->uiPrevious, s.list->masterField_Str_TF.value());
    lib(s)->recordMarkClear(self, s.list->masterField_Str_TF.value());
  });
  listTable.on(EventKind::CanDepart, [s](UIObject& self, Event& e) {
    // The destination is known here and not in removeFocus. A failure (no
    // destination, as when the user leaves the form) keeps both variables.
    self.session().tryBlock([&] {
      UIObject destination;
      if (!host::getDestination(self, e, destination)) return;
      UIObject record;
      if (!record.attach(self, destination.container().name())) return;
      s.list->uiDestination = destination;
      s.list->uiPrevious = record;
    });
  });
  listTable.on(EventKind::RemoveFocus, [s](UIObject& self, Event&) {
    // The mark test: the current detail record is marked unless the focus
    // goes to Dealname in a record other than the one that last received
    // canArrive.
    PageVars& p = *s.page;
    ListTableVars& l = *s.list;
    const bool toMasterField =
        l.uiDestination.isAssigned() && host::sameName(l.uiDestination.name(), p.COMMONmasterField_Str.value());
    if (toMasterField && !host::sameName(p.destRecordStr.value(), l.uiPrevious.name())) return;
    lib(s)->recordMarkSet(self, p.COMMONdetailFieldStr.value());
  });
  auto reset = std::make_shared<ResetTabsVars>();
  listTable.on(EventKind::Action, [s, reset](UIObject& self, Event& e) {
    if (e.id() == kResetTabs) resetTabs(self, s, *reset);
  });
}

void installRecord8(host::Object& record, const ListScope& s) {
  record.on(EventKind::CanArrive, [s](UIObject& self, Event&) { s.page->destRecordStr = self.name(); });
  record.on(EventKind::Arrive, [s](UIObject& self, Event&) {
    lib(s)->recordColorSet(self);
    setTabStops(self);
  });
  record.on(EventKind::Depart, [s](UIObject& self, Event&) { lib(s)->recordColorClear(self); });
}

void installInvestorIndex(host::Object& field, const ListScope& s) {
  field.on(EventKind::Open, [s](UIObject& self, Event&) {
    s.list->indexField_TF_STRING = self.name();
    s.list->masterField_Str_TF = self.name();
    s.page->COMMONdetailFieldStr = self.name();
    self.session().writeEnvironmentString("detailField", self.name());
    openColor(self);
  });
  field.on(EventKind::Arrive, [s](UIObject& self, Event& e) {
    s.page->uiPrevious_Page_uiObject.attach(self, s.list->indexField_TF_STRING.value());
    if (e.reason() == Reason::RefreshMove) {
      lib(s)->fieldFrameSetRO(self);
    } else {
      lib(s)->fieldFrameToggle(self, named(self, "LIST_TABLE"));
    }
  });
  installFieldCommon(field, s);
}

void installInvestor(host::Object& field, const ListScope& s) {
  field.on(EventKind::Open, [s](UIObject& self, Event&) {
    s.list->masterField_TF_STRING = self.name();
    s.page->COMMONdetailFieldStr = self.name();
    self.session().writeEnvironmentString("detailField", self.name());
    openColor(self);
  });
  field.on(EventKind::Arrive, [s](UIObject& self, Event&) {
    s.page->uiPrevious_Page_uiObject.attach(self, s.list->masterField_TF_STRING.value());
    lib(s)->fieldFrameToggle(self, named(self, "LIST_TABLE"));
  });
  installFieldCommon(field, s);
}

}  // namespace tabswitch
