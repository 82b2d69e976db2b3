/*
 * Sets up the world of a form test and gives tests verbs and readings over it. The constructor
 * copies the sample database into a fresh directory, points the WORK alias there, registers the
 * library and the form with the host, and starts a session whose spy writes to a log. Input goes
 * through that session, while readings go through the form's live objects, by name or by row. A
 * test must call openForm before it uses any of these.
 */
#include "tests/tabswitch/fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>

#include "app/forms/sampledb.h"
#include "tests/support/tempdir.h"
#include "host/data/datamodel.h"
#include "utils/utils.h"

namespace tstest {

namespace fs = std::filesystem;

std::string makeTempDir(const std::string& prefix) { return testsupport::makeTempDir(prefix); }

void removeDir(const std::string& dir) { testsupport::removeTempDir(dir); }

namespace {

// The sample database, made once per program and removed at its end.
struct SampleMaster {
  std::string dir = makeTempDir("tabswitch-sample");
  SampleMaster() {
    host::Error error;
    if (!appforms::ensureSampleDatabase(dir, error)) {
      ADD_FAILURE() << "sample database: " << error.text;
    }
  }
  ~SampleMaster() { removeDir(dir); }
};

// Built at the first call. A failed build is reported in the test that asked first, and the master
// still counts as built, so later tests copy whatever its directory holds.
const SampleMaster& sampleMaster() {
  static SampleMaster master;
  return master;
}

}  // namespace

void copySampleDatabase(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(sampleMaster().dir)) {
    fs::copy(entry.path(), fs::path(dir) / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

TabswitchTest::TabswitchTest() : dir(makeTempDir("tabswitch")) {
  copySampleDatabase(dir);
  host.setAlias("WORK", dir);
  utils::Utils::registerWith(host);
  tabswitch::registerTabswitch(host);
  session = std::make_unique<host::Session>(host, desktop);
  // The spy holds its own share of the log instead of the fixture pointer. clearEvents empties the
  // same vector in place, so spy and fixture keep seeing one log.
  auto log = log_;
  // Only the handlers the form runs: events that reach an object without
  // a handler for them are not logged.
  session->eventSpy = [log](const host::Object& o, const host::Event& e) {
    if (o.handlers.count(e.kind) != 0) log->push_back(std::string(host::eventName(e.kind)) + "(" + o.name + ")");
  };
}

TabswitchTest::~TabswitchTest() {
  // The form was opened on the session, and the session works on tables in the directory, so each
  // goes before what it stands on.
  form.close();
  session.reset();
  removeDir(dir);
}

void TabswitchTest::openForm() {
  // A fatal assertion leaves only this function; a test that calls it directly runs on with no
  // open form.
  ASSERT_TRUE(form.open(*session, tabswitch::AliasPath)) << session->pendingError().text;
}

void TabswitchTest::press(const std::string& key, bool ctrl, bool shift) { session->key(key, ctrl, shift); }
void TabswitchTest::pick(const std::string& v) { session->pick(object("RADBUT"), v); }
void TabswitchTest::click(host::Object& target) { session->click(target); }
void TabswitchTest::doubleClick(host::Object& target) { session->doubleClick(target); }
void TabswitchTest::focusDealname(int row) { click(dealname(row)); }
void TabswitchTest::focusDetail(const std::string& field, int row) { click(detailField(row, field)); }

void TabswitchTest::moveMasterTo(const std::string& deal) {
  // VK_DOWN moves the frame that has the focus, so the cursor must be on Dealname first. No click
  // is made, or logged, when it already is.
  if (focused().find("Dealname") == std::string::npos) focusDealname(masterCurrentRow());
  // Only moves down, so a deal above the current one is not found. From Acme, Cedar takes two
  // presses; the limit of 40 ends a hopeless search and leaves the failure to the assertion.
  for (int i = 0; i < 40 && currentDeal() != deal; ++i) press("VK_DOWN");
  ASSERT_EQ(currentDeal(), deal);
}

host::Object& TabswitchTest::object(const std::string& name) {
  host::UIObject ui = form.object(name);
  host::Object* o = ui.object();
  if (o == nullptr) throw std::runtime_error("the form has no object " + name);
  return *o;
}

host::Object& TabswitchTest::masterRecord(int row) {
  // Row 1 is child 0. Row 0 wraps to a huge index, which at() answers with an exception.
  return *object("DEALS").children.at(static_cast<size_t>(row - 1));
}

host::Object& TabswitchTest::detailRecord(int row) {
  return *object("LIST_TABLE").children.at(static_cast<size_t>(row - 1));
}

host::Object& TabswitchTest::detailField(int row, const std::string& field) {
  // Looks inside the given row's record, whereas object() would find the current row's field.
  host::Object* f = detailRecord(row).child(field);
  if (f == nullptr) throw std::runtime_error("detail row without " + field);
  return *f;
}

host::Object& TabswitchTest::dealname(int row) {
  host::Object* f = masterRecord(row).child("Dealname");
  if (f == nullptr) throw std::runtime_error("master row without Dealname");
  return *f;
}

int TabswitchTest::detailRows() { return static_cast<int>(object("LIST_TABLE").children.size()); }

int TabswitchTest::detailCurrentRow() {
  host::UIObject frame = form.object("LIST_TABLE");
  // The frame answers with the current row's Investor, whose container is the current record; its
  // row counts from 0.
  return frame.child("Investor").container().object()->row + 1;
}

int TabswitchTest::masterCurrentRow() {
  host::UIObject frame = form.object("DEALS");
  return frame.child("Dealname").container().object()->row + 1;
}

host::Value TabswitchTest::prop(host::Object& o, const std::string& name) {
  return host::UIObject(*session, o.shared_from_this()).get(name);
}

bool TabswitchTest::blank(host::Object& record) {
  return host::UIObject(*session, record.shared_from_this()).blankRecord();
}

std::string TabswitchTest::currentDeal() {
  host::DataModel* dm = host::dataModelOf(form.root());
  if (dm == nullptr) return "";
  host::RecordData r = dm->current("DEALS.DB");
  return r.blank() ? "" : r.key.at(0).toString();
}

std::string TabswitchTest::focused() {
  host::Object* f = session->focus();
  if (f == nullptr) return "";
  if (f->container && f->container->cls == host::ObjectClass::Record) return f->container->name + "." + f->name;
  return f->name;
}

std::vector<std::string> TabswitchTest::detailTabStops() {
  std::vector<std::string> out;
  for (int row = 1; row <= detailRows(); ++row) {
    std::string s;
    if (tabStop(detailField(row, "Investor_Index"))) s += "I";
    if (tabStop(detailField(row, "Investor"))) s += "N";
    if (s.empty()) s = "-";
    if (blank(detailRecord(row))) {
      // Lower case keeps the stop visible on a blank row: with four investors, picking Name gives
      // N four times, then i three times. A "-" stays as it is.
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out.push_back(s);
  }
  return out;
}

namespace {
char colorLetter(const std::string& c) { return c == host::Gray ? 'G' : c == host::White ? 'W' : '?'; }
}  // namespace

std::string TabswitchTest::detailColors() {
  std::string out;
  for (int row = 1; row <= detailRows(); ++row) out += colorLetter(color(detailRecord(row)));
  return out;
}

std::string TabswitchTest::masterColors() {
  std::string out;
  for (auto& r : object("DEALS").children) out += colorLetter(color(*r));
  return out;
}

std::vector<std::string> TabswitchTest::eventsFrom(const std::string& first) const {
  // The first match wins, so clear the log before the step under test. An event that never ran
  // gives an empty list.
  auto it = std::find(log_->begin(), log_->end(), first);
  return std::vector<std::string>(it, log_->end());
}

int TabswitchTest::count(const std::string& event) const {
  return static_cast<int>(std::count(log_->begin(), log_->end(), event));
}

}  // namespace tstest
