/*
 * Gives each form test a host of its own with the sample database, the registered libraries and
 * one signed-on user, and drives the forms as a user would. Input for a dialog is queued with the
 * then functions before press() opens it. Results are read in two ways: from the form's objects,
 * or straight from the store, which shows what was really saved.
 */
#include "tests/appforms/fixture.h"

#include "app/forms/forms.h"
#include "host/winapi/winapi.h"
#include "tabswitch/layout.h"
#include "utils/utils.h"

namespace apptest {

// The order matters: aliases and libraries come before the database, and the user comes last, when
// the host is ready. EXPECT is used because ASSERT returns, which a constructor does not allow.
AppForms::AppForms() {
  winapi::testing::reset();
  host.setAlias("WORK", dir.path());
  host.setAlias("ZEBFORMS", dir.path());
  utils::Utils::registerWith(host);
  tabswitch::registerTabswitch(host);
  appforms::registerAppForms(host);
  host::Error error;
  EXPECT_TRUE(appforms::ensureSampleDatabase(dir.path(), error)) << error.text;
  user = std::make_unique<libtest::User>(host);
}

// Resets again so that nothing left in the winapi layer reaches the next test.
AppForms::~AppForms() { winapi::testing::reset(); }

// A null user means the first one.
host::Form AppForms::openForm(const std::string& aliasPath, libtest::User* u) {
  libtest::User& who = u ? *u : *user;
  host::Form form;
  EXPECT_TRUE(form.open(who.session, aliasPath)) << who.session.pendingError().text;
  return form;
}

void AppForms::press(const host::Form& form, const std::string& name) { form.object(name).action(appforms::Press); }

void AppForms::then(std::function<void(host::Session&)> step) { user->desktop.queueInput(std::move(step)); }
void AppForms::thenType(const std::string& text) {
  // The text is captured by value, as the step runs after this call has returned.
  then([text](host::Session& s) { s.type(text); });
}
void AppForms::thenKey(const std::string& vchar) {
  then([vchar](host::Session& s) { s.key(vchar); });
}

// Moves the form by key through a cursor, then checks that the form really shows that deal.
void AppForms::toDeal(const host::Form& deals, const std::string& key) {
  host::UIObject frame = deals.object("DEALS");
  host::TCursor tc;
  ASSERT_TRUE(tc.attach(frame));
  ASSERT_TRUE(tc.qlocate(host::Value(key))) << key;
  ASSERT_TRUE(frame.resync(tc));
  ASSERT_EQ(value(deals, "Deal_Index"), key);
}

std::string AppForms::value(const host::Form& form, const std::string& name) {
  return form.object(name).get("value").toString();
}

std::string AppForms::mode(const host::Form& form) {
  auto shown = [&](const char* n) { return form.object(n).get("visible").toLogical() ? "on" : "off"; };
  return std::string(shown("editOn")) + " " + shown("editOff") + " " + value(form, "modeText");
}

// Returns whether the key was found; a store error fails the test separately. The row is
// overwritten even when nothing is found.
bool AppForms::stored(const std::string& table, const host::Key& key, host::Row* row) {
  host::Row r;
  bool found = false;
  host::Status st = user->session.store().get(table, key, r, found);
  EXPECT_TRUE(st.ok()) << st.error.text;
  if (row) *row = r;
  return found;
}

int AppForms::count(const std::string& table) {
  std::vector<host::Row> rows;
  // The limit of 100000 rows also caps the count.
  host::Status st = user->session.store().scan(table, {}, {}, false, host::Direction::Forward, 100000, rows);
  EXPECT_TRUE(st.ok()) << st.error.text;
  return static_cast<int>(rows.size());
}

double AppForms::counter() {
  std::vector<host::Row> rows;
  host::Status st = user->session.store().scan(appforms::NextIdTable, {}, {}, false, host::Direction::Forward, 1, rows);
  EXPECT_TRUE(st.ok() && rows.size() == 1) << st.error.text;
  // Gives -1 if the table is empty, after the failure is recorded, so rows[0] is never read from
  // an empty list.
  return rows.empty() ? -1 : rows[0][1].toNumber();
}

std::string AppForms::storedNotes(const std::string& dealKey) {
  host::Row row;
  EXPECT_TRUE(stored(appforms::DealsTable, {host::Value(dealKey)}, &row)) << dealKey;
  // A missing deal leaves a short row, which gives an empty string instead of a read past the end.
  return row.size() > 6 ? row[6].toString() : std::string();
}

libtest::User& AppForms::second() {
  // Made on first use and then kept, on the same host, so both users meet each other's locks.
  if (!user2) user2 = std::make_unique<libtest::User>(host);
  return *user2;
}

const appforms::SampleDeal& AppForms::dealNamed(const std::string& name) {
  for (const auto& d : appforms::sampleDeals())
    if (d.name == name) return d;
  // Records the failure but still returns a valid reference, so the sample list must not be empty.
  ADD_FAILURE() << "no sample deal " << name;
  return appforms::sampleDeals().front();
}

}  // namespace apptest
