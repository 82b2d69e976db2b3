// The pieces the application's forms are built from (designs.h).
#include "app/forms/designs.h"

#include "utils/utils.h"

namespace appforms {

using host::Event;
using host::EventKind;
using host::Object;
using host::ObjectClass;
using host::UIObject;

Object& text(Object& container, const std::string& name, host::Rect r, const std::string& value) {
  return container.add(ObjectClass::Text, name, r).set("value", value);
}

// A press can arrive as a Return or Space key or as the `Press` action, and both run `onPress`.
// Any other key or action goes to passEvent.
Object& button(Object& container, const std::string& name, host::Rect r, const std::string& label,
               std::function<void(UIObject& self)> onPress) {
  Object& b = container.add(ObjectClass::Button, name, r).set("text", label).set("tabStop", true);
  b.on(EventKind::KeyPhysical, [onPress](UIObject& self, Event& e) {
    if (e.vChar() != host::vk::Return && e.vChar() != host::vk::Space) return host::passEvent(self, e);
    e.disableDefault();
    onPress(self);
  });
  b.on(EventKind::Action, [onPress](UIObject& self, Event& e) {
    if (e.id() != Press) return host::passEvent(self, e);
    onPress(self);
  });
  return b;
}

// With an empty `table` the field stays unbound and `tableField` is ignored.
Object& field(Object& container, const std::string& name, host::Rect r, const std::string& table,
              const std::string& tableField) {
  Object& f = container.add(ObjectClass::Field, name, r).set("tabStop", true);
  if (!table.empty()) f.bind(table, tableField);
  return f;
}

// Opens the library on the first call and reuses the handle afterwards. The notepad's Open
// handlers share one handle, so whichever runs first opens it for the others.
host::LibraryCall<utils::Utils> library(const UIObject& self, host::Library& handle) {
  if (!handle.isAssigned()) handle.open(self.session(), ":WORK:utils");
  return handle.get<utils::Utils>();
}

UIObject named(const UIObject& self, const std::string& name) {
  UIObject ui;
  // A failed attach is raised with the name looked for, so a wrong name is reported at the lookup.
  if (!ui.attach(self, name))
    self.session().raise(host::Error{host::err::ObjectNotFound, "The object \"" + name + "\" could not be found."});
  return ui;
}

host::Form formOf(const UIObject& self) {
  host::Form f;
  f.attach(self);
  return f;
}

// Both callbacks are captured by value, so the handler can outlive this call. Keys other than
// Return and Escape keep their default action.
void onKeys(Object& root, std::function<void(UIObject& self)> accept, std::function<void(UIObject& self)> cancel) {
  root.on(EventKind::KeyPhysical, [accept, cancel](UIObject& self, Event& e) {
    if (e.vChar() == host::vk::Return) {
      e.disableDefault();
      accept(self);
    } else if (e.vChar() == host::vk::Escape) {
      e.disableDefault();
      cancel(self);
    }
  });
}

}  // namespace appforms
