// Test support for the utils library: users (sessions) with the library open
// on a real SQLite database in a temporary directory, the tables that key
// generation, record creation and the cross-reference links work on, a
// scripted dialog form whose reply the test sets, and a small deals form.
//
// The tables (created by `createLibraryTables`):
//   NEXTID.DB    "Counter" A10 (key), "Next ID" N: one record "NEXT"
//   DEALS.DB     "Deal Index" A15 (key), "Dealname" A40
//   DEA-INV.DB   "Deal Index" A15, "Investor Index" A15 (both key),
//                "Investor Type" A20
//   INVESTOR.DB  "Investor Index" A15 (key), "Investor" A40
//
// The deals form (":WORK:DEALFORM"), in edit mode on demand:
//   DEALS      table frame on DEALS.DB: fields Deal_Index, Dealname
//   LIST_TABLE table frame on DEA-INV.DB (linked to DEALS.DB by
//              "Deal Index"): fields Investor_Index, Investor_Type
//   INVESTORS  table frame on INVESTOR.DB (no link): fields
//              Investor_Key, Investor
//
// Everything a fixture makes is removed when it ends: sessions close their
// stores, the temporary directory goes with its files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ui/desktop.h"
#include "host/ui/form.h"
#include "host/ui/library.h"
#include "host/ui/session.h"
#include "host/store/store.h"
#include "host/data/table.h"
#include "tests/support/faulty_store.h"
#include "tests/support/tempdir.h"
#include "utils/utils.h"

namespace libtest {

inline constexpr const char* NextIdTable = "NEXTID.DB";
inline constexpr const char* DealsTable = "DEALS.DB";
inline constexpr const char* LinksTable = "DEA-INV.DB";
inline constexpr const char* InvestorsTable = "INVESTOR.DB";
inline constexpr const char* DealForm = ":WORK:DEALFORM";

// TempDir: a fresh temporary directory, removed with its contents at the end.
using TempDir = testsupport::TempDir;

// createLibraryTables: the four tables above, with the counter record
// holding `counter`. Fails the running test when the store refuses.
void createLibraryTables(host::Store& store, double counter);

// DialogScript: what a scripted dialog form does and what it saw.
// The dialog's `getParms` records the sending set and the window title it
// was opened with, and (when `endsWait`) posts the action that ends the
// caller's modal wait; its `returnParms` writes `reply` into the set it is
// given. The dialog's own `open` handler counts the openings. `whileOpen`,
// when set, runs in `getParms`: what the user (or another form) does while
// the dialog is up.
struct DialogScript {
  host::DynArray reply;
  bool endsWait = true;
  std::function<void()> whileOpen;

  int opened = 0;
  std::vector<host::DynArray> sent;  // each sending set getParms received
  std::vector<std::string> titles;   // the window title at each getParms
  int returned = 0;                  // returnParms calls

  // accept: the reply "Action" "Accept" with the given "Title" (and
  // "Selection" when not empty).
  void accept(const std::string& title, const std::string& selection = "");
};

// registerDialog: a scripted dialog form under `aliasPath`.
void registerDialog(host::Host& host, const std::string& aliasPath, std::shared_ptr<DialogScript> script);

// registerDealForm: the deals form under ":WORK:DEALFORM".
void registerDealForm(host::Host& host);

// shown: a box as a test compares it, "Kind:title|text" ("Stop:Warning|...").
std::string shown(const host::Box& box);

// TestDesktop: a recording desktop that also tells a test of each status
// text as it is shown (`onStatus`), so that a test can act at a chosen
// moment of a running operation (release a lock after the third attempt),
// and keeps the status texts and boxes in the one order they were shown
// (`screen`: "status:TEXT" and shown(box)).
class TestDesktop : public host::RecordingDesktop {
 public:
  std::string showBox(const host::Box& box) override;
  void status(const std::string& text) override;
  std::function<void(const std::string&)> onStatus;
  std::vector<std::string> screen;
};

// User: one user of the database: a recording desktop, a session, the utils
// library open, and a cursor on the counter record.
class User {
 public:
  explicit User(host::Host& host);
  ~User();

  TestDesktop desktop;
  host::Session session;
  host::Library lib;
  host::TCursor nextID;  // on the counter record of NEXTID.DB

  host::LibraryCall<utils::Utils> utils() { return lib.get<utils::Utils>(); }
  // counter: the stored value of "Next ID", read straight from the store.
  double counter();
  // boxes: every box shown so far, in order, as "title|text";
  // shownBoxes: the same with each box's kind, as shown() gives it.
  std::vector<std::string> boxes() const;
  std::vector<std::string> shownBoxes() const;
  // clearLog: forgets the boxes, status texts and pointer shapes shown.
  void clearLog();
};

// LibraryFixture: a host on a temporary ":WORK:" directory, the tables
// (counter at 41), the utils library, the deals form and two scripted
// dialogs (":WORK:ADDDLG" and ":WORK:LOOKUP"); one user, and a second on
// demand. The tables are on `engine` (tests/support/engines.h): "sqlite"
// keeps them in the directory, "postgres" in a scratch schema of their own
// on the DEALS_TEST_PG database, dropped at the end. With `faults` the
// users reach them through the fault-injecting store
// (tests/support/faulty_store.h), which must outlive the fixture: a
// fixture that owns one holds it in a base class before this one.
class LibraryFixture : public ::testing::Test {
 protected:
  explicit LibraryFixture(const std::string& engine = "sqlite", const testsupport::Faults* faults = nullptr);
  ~LibraryFixture() override;

  // second: another user of the same database.
  User& second();

  // openDealForm: opens the deals form for `u` in edit mode.
  host::Form openDealForm(User& u);
  // field: the object `name` of `form` (a field in a frame: the one in
  // the frame's current record).
  host::UIObject field(const host::Form& form, const std::string& name);
  // newRecord: `form`'s frame `frame` stands on a new record being
  // inserted (the Insert key), the focus on its field `fieldName`; returns
  // that field.
  host::UIObject newRecord(host::Form& form, const std::string& frame, const std::string& fieldName);
  // moveToRecord: the focus on field `fieldName` of `frame`, the frame on
  // the record with key `key`.
  host::UIObject moveToRecord(host::Form& form, const std::string& frame, const std::string& fieldName,
                              const host::Key& key);

  // configure: initLib for a master add of DEALS.DB ("Deal Index") or a
  // detail add of INVESTOR.DB ("Investor Index") with its link record in
  // DEA-INV.DB ("Investor Index"), through the user's counter cursor.
  void configureMasterAdd(User& u, host::UIObject& self);
  void configureDetailAdd(User& u, host::UIObject& self);

  // Store helpers (the first user's store).
  void addDeal(const std::string& key, const std::string& name);
  void addLink(const std::string& deal, const std::string& investor, const std::string& type = "");
  bool hasLink(const std::string& deal, const std::string& investor);
  int countRecords(const std::string& table);

  TempDir dir;
  std::shared_ptr<void> scratch;  // the PostgreSQL schema, while it lives
  host::Host host;
  std::shared_ptr<DialogScript> addDialog = std::make_shared<DialogScript>();
  std::shared_ptr<DialogScript> lookupDialog = std::make_shared<DialogScript>();
  std::unique_ptr<User> user;
  std::unique_ptr<User> user2;
};

// HoldsFaults: a first base for a fixture whose LibraryFixture base reaches
// the tables through the fault-injecting store, so that the store's faults
// are made before the fixture's users and go after them:
//   class F : public HoldsFaults, public LibraryFixture {
//     F() : LibraryFixture("sqlite", &faults) {}
//   };
struct HoldsFaults {
  testsupport::Faults faults;
};

// drawInChild: the body of a drawing process. Opens its own host and
// session on the database in `dir`, draws `count` numbers through
// getNextID and writes each to `fd` as a line of decimal digits (0 for a
// refused draw); returns the number of "Warning" boxes shown. Call it only
// in a process that holds no database connection of its own (a child made
// by fork before anything opened the database).
int drawInChild(const std::string& dir, int count, int fd);

}  // namespace libtest
