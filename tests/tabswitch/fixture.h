// Test fixture for the tab-stop form: a host on a temporary ":WORK:"
// directory holding the sample database (real SQLite), the real utils
// library and the form; one user (a recording desktop and a session) with
// verbs to open the form, press keys, pick a radio button and click, and an
// event spy that logs every handler the form runs as "arrive(#RECORD8-2)".
//
// The sample database is built once per test program and copied into each
// test's directory; every directory is removed when its owner ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "tabswitch/layout.h"

namespace tstest {

// Sample deals in key order (the master table frame's order), with the
// number of their investors.
inline constexpr const char* Acme = "ACME00HOL000042";        // 4 investors, the first deal
inline constexpr const char* Bayside = "BAYSIDMAR000043";     // 9
inline constexpr const char* Cedar = "CEDAR0RID000044";       // 2
inline constexpr const char* Delta = "DELTA0FRE000045";       // none
inline constexpr const char* Evergreen = "EVERGRSOL000046";   // 12

class TabswitchTest : public ::testing::Test {
 protected:
  TabswitchTest();
  ~TabswitchTest() override;

  // openForm: opens the tab-stop form (the spy logs its opening too).
  // Fails the test when the form does not open.
  void openForm();

  // User input (each is one whole outer event, posted actions included).
  void press(const std::string& key, bool ctrl = false, bool shift = false);
  void pick(const std::string& value);
  void click(host::Object& target);
  void doubleClick(host::Object& target);
  // focusDealname / focusDetail: a user click on Dealname of master row
  // `row` / on `field` of detail row `row` (rows from 1).
  void focusDealname(int row = 1);
  void focusDetail(const std::string& field, int row);
  // moveMasterTo: user moves (Down from Dealname) until the master table
  // frame stands on the deal with key `deal`.
  void moveMasterTo(const std::string& deal);

  // Objects of the open form.
  host::Object& object(const std::string& name);  // first by that name (a field: the current row's)
  host::Object& masterRecord(int row);            // live record of DEALS, rows from 1
  host::Object& detailRecord(int row);            // live record of LIST_TABLE, rows from 1
  host::Object& detailField(int row, const std::string& field);
  host::Object& dealname(int row);
  int detailRows();
  int detailCurrentRow();  // from 1
  int masterCurrentRow();  // from 1

  // Reading the form.
  host::Value prop(host::Object& o, const std::string& name);
  std::string color(host::Object& o) { return prop(o, "color").toString(); }
  bool tabStop(host::Object& o) { return prop(o, "tabStop").toLogical(); }
  bool blank(host::Object& record);
  std::string value(host::Object& o) { return prop(o, "value").toString(); }
  std::string radbut() { return value(object("RADBUT")); }
  std::string currentDeal();
  // focused: the focus as "RADBUT", "#RECORD5.Dealname", "#RECORD8-3.Investor" or "#RECORD8-2".
  std::string focused();
  // detailTabStops: for each live detail record, "I" when Investor_Index
  // has the tab stop, "N" when Investor has it, "IN" both, "-" neither;
  // blank rows in lower case.
  std::vector<std::string> detailTabStops();
  // detailColors: the color of each live detail record, "W" or "G".
  std::string detailColors();
  std::string masterColors();

  // The spy and the desktop.
  std::vector<std::string> events() const { return *log_; }
  void clearEvents() { log_->clear(); }
  // since: the events logged from the first entry equal to `first` on.
  std::vector<std::string> eventsFrom(const std::string& first) const;
  std::vector<host::Box> boxes() const { return desktop.boxes; }
  void clearBoxes() { desktop.boxes.clear(); }
  int count(const std::string& event) const;

  std::string dir;
  host::Host host;
  host::RecordingDesktop desktop;
  std::unique_ptr<host::Session> session;
  host::Form form;

 private:
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
};

// makeTempDir / removeDir: a fresh directory under the system's temporary
// directory, and its removal with everything in it.
std::string makeTempDir(const std::string& prefix);
void removeDir(const std::string& dir);

// copySampleDatabase: the sample database, built once per program, copied
// into `dir`.
void copySampleDatabase(const std::string& dir);

}  // namespace tstest
