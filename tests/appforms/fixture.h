// The application's forms on the sample database, driven through the host:
// a user presses buttons, and the dialogs that open take the keys queued for
// their modal wait.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/designs.h"
#include "app/forms/sampledb.h"
#include "host/data/table.h"
#include "tests/support/library_fixture.h"

namespace apptest {

class AppForms : public ::testing::Test {
 protected:
  AppForms();
  ~AppForms() override;

  // openForm: opens the form at `aliasPath` for `u` (the first user by default).
  host::Form openForm(const std::string& aliasPath, libtest::User* u = nullptr);
  host::Form openDeals() { return openForm(appforms::DealsFormPath); }
  // press: the user presses the button `name` of `form`.
  void press(const host::Form& form, const std::string& name);
  // then: what the user does in the dialog that the next press opens; each
  // step is one input of its modal wait.
  void then(std::function<void(host::Session&)> step);
  void thenType(const std::string& text);
  void thenKey(const std::string& vchar);
  // toDeal: the deals form stands on the deal `key`.
  void toDeal(const host::Form& deals, const std::string& key);
  // value: the value of `form`'s object `name` (a frame field: its current row).
  std::string value(const host::Form& form, const std::string& name);
  // mode: "editOn editOff modeText" of a form, as "on"/"off" and the text.
  std::string mode(const host::Form& form);

  // Store helpers (read straight from the database).
  bool stored(const std::string& table, const host::Key& key, host::Row* row = nullptr);
  int count(const std::string& table);
  double counter();
  std::string storedNotes(const std::string& dealKey);
  std::vector<std::string> boxes() { return user->boxes(); }
  libtest::User& second();

  // The sample deals used by the tests.
  const appforms::SampleDeal& dealNamed(const std::string& name);

  libtest::TempDir dir;
  host::Host host;
  std::unique_ptr<libtest::User> user;
  std::unique_ptr<libtest::User> user2;
};

}  // namespace apptest
