/*
 * Supplies the table and the forms on which the edit mode button, the memo fields and the notepad
 * are tested. The constructor creates the table and, on request, registers a scripted notepad
 * form; registerModeForm then adds forms with the parts a test asks for. Pressing the button or
 * sending a memo action leads through the object's handler into the utils library, with log lines
 * that show when a call was made and when it returned. The log and the notepad script are shared
 * between the handlers and the test, so a test can set them up beforehand and read them
 * afterwards.
 */
#include "tests/editmode/fixture.h"

#include "host/ui/library.h"
#include "host/ui/object.h"
#include "host/ui/session.h"

namespace edittest {

namespace {

using host::Event;
using host::EventKind;
using host::ObjectClass;
using host::Rect;
using host::UIObject;

// The notepad form posts this action to itself, so its number must not meet another action that
// reaches the form.
constexpr int NotepadGo = host::act::UserAction + 7100;

// The library is opened at the first call and stays open for later ones. The handle is passed by
// reference, so the caller's own variable keeps it and the handlers of one form share it.
host::LibraryCall<utils::Utils> lib(const UIObject& self, host::Library& handle) {
  if (!handle.isAssigned()) handle.open(self.session(), ":WORK:utils");
  return handle.get<utils::Utils>();
}

UIObject named(const UIObject& self, const char* name) {
  UIObject ui;
  ui.attach(self, name);
  return ui;
}

void addMemoField(host::Object& page, const char* name, const char* field, int y, std::shared_ptr<Log> log,
                  std::shared_ptr<host::Library> library) {
  // The handler outlives this call, so it holds copies of the shared pointers and its own copy of
  // the name. Actions other than the two memo ones are passed on, or the field would lose its
  // usual behaviour.
  page.add(ObjectClass::Field, name, Rect{100, y, 6000, 400})
      .bind(NotesTable, field)
      .on(EventKind::Action, [log, library, name = std::string(name)](UIObject& self, Event& e) {
        if (e.id() == OpenMemo) {
          log->lines.push_back("OpenMemo(" + name + ")");
          lib(self, *library)->lockEditMemo(self);
          log->lines.push_back("lockEditMemo returned");
        } else if (e.id() == EditMemo) {
          log->lines.push_back("EditMemo(" + name + ")");
          lib(self, *library)->viewNotepad(self, e, log->mmMemo, log->formName, log->dealName);
          // Read immediately after the call returns, so that it shows the state viewNotepad leaves
          // behind.
          log->delayedAfterNotepad = self.session().screenUpdatesDelayed();
          log->lines.push_back("viewNotepad returned");
        } else {
          host::passEvent(self, e);
        }
      });
}

}  // namespace

// The column order is a contract: addNote fills a row by position and storedNotes reads the notes
// at index 2. The columns cover both memo types, a graphic, an OLE object and plain text, so that
// a bound form can offer a field of each.
EditModeFixture::EditModeFixture(bool withNotepad) {
  host.setAlias("ZEBFORMS", dir.path());
  host::Status st = user->session.store().create(
      {NotesTable,
       {{"Deal Index", host::FieldType::Alpha, 15},
        {"Dealname", host::FieldType::Alpha, 40},
        {"Notes", host::FieldType::FmtMemo, 0},
        {"Remarks", host::FieldType::Memo, 0},
        {"Picture", host::FieldType::Graphic, 0},
        {"Logo", host::FieldType::OLE, 0}},
       1,
       {}});
  EXPECT_TRUE(st.ok()) << st.error.text;
  // Without the notepad the alias and the table still exist, but no form is registered at the
  // notepad's path.
  if (!withNotepad) return;

  auto script = notepad;
  host.registerForm(":ZEBFORMS:DEALMEMO", [script](host::Session&) {
    host::FormSpec spec;
    spec.title = "Deal Memo";
    spec.root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 8000, 6000});
    host::Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 8000, 6000});
    page.add(ObjectClass::Field, "fdMemo", Rect{100, 100, 7000, 5000}).set("fieldType", host::Value("FMTMEMO"));
    auto library = std::make_shared<host::Library>();
    spec.vars = library;
    // Opening only records the titles and posts an action. The rest runs when that action arrives,
    // which lets a test compare the open forms at the two moments.
    spec.root->on(EventKind::Open, [script](UIObject& self, Event&) {
      ++script->opened;
      script->titlesAtOpen = self.session().enumFormNames();
      self.postAction(NotepadGo);
    });
    spec.root->on(EventKind::Action, [script, library](UIObject& self, Event& e) {
      if (e.id() != NotepadGo) return;
      script->titlesInWait = self.session().enumFormNames();
      script->source = lib(self, *library)->setMemoSource(self);
      script->deal = lib(self, *library)->setMemoDeal(self);
      host::Form me;
      me.attach(self);
      UIObject memo = me.object("fdMemo");
      // The text that arrived is kept before the script's text overwrites it; in the other order
      // the test would see its own value.
      script->textSeen = memo.get("value").toString();
      memo.set("value", host::Value(script->text));
      me.formReturn(host::Value(script->reply));
      // The form gives its reply first. It then closes only when the reply is not OK and the
      // script asks for it; after OK it stays open.
      if (script->reply != "OK" && script->closesItself) me.close();
    });
    return spec;
  });
}

// The specification is captured by value, since the form is built later, when it is opened. A new
// library handle is made for each opening and shared by the button and the memo fields of that
// form.
void EditModeFixture::registerModeForm(const std::string& aliasPath, ModeFormSpec ms) {
  auto log = this->log;
  host.registerForm(aliasPath, [ms, log](host::Session&) {
    host::FormSpec spec;
    spec.title = ms.title;
    spec.root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 9000, 8000});
    host::Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 9000, 8000});
    auto library = std::make_shared<host::Library>();
    spec.vars = library;
    page.add(ObjectClass::Button, "EDIT_BUTTON", Rect{100, 100, 1200, 400})
        .on(EventKind::Action, [library, log, title = ms.title](UIObject& self, Event& e) {
          // Only PressEdit switches the mode; other actions go on to the default handling.
          if (e.id() != PressEdit) return host::passEvent(self, e);
          UIObject on = named(self, "editOn"), off = named(self, "editOff"), text = named(self, "modeText");
          lib(self, *library)->setEditButton(self, self, on, off, text);
          log->lines.push_back("setEditButton returned on " + title);
        });
    // The labels start in view mode: editOn hidden and the text "View Mode". The flags can leave
    // out any of the three, for forms that lack a label.
    if (ms.editOn) page.add(ObjectClass::Text, "editOn", Rect{1400, 100, 800, 400}).set("visible", host::Value(false));
    if (ms.editOff) page.add(ObjectClass::Text, "editOff", Rect{2300, 100, 800, 400});
    if (ms.modeText) page.add(ObjectClass::Text, "modeText", Rect{3200, 100, 2000, 400}).set("value", host::Value("View Mode"));
    if (ms.bound) {
      host::Object& frame = page.add(ObjectClass::TableFrame, "DEALS", Rect{100, 600, 8000, 1700});
      frame.bind(NotesTable);
      host::Object& record = frame.add(ObjectClass::Record, "#RECORD5", Rect{0, 75, 7800, 400});
      record.add(ObjectClass::Field, "Deal_Index", Rect{100, 0, 2500, 350}).bind(NotesTable, "Deal Index");
      record.add(ObjectClass::Field, "Dealname_F", Rect{2700, 0, 4000, 350}).bind(NotesTable, "Dealname");
      addMemoField(page, "NOTES", "Notes", 2500, log, library);
      addMemoField(page, "REMARKS", "Remarks", 3000, log, library);
      addMemoField(page, "PICTURE", "Picture", 3500, log, library);
      addMemoField(page, "LOGO", "Logo", 4000, log, library);
      // Dealname is a plain text column, so the same memo actions can also be sent to a field that
      // is not a memo.
      addMemoField(page, "DEALNAME", "Dealname", 4500, log, library);
      spec.dataModel.tables = {NotesTable};
    }
    return spec;
  });
}

// A failed opening is recorded with the session's error but does not stop the test, and the form
// is returned in either case.
host::Form EditModeFixture::open(const std::string& aliasPath) {
  host::Form form;
  EXPECT_TRUE(form.open(user->session, aliasPath)) << user->session.pendingError().text;
  return form;
}

void EditModeFixture::press(const host::Form& form) { form.object("EDIT_BUTTON").action(PressEdit); }

// A form with editOn hidden, editOff visible and the starting text gives "off on View Mode". It
// reads all three labels, so it is meant for forms that have them.
std::string EditModeFixture::mode(const host::Form& form) {
  auto shown = [&](const char* name) { return form.object(name).get("visible").toLogical() ? "on" : "off"; };
  return std::string(shown("editOn")) + " " + shown("editOff") + " " + form.object("modeText").get("value").toString();
}

void EditModeFixture::addNote(const std::string& key, const std::string& name, const std::string& notes) {
  // The values follow the table's column order; Remarks, Picture and Logo are left blank.
  host::Status st = user->session.store().insert(
      NotesTable, {host::Value(key), host::Value(name), host::Value(notes), host::Value(), host::Value(), host::Value()});
  EXPECT_TRUE(st.ok()) << st.error.text;
}

// Reads the store and not the form. A missing row gives an empty string too, but it also records a
// failure, which tells it apart from a row with empty notes.
std::string EditModeFixture::storedNotes(const std::string& key) {
  host::Row row;
  bool found = false;
  host::Status st = user->session.store().get(NotesTable, {host::Value(key)}, row, found);
  EXPECT_TRUE(st.ok() && found) << st.error.text;
  return found ? row[2].toString() : std::string();
}

}  // namespace edittest
