// The memo notepad (":ZEBFORMS:DEALMEMO"): edits the memo of a deal in its
// field `fdMemo` while the library waits for it.
//
// When it opens it shows where the memo comes from (setMemoSource,
// setMemoDeal) and takes the text to edit from the field the library
// recorded, on the form that reads "Editing Notepad..." while the notepad is
// open. OK ends the wait with "OK" and leaves the notepad open, so
// that the library copies `fdMemo` into the field and closes it; Cancel (or
// Escape, once nothing typed is left to undo: the first Escape undoes the
// typing) ends the wait with "Cancel" and closes the notepad. The text is
// edited in place as any memo field (Enter starts a new line at the cursor).
// Leaving the program while the notepad is open accepts it (DesktopClose),
// so that its text goes into the deal's notes and is posted.
#include <memory>

#include "app/forms/designs.h"
#include "host/ui/inspect.h"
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

// The caller's title while the notepad is open.
constexpr const char* CallerTitle = "Editing Notepad...";

void accept(UIObject& self) { formOf(self).formReturn(Value("OK")); }

void cancel(UIObject& self) {
  host::Form me = formOf(self);
  me.formReturn(Value("Cancel"));
  me.close();
}

}  // namespace

host::FormSpec memoNotepad(host::Session&) {
  auto utilsLib = std::make_shared<host::Library>();
  host::FormSpec spec;
  spec.title = NotepadTitle;
  spec.root = std::make_shared<Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 9600, 6600});
  Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 9600, 6600});

  text(page, "SOURCE", Rect{300, 150, 9000, 300}, "").on(EventKind::Open, [utilsLib](UIObject& self, Event&) {
    self.set("value", Value(library(self, *utilsLib)->setMemoSource(self)));
  });
  text(page, "DEAL", Rect{300, 500, 9000, 300}, "").on(EventKind::Open, [utilsLib](UIObject& self, Event&) {
    self.set("value", Value("Deal: " + library(self, *utilsLib)->setMemoDeal(self)));
  });

  field(page, "fdMemo", Rect{300, 900, 9000, 4800})
      .set("fieldType", "FMTMEMO")
      .on(EventKind::Open,
          [utilsLib](UIObject& self, Event&) {
            // The text of the memo being edited: the recorded field of the
            // form that is waiting for the notepad.
            const utils::State& st = library(self, *utilsLib)->state;
            host::Form caller;
            if (!st.currField.isAssigned() || !caller.attach(self.session(), CallerTitle)) return;
            UIObject source;
            if (source.attach(caller.root(), st.currField.value())) self.set("value", source.get("value"));
          });

  button(page, "OK_BUTTON", Rect{2600, 5900, 1800, 400}, "OK", accept);
  button(page, "CANCEL_BUTTON", Rect{5200, 5900, 1800, 400}, "Cancel", cancel);
  spec.root->on(EventKind::KeyPhysical, [](UIObject& self, Event& e) {
    if (e.vChar() != host::vk::Escape) return;
    // Esc first undoes what was typed into the text (the host's own Esc);
    // an Esc with nothing left to undo cancels the notepad.
    host::inspect::EditedField edited = host::inspect::editedField(*self.object());
    if (edited.field && edited.changed) return;
    e.disableDefault();
    cancel(self);
  });
  // Leaving the program with the notepad open keeps its text, as a field
  // being typed in is posted on leaving.
  spec.root->on(EventKind::Action, [](UIObject& self, Event& e) {
    if (e.id() == host::act::DesktopClose) accept(self);
  });
  spec.vars = utilsLib;
  return spec;
}

}  // namespace appforms
