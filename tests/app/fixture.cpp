/*
 * Builds two small forms in code and gives a test its host, session and script-driven desktop. The
 * constructor points the aliases and the database at one temporary directory, registers the forms,
 * fills in the sample data and then attaches the desktop to the session. Scripts go through
 * runLines, which refills the input stream, runs the desktop and parses what it printed; the
 * fixture and ScriptUser share it, each with streams and a session of its own. The screen and
 * object helpers read the session as it stands when they are called.
 */
#include "tests/app/fixture.h"

#include "app/forms/sampledb.h"
#include "app/frontend/formview.h"
#include "app/frontend/frontend.h"
#include "tabswitch/layout.h"
#include "utils/utils.h"

namespace apptest {

namespace {

using host::Object;
using host::ObjectClass;

// pressed: a button handler that runs `f` on Enter or Space.
host::Handler pressed(std::function<void(host::UIObject&)> f) {
  // Other keys return before disableDefault, so their default handling, such as Tab moving on,
  // stays in place.
  return [f = std::move(f)](host::UIObject& self, host::Event& e) {
    if (e.vChar() != "VK_SPACE" && e.vChar() != "VK_RETURN") return;
    e.disableDefault();
    f(self);
  };
}

host::FormSpec peopleForm(host::Session&) {
  // Rects are x, y, width and height relative to the container, at 122 units a column and 240 a
  // row. City, for example, starts at 122 + 122 + 2196 = 2440 units, which is column 20 of the
  // page.
  auto form = std::make_shared<Object>(ObjectClass::Form, "#FORM1", host::Rect{0, 0, 7320, 2400});
  Object& page = form->add(ObjectClass::Page, "#PAGE2", {0, 0, 7320, 2400}).set("color", host::LightGray);
  page.add(ObjectClass::Text, "#TEXT3", {244, 0, 1220, 240}).set("text", "People");
  Object& box = page.add(ObjectClass::Box, "#BOX4", {122, 240, 3904, 1920});
  Object& frame = box.add(ObjectClass::TableFrame, "PEOPLE", {122, 240, 3660, 1440}).set("color", host::White);
  // A record 480 high in a frame 1440 high gives three records of two rows each; a change here
  // shifts the golden texts and the hit map cells.
  Object& rec = frame.add(ObjectClass::Record, "#RECORD5", {0, 0, 3660, 480}).set("color", host::White);
  rec.add(ObjectClass::Field, "Name", {122, 0, 1830, 480}).set("value", "Ann").set("translucent", true);
  rec.add(ObjectClass::Field, "City", {2196, 0, 1220, 480}).set("value", "Oslo");
  Object& pick = page.add(ObjectClass::Field, "PICK", {4392, 240, 1830, 720})
                     .set("displayType", host::RadioButtonField)
                     .set("value", "One");
  pick.add(ObjectClass::Button, "#BUTTON7", {0, 0, 1830, 240}).set("value", "One")
      .add(ObjectClass::Text, "#TEXT8", {488, 0, 488, 240}).set("text", "One");
  pick.add(ObjectClass::Button, "#BUTTON9", {0, 240, 1830, 240}).set("value", "Two")
      .add(ObjectClass::Text, "#TEXT10", {488, 0, 488, 240}).set("text", "Two");
  page.add(ObjectClass::Button, "ASK", {4392, 1200, 1220, 240}).set("text", "Ask").set("tabStop", true)
      .on(host::EventKind::KeyPhysical, pressed([](host::UIObject& self) {
        std::string a = self.session().msgQuestion("Check", "Really go on?");
        self.session().message("Answered " + a);
      }));
  page.add(ObjectClass::Button, "DIALOG", {4392, 1680, 1464, 240}).set("text", "Dialog").set("tabStop", true)
      .on(host::EventKind::KeyPhysical, pressed([](host::UIObject& self) {
        host::Form d;
        if (!d.open(self.session(), ":WORK:ask")) return self.session().errorShow();
        host::Value v = d.wait();
        d.close();
        self.session().message("Dialog gave " + (v.isAssigned() ? v.toString() : std::string("nothing")));
      }));
  host::FormSpec spec;
  spec.root = form;
  spec.title = "People";
  return spec;
}

host::FormSpec askForm(host::Session&) {
  auto form = std::make_shared<Object>(ObjectClass::Form, "#FORM1", host::Rect{0, 0, 3660, 1440});
  Object& page = form->add(ObjectClass::Page, "#PAGE2", {0, 0, 3660, 1440}).set("color", host::LightGray);
  page.add(ObjectClass::Field, "ANSWER", {244, 240, 2440, 240}).set("value", "");
  page.add(ObjectClass::Button, "DONE", {244, 960, 1220, 240}).set("text", "Done").set("tabStop", true)
      .on(host::EventKind::KeyPhysical, pressed([](host::UIObject& self) {
        host::UIObject answer;
        answer.attach(self, "ANSWER");
        host::Form f;
        // The form is reached from the button inside it; formReturn then hands the text to the
        // wait() in DIALOG's handler, which closes the dialog.
        f.attach(self);
        f.formReturn(answer.get("value"));
      }));
  host::FormSpec spec;
  spec.root = form;
  spec.title = "Ask";
  return spec;
}

}  // namespace

FrontFixture::FrontFixture() {
  host.setAlias("WORK", dir.path());
  host.setAlias("ZEBFORMS", dir.path());
  host.setDatabase(dir.path());
  utils::Utils::registerWith(host);
  tabswitch::registerTabswitch(host);
  host.registerForm(":WORK:people", peopleForm);
  host.registerForm(":WORK:ask", askForm);
  host::Error e;
  // gtest's ASSERT macros return from the function and cannot stand in a constructor, so this
  // records the failure and the test body still runs.
  if (!appforms::ensureSampleDatabase(dir.path(), e)) ADD_FAILURE() << "sample database: " << e.text;
  desktop.attach(session);
}

FrontFixture::~FrontFixture() = default;

host::Form FrontFixture::openForm(const std::string& aliasPath) {
  host::Form f;
  if (!f.open(session, aliasPath)) ADD_FAILURE() << "cannot open " << aliasPath << ": " << session.pendingError().text;
  return f;
}

host::Form FrontFixture::openTabswitch() { return openForm(tabswitch::AliasPath); }

frontend::Screen FrontFixture::screen(int cols, int rows) {
  frontend::Screen s(cols, rows);
  frontend::paintScreen(s, session, desktop.statusLine(), nullptr, nullptr);
  return s;
}

std::vector<nlohmann::json> runLines(frontend::ScriptDesktop& desktop, std::stringstream& in, std::ostringstream& out,
                                     const std::string& script, int& code) {
  // An earlier run may have read to the end and left the stream's eof and fail bits set; str()
  // does not reset them, and the next script would look empty.
  in.clear();
  in.str(script);
  // Without this, dumps of earlier runs would be parsed again. The error stream is not reset here,
  // so its text can add up over several runs.
  out.str("");
  code = desktop.run();
  std::vector<nlohmann::json> dumps;
  std::istringstream lines(out.str());
  std::string line;
  while (std::getline(lines, line)) dumps.push_back(nlohmann::json::parse(line));
  return dumps;
}

// The desktop and session stay the same between calls, so a second script goes on from the focus
// and mode the first one left.
std::vector<nlohmann::json> FrontFixture::run(const std::string& script) {
  return runLines(desktop, in_, out_, script, code_);
}

ScriptUser::ScriptUser(host::Host& host) : session(host, desktop) { desktop.attach(session); }

void ScriptUser::openForm(const std::string& aliasPath) {
  host::Form f;
  if (!f.open(session, aliasPath)) ADD_FAILURE() << "cannot open " << aliasPath << ": " << session.pendingError().text;
}

std::vector<nlohmann::json> ScriptUser::run(const std::string& script) { return runLines(desktop, in, out, script, code); }

host::Object* FrontFixture::object(const std::string& name, int row) {
  const host::Object* root = frontend::activeRoot(session);
  return root ? frontend::findObject(*root, name, row) : nullptr;
}

std::string rows(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace apptest
