// The dialogs that the library opens and exchanges parameter sets with: the
// add dialog (a title for a new record), the investor lookup (an investor to
// link) and the role lookup (a new investor's name and role).
//
// Every dialog follows the same protocol: `getParms` receives the sending
// set; the user accepts or cancels (buttons, Enter, Escape), which ends the
// caller's wait and leaves the dialog open; `returnParms` writes the reply
// ("Action" and, on acceptance, "Title" and for the lookups "Selection")
// into the caller's set; the library then closes the dialog. A wait that
// ends with no reply leaves "Action" out, which the library reads as not
// accepted.
#include <memory>

#include "app/forms/designs.h"

namespace appforms {

namespace {

using host::DynArray;
using host::Object;
using host::ObjectClass;
using host::Rect;
using host::UIObject;
using host::Value;

struct DialogVars {
  DynArray sent;   // the sending set getParms received
  DynArray reply;  // what returnParms hands back
};

using OnPress = std::function<void(UIObject& self)>;

// dialogSpec: a dialog's form and page (in `page`) and its protocol methods.
host::FormSpec dialogSpec(const std::string& title, Rect size, const std::shared_ptr<DialogVars>& vars, Object*& page) {
  host::FormSpec spec;
  spec.title = title;
  spec.root = std::make_shared<Object>(ObjectClass::Form, "#FORM1", size);
  page = &spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, size.w, size.h});
  spec.methods["getParms"] = [vars](UIObject&, DynArray& parms) { vars->sent = parms; };
  spec.methods["returnParms"] = [vars](UIObject&, DynArray& parms) {
    for (const auto& [key, value] : vars->reply.items()) parms.set(key, value);
  };
  spec.vars = vars;
  return spec;
}

// end: the dialog's reply is `reply`; the caller's wait ends.
void end(UIObject& self, DialogVars& vars, DynArray reply) {
  vars.reply = std::move(reply);
  formOf(self).formReturn(Value(vars.reply.items().count("Action") ? vars.reply.at("Action") : std::string()));
}

DynArray accepted(const std::string& title, const std::string* selection = nullptr) {
  DynArray r;
  r.set("Action", "Accept");
  r.set("Title", title);
  if (selection) r.set("Selection", *selection);
  return r;
}

DynArray cancelled() {
  DynArray r;
  r.set("Action", "Cancel");
  return r;
}

// okCancel: the two buttons and the keys of a dialog.
void okCancel(host::FormSpec& spec, Object& page, int y, const OnPress& accept, const OnPress& cancel) {
  button(page, "OK_BUTTON", Rect{page.rect.w / 2 - 1700, y, 1400, 400}, "OK", accept);
  button(page, "CANCEL_BUTTON", Rect{page.rect.w / 2 + 300, y, 1400, 400}, "Cancel", cancel);
  onKeys(*spec.root, accept, cancel);
}

std::string valueOf(const UIObject& self, const std::string& name) { return named(self, name).get("value").toString(); }

}  // namespace

host::FormSpec addDialog(host::Session&) {
  auto vars = std::make_shared<DialogVars>();
  Object* page = nullptr;
  host::FormSpec spec = dialogSpec("Add", Rect{0, 0, 6600, 2400}, vars, page);
  text(*page, "PROMPT", Rect{300, 200, 6000, 300}, "Title of the new record (one word or more):");
  field(*page, "TITLE_FIELD", Rect{300, 600, 6000, 400});
  okCancel(spec, *page, 1400,
           [vars](UIObject& self) { end(self, *vars, accepted(valueOf(self, "TITLE_FIELD"))); },
           [vars](UIObject& self) { end(self, *vars, cancelled()); });
  return spec;
}

host::FormSpec investorLookup(host::Session&) {
  auto vars = std::make_shared<DialogVars>();
  Object* page = nullptr;
  host::FormSpec spec = dialogSpec("Pick Investor", Rect{0, 0, 8400, 4800}, vars, page);
  text(*page, "PROMPT", Rect{300, 150, 7800, 300}, "Pick the investor to link to the deal:");
  // Typing finds the investor whose index (or name, in that column) begins so.
  Object& frame = page->add(ObjectClass::TableFrame, "INVESTORS", Rect{300, 500, 7800, 3300})
                      .bind("INVESTOR.DB")
                      .set("findAsYouType", true)
                      .on(host::EventKind::Action, [](UIObject& self, host::Event& e) {
                        confirmDelete(self, e, InvestorDelete);
                        if (!e.defaultDisabled) host::passEvent(self, e);
                      });
  Object& record = frame.add(ObjectClass::Record, "#RECORD3", Rect{0, 75, 7600, 400});
  field(record, "Investor_Index", Rect{100, 0, 2600, 350}, "INVESTOR.DB", "Investor Index").set("readOnly", true);
  field(record, "Investor", Rect{2800, 0, 4700, 350}, "INVESTOR.DB", "Investor").set("readOnly", true);
  spec.dataModel.tables = {"INVESTOR.DB"};
  okCancel(
      spec, *page, 4000,
      [vars](UIObject& self) {
        const std::string key = valueOf(self, "Investor_Index");
        const std::string name = valueOf(self, "Investor");
        end(self, *vars, key.empty() ? cancelled() : accepted(key, &name));
      },
      [vars](UIObject& self) { end(self, *vars, cancelled()); });
  return spec;
}

host::FormSpec roleLookup(host::Session&) {
  auto vars = std::make_shared<DialogVars>();
  Object* page = nullptr;
  host::FormSpec spec = dialogSpec("New Investor", Rect{0, 0, 6600, 3600}, vars, page);
  text(*page, "NAME_PROMPT", Rect{300, 200, 6000, 300}, "Name of the new investor:");
  field(*page, "NAME_FIELD", Rect{300, 550, 6000, 400});
  text(*page, "ROLE_PROMPT", Rect{300, 1100, 1500, 300}, "Role:");
  Object& role = page->add(ObjectClass::Field, "ROLE", Rect{1900, 1100, 2400, 1250})
                     .set("displayType", host::RadioButtonField)
                     .set("tabStop", true)
                     .set("value", "Lead");
  int y = 50;
  int n = 0;
  for (const char* value : {"Lead", "Co-investor", "Advisor"}) {
    ++n;
    Object& b = role.add(ObjectClass::Button, "#ROLE" + std::to_string(n), Rect{60, y, 2200, 360}).set("value", value);
    text(b, "#ROLETEXT" + std::to_string(n), Rect{250, 50, 1800, 240}, value);
    y += 390;
  }
  okCancel(
      spec, *page, 2700,
      [vars](UIObject& self) {
        const std::string name = valueOf(self, "NAME_FIELD");
        end(self, *vars, accepted(valueOf(self, "ROLE"), &name));
      },
      [vars](UIObject& self) { end(self, *vars, cancelled()); });
  return spec;
}

}  // namespace appforms
