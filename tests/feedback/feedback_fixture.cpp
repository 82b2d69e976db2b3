/*
 * Builds the forms, tables and event log that the feedback tests run on. The constructor sets the
 * alias and the optional database, registers the library and the forms, fills the tables, opens
 * the library and lastly hangs two spies on the session. Property writes and watched events reach
 * log_ through these spies, and call empties the log, dispatches one event at an object and
 * returns what was logged meanwhile. The spies, note and call share delaySeen_, so one call logs
 * "delay" at most once, ahead of the first entry made after the delay began.
 */
#include "tests/feedback/feedback_fixture.h"

#include <string>
#include <tuple>
#include <utility>

#include "host/data/datamodel.h"
#include "host/store/store.h"
#include "tests/support/schema.h"

namespace feedbacktest {

namespace {

using host::ObjectClass;
using host::Rect;
using host::Value;

using testsupport::alpha;
using testsupport::mustSucceed;

// A labelled field: its label, then its edit region, in saved order.
host::Object& addLabeled(host::Object& page, const std::string& name, const std::string& fieldType, int y,
                         const std::string& labelFont, const std::string& editFont, const std::string& editColour) {
  // The parts are placed relative to the field: the label takes the left 1000 of the 3000 units
  // and the edit region the other 2000.
  host::Object& field = page.add(ObjectClass::Field, name, Rect{100, y, 3000, 300});
  field.set("displayType", host::LabeledField).set("fieldType", fieldType);
  field.add(ObjectClass::Label, "#LABEL_" + name, Rect{0, 0, 1000, 300}).set("font.color", labelFont);
  field.add(ObjectClass::EditRegion, "#EDIT_" + name, Rect{1000, 0, 2000, 300})
      .set("font.color", editFont)
      .set("color", editColour);
  return field;
}

host::Object& addUnlabeled(host::Object& page, const std::string& name, const std::string& fieldType, int y,
                           const std::string& font, const std::string& colour) {
  host::Object& field = page.add(ObjectClass::Field, name, Rect{4000, y, 2000, 300});
  field.set("displayType", host::UnlabeledField).set("fieldType", fieldType);
  // With no parts to carry them, the colours sit on the field itself, so writes on such a field
  // are logged under its own name.
  field.set("font.color", font).set("color", colour);
  return field;
}

host::FormSpec fieldsForm(host::Session&) {
  host::FormSpec spec;
  spec.title = "Fields";
  spec.root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 9000, 9000});
  host::Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 9000, 9000});
  int y = 100;
  // Each type takes one row of 400, labelled on the left and unlabelled on the right. The six
  // types use y = 100 to 2100, so the OTHER pair lands at 2500; a longer type list pushes down
  // everything below it.
  for (const std::string& type : kFieldTypes) {
    addLabeled(page, "L_" + type, type, y, "Navy", "Maroon", "Yellow");
    addUnlabeled(page, "U_" + type, type, y, "Maroon", "Yellow");
    y += 400;
  }
  addLabeled(page, "L_OTHER", "ALPHA", y, "Olive", "Teal", "Lime");
  addUnlabeled(page, "U_OTHER", "ALPHA", y, "Teal", "Lime");
  y += 400;
  // readOnly goes on the field that addLabeled returns, not on its label or edit region.
  addLabeled(page, "L_RO", "ALPHA", y, "Navy", "Maroon", "Yellow").set("readOnly", true);
  addUnlabeled(page, "U_RO", "ALPHA", y, "Maroon", "Yellow").set("readOnly", true);
  y += 400;
  host::Object& radio = page.add(ObjectClass::Field, "RADIO", Rect{100, y, 2000, 600});
  radio.set("displayType", host::RadioButtonField).set("font.color", "Maroon").set("color", "Yellow");
  radio.add(ObjectClass::Button, "#BUTTON1", Rect{0, 0, 1000, 300}).set("value", "One");
  radio.add(ObjectClass::Button, "#BUTTON2", Rect{0, 300, 1000, 300}).set("value", "Two");
  host::Object& check = page.add(ObjectClass::Field, "CHECK", Rect{4000, y, 2000, 300});
  check.set("displayType", host::CheckBoxField).set("font.color", "Maroon").set("color", "Yellow");
  // The radio field is 600 high, so a step of 400 would put the next row on top of it: it runs
  // from 3300 to 3900 and the next row starts at 4000.
  y += 700;
  // The display type promises a label and an edit region, but none are added, so code that looks
  // for them finds no child.
  page.add(ObjectClass::Field, "L_BROKEN", Rect{100, y, 2000, 300})
      .set("displayType", host::LabeledField)
      .set("fieldType", "ALPHA");
  y += 400;
  page.add(ObjectClass::Box, "BOX", Rect{100, y, 2000, 300}).set("color", "Yellow").set("font.color", "Maroon");
  page.add(ObjectClass::Text, "NOTE", Rect{4000, y, 2000, 300}).set("color", "Yellow").set("font.color", "Maroon");
  return spec;
}

host::FormSpec pairForm(host::Session&) {
  host::FormSpec spec;
  spec.title = "Pair";
  spec.root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 14000, 9000});
  host::Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 14000, 9000});

  // The height is 75 above the records plus one record height of 400 per row, 1675 for four rows
  // here and 2875 for the seven of DETAIL. Changing it changes which "#RECORD5-n" names exist.
  host::Object& master = page.add(ObjectClass::TableFrame, "MASTER", Rect{100, 100, 5000, 75 + 4 * 400});
  master.bind(MasterTable);
  host::Object& masterRecord = master.add(ObjectClass::Record, "#RECORD5", Rect{0, 75, 4800, 400});
  masterRecord.add(ObjectClass::Field, "Code", Rect{100, 0, 1500, 350}).bind(MasterTable, "Code");
  masterRecord.add(ObjectClass::Field, "Title", Rect{1700, 0, 3000, 350}).bind(MasterTable, "Title");

  host::Object& detail = page.add(ObjectClass::TableFrame, "DETAIL", Rect{6000, 100, 7000, 75 + 7 * 400});
  detail.bind(DetailTable);
  host::Object& detailRecord = detail.add(ObjectClass::Record, "#RECORD8", Rect{0, 75, 6800, 400});
  detailRecord.add(ObjectClass::Field, "Item", Rect{100, 0, 1500, 350}).bind(DetailTable, "Item");
  detailRecord.add(ObjectClass::Field, "Note", Rect{1700, 0, 3000, 350}).bind(DetailTable, "Note");
  detailRecord.add(ObjectClass::Button, "HOT", Rect{4800, 0, 1000, 350}).set("tabStop", false);

  page.add(ObjectClass::Field, "OUTSIDE", Rect{100, 3500, 2000, 350});

  spec.dataModel.tables = {MasterTable, DetailTable};
  // The link makes the detail rows depend on the current master row, so a test has to choose the
  // master record before it clicks a detail row.
  spec.dataModel.links = {host::Link{MasterTable, {"Code"}, DetailTable, {"Code"}, true}};
  return spec;
}

host::FormSpec walkForm(host::Session&) {
  host::FormSpec spec;
  spec.title = "Walk";
  spec.root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 14000, 9000});
  host::Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 14000, 9000});

  host::Object& shelf = page.add(ObjectClass::Box, "SHELF", Rect{100, 100, 13000, 1000});
  int x = 100, n = 11;
  // The element type is deduced from the first entry, which spells out std::tuple; the plain
  // braces after it must fit that type, three C strings each.
  for (const auto& [name, table, field] : {std::tuple{"A", MasterTable, "Code"}, {"B", EmptyTable, "Id"},
                                           {"C", AnswerTable, "Id"}}) {
    // The height leaves room for a single record, so each frame shows one row.
    host::Object& frame = shelf.add(ObjectClass::TableFrame, name, Rect{x, 100, 3000, 75 + 400});
    frame.bind(table);
    frame.add(ObjectClass::Record, "#RECORD" + std::to_string(n++), Rect{0, 75, 2800, 400})
        .add(ObjectClass::Field, std::string(name) + "_" + field, Rect{100, 0, 2000, 350})
        .bind(table, field);
    x += 3500;
  }
  host::Object& twins = page.add(ObjectClass::Box, "TWINS", Rect{100, 1500, 9000, 500});
  host::Object& broken = page.add(ObjectClass::Box, "BROKEN", Rect{100, 2500, 9000, 500});
  x = 100;
  for (int i = 0; i < 3; ++i) {
    // For i = 0, 1, 2 this gives F1, F2, F1, so two children of one box share a name, and the next
    // line gives G1, G.2, G3.
    twins.add(ObjectClass::Field, i == 1 ? "F2" : "F1", Rect{x, 100, 2000, 300});
    broken.add(ObjectClass::Field, i == 1 ? "G.2" : "G" + std::to_string(i + 1), Rect{x, 100, 2000, 300});
    x += 2500;
  }
  spec.dataModel.tables = {MasterTable, EmptyTable, AnswerTable};
  return spec;
}

void createTables(host::Store& store) {
  // The number after the field list tells how many leading fields form the key: 1 here for Code, 2
  // in the detail table for Code and Item.
  mustSucceed(store.create({MasterTable, {alpha("Code", 10), alpha("Title", 20)}, 1, {"Title"}}), MasterTable);
  mustSucceed(store.create({DetailTable, {alpha("Code", 10), alpha("Item", 10), alpha("Note", 20)}, 2, {}}),
              DetailTable);
  mustSucceed(store.create({AnswerTable, {alpha("Id", 10)}, 1, {}}), AnswerTable);
  mustSucceed(store.create({EmptyTable, {alpha("Id", 10)}, 1, {}}), EmptyTable);
  const char* titles[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta"};
  // Code and title advance together, so "Delta" belongs to M4 and "Beta" to M2; the relocate tests
  // rely on these pairs.
  for (int i = 0; i < 6; ++i) {
    mustSucceed(store.insert(MasterTable, {Value("M" + std::to_string(i + 1)), Value(titles[i])}), MasterTable);
  }
  // The item number keeps the two-field key unique within one code. Counts stay below ten because
  // the key is text, where I10 would sort between I1 and I2.
  auto items = [&](const std::string& code, int n) {
    for (int i = 1; i <= n; ++i) {
      mustSucceed(store.insert(DetailTable, {Value(code), Value("I" + std::to_string(i)),
                                             Value(code + " note " + std::to_string(i))}),
                  DetailTable);
    }
  };
  items("M1", 3);
  // One item leaves the other detail rows blank under M2, while the nine of M4 overfill the seven
  // rows of the frame.
  items("M2", 1);
  items("M4", 9);
  for (const char* id : {"A1", "A2", "A3"}) mustSucceed(store.insert(AnswerTable, {Value(id)}), AnswerTable);
}

// Gives the prefix of each entry that boxes returns; a value outside the enumerators yields "?".
const char* boxKind(host::BoxKind k) {
  switch (k) {
    case host::BoxKind::Info: return "Info";
    case host::BoxKind::Stop: return "Stop";
    case host::BoxKind::Question: return "Question";
    case host::BoxKind::Error: return "Error";
  }
  return "?";
}

}  // namespace

FeedbackTest::FeedbackTest(const testsupport::Faults* faults) {
  host.setAlias("WORK", dir.path());
  // This has to come before the first use of session.store() below, or the tables would be created
  // without the fault-injecting store.
  if (faults) host.setDatabase(faults->location(dir.path()));
  utils::Utils::registerWith(host);
  host.registerForm(FieldsForm, fieldsForm);
  host.registerForm(PairForm, pairForm);
  host.registerForm(WalkForm, walkForm);
  // Derived fixtures open their forms in their own constructors, which run after this one, so the
  // tables exist by then.
  createTables(session.store());
  if (!library_.open(session, ":WORK:utils")) ADD_FAILURE() << "the utils library does not open";

  session.propertySpy = [this](const host::Object& o, const std::string& prop, const Value& v) {
    // The delay is checked before the write is logged, so "delay" stands ahead of the first write
    // it covers.
    noteDelay();
    log_.push_back(o.name + "." + prop + "=" + v.toString());
    // The fault is not used up: every later write that matches both names fails too, until
    // failWrite names another.
    if (fault_ && host::sameName(fault_->name, o.name) && host::sameName(fault_->prop, prop)) {
      host::Error e{fault_->code, "The write of " + prop + " failed.", fault_->warning};
      if (e.warning) {
        session.fail(e);
      } else {
        session.raise(e);
      }
    }
  };
  session.eventSpy = [this](const host::Object& o, const host::Event& e) {
    // An unwatched event leaves before the delay check, so it adds neither its own entry nor
    // "delay".
    if (watched_.count(e.kind) == 0) return;
    noteDelay();
    log_.push_back(std::string(host::eventName(e.kind)) + "(" + o.name + ")");
  };
}

FeedbackTest::~FeedbackTest() {
  // The spies hold this, and log_ and watched_ are destroyed before session because they are
  // declared after it. Left in place, a spy called during the teardown of session would touch dead
  // members.
  session.propertySpy = nullptr;
  session.eventSpy = nullptr;
}

host::Form FeedbackTest::open(const std::string& aliasPath) {
  host::Form form;
  EXPECT_TRUE(form.open(session, aliasPath)) << session.pendingError().text;
  // Drops boxes shown while opening, so a test sees those of its own steps.
  boxes();
  return form;
}

host::UIObject FeedbackTest::obj(const host::Form& form, const std::string& path) {
  host::UIObject h;
  // The expectation does not stop the test: after a failure the caller still receives the
  // unattached handle.
  EXPECT_TRUE(h.attach(form.root(), path)) << "no object " << path;
  return h;
}

void FeedbackTest::noteDelay() {
  // Logs the change from undelayed to delayed once; call resets the flag for its next run.
  if (!delaySeen_ && session.screenUpdatesDelayed()) {
    delaySeen_ = true;
    log_.push_back("delay");
  }
}

Log FeedbackTest::call(host::UIObject self, const std::function<void(host::UIObject& self)>& body) {
  log_.clear();
  host::Object* o = self.object();
  if (o == nullptr) {
    ADD_FAILURE() << "call on a handle attached to nothing";
    return {};
  }
  // The body runs as this object's mouseDouble handler, for this one event.
  auto saved = std::move(o->handlers[host::EventKind::MouseDouble]);
  o->on(host::EventKind::MouseDouble, [&](host::UIObject& s, host::Event&) {
    // A delay left on by an earlier call would otherwise be logged as if this body had asked for
    // it.
    session.delayScreenUpdates(false);
    delaySeen_ = false;
    // The destructor runs also when an exception leaves the body, so a delay with no later entry
    // is still recorded. A mark through an unknown field name logs "delay" this way and nothing
    // else.
    struct AtEnd {
      FeedbackTest& t;
      ~AtEnd() { t.noteDelay(); }
    } atEnd{*this};
    body(s);
  });
  host::Event e;
  e.kind = host::EventKind::MouseDouble;
  e.target = o;
  // Actions posted by the body run before this returns, so their entries are part of the returned
  // log.
  session.outer([&] { session.dispatch(*o, e); });
  // The temporary handler refers to locals of this function and must not outlive it; the object's
  // own handler, if it had one, comes back.
  o->handlers[host::EventKind::MouseDouble] = std::move(saved);
  Log out = std::move(log_);
  log_.clear();
  return out;
}

std::vector<std::string> FeedbackTest::boxes(bool clear) {
  std::vector<std::string> out;
  for (const host::Box& b : desktop.boxes) out.push_back(std::string(boxKind(b.kind)) + ":" + b.title + "|" + b.text);
  if (clear) desktop.boxes.clear();
  return out;
}

host::Event FeedbackTest::actionEvent(int id, const host::UIObject& target) {
  host::Event e;
  e.kind = host::EventKind::Action;
  e.actionId = id;
  e.target = target.object();
  return e;
}

int FeedbackTest::countRecords(const std::string& table) {
  std::vector<host::Row> rows;
  mustSucceed(session.store().scan(table, {}, {}, true, host::Direction::Forward, 1000, rows), table);
  return static_cast<int>(rows.size());
}

std::string FeedbackTest::currentRecord(const host::Form& form, const std::string& fieldPath) {
  // The container of a field in a table frame is its record, so with the second master row current
  // "MASTER.Code" gives "#RECORD5-2".
  return obj(form, fieldPath).container().name();
}

std::string FeedbackTest::value(const host::Form& form, const std::string& fieldPath) {
  return obj(form, fieldPath).get("value").toString();
}

}  // namespace feedbacktest
