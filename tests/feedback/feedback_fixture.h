// Test support for the visual feedback and table-frame methods of the utils
// library: a user with the library open on a tiny SQLite database in a
// temporary directory, two small forms built here, and a log that records,
// in order, every property write through a handle ("NAME.prop=value"), a
// "delay" entry where screen updates became delayed, the events the test
// chooses to watch ("arrive(#RECORD8-2)") and notes of the test's own
// handlers.
//
// The fields form (":WORK:FIELDS"), no tables:
//   L_<TYPE>  a labelled field of each field type (ALPHA, NUMBER, MEMO,
//             FMTMEMO, GRAPHIC, OLEOBJ): label #LABEL_L_<TYPE> (font Navy),
//             edit region #EDIT_L_<TYPE> (font Maroon, colour Yellow)
//   U_<TYPE>  an unlabelled field of each type (font Maroon, colour Yellow)
//   L_OTHER, U_OTHER  the same with other colours (fonts Olive/Teal,
//             colour Lime), to tell whose colours a slot holds
//   L_RO, U_RO        read-only ALPHA fields
//   RADIO, CHECK      a radio-button field and a check-box field
//   L_BROKEN  a labelled field without parts
//   BOX, NOTE a box and a text, objects that are not fields
//
// The pair form (":WORK:PAIR"), a master/detail pair of table frames:
//   MASTER  on MASTER.DB, 4 rows: record #RECORD5 with fields Code, Title
//   DETAIL  on DETAIL.DB (linked by "Code"), 7 rows: record #RECORD8 with
//           fields Item, Note and a button HOT
//   OUTSIDE an unbound field outside both frames
//   MASTER.DB  "Code" A10 (key), "Title" A20: M1..M6
//   DETAIL.DB  "Code" A10, "Item" A10 (both key), "Note" A20:
//              M1: 3 items, M2: 1 item, M3: none, M4: 9 items
//   ANSWER.DB  "Id" A10 (key): the answer table, 3 records
//   EMPTY.DB   "Id" A10 (key): no records
//
// The walk form (":WORK:WALK"), boxes whose children a walk goes through:
//   SHELF   three table frames: A on MASTER.DB, B on EMPTY.DB (its only
//           row blank), C on ANSWER.DB
//   TWINS   unbound fields F1, F2 and a second F1
//   BROKEN  unbound fields G1, "G.2" (a name that no path reaches), G3
//
// Everything is removed when the fixture ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/ui/desktop.h"
#include "host/ui/event.h"
#include "host/ui/form.h"
#include "host/ui/library.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "host/data/table.h"
#include "tests/support/library_fixture.h"
#include "utils/utils.h"

namespace feedbacktest {

inline constexpr const char* FieldsForm = ":WORK:FIELDS";
inline constexpr const char* PairForm = ":WORK:PAIR";
inline constexpr const char* WalkForm = ":WORK:WALK";
inline constexpr const char* MasterTable = "MASTER.DB";
inline constexpr const char* DetailTable = "DETAIL.DB";
inline constexpr const char* AnswerTable = "ANSWER.DB";
inline constexpr const char* EmptyTable = "EMPTY.DB";

// The field types a field can report.
inline const std::vector<std::string> kFieldTypes = {"ALPHA", "NUMBER", "MEMO", "FMTMEMO", "GRAPHIC", "OLEOBJ"};

using Log = std::vector<std::string>;

class FeedbackTest : public ::testing::Test {
 protected:
  // With `faults` the tables are reached through the fault-injecting store
  // (tests/support/faulty_store.h), which must outlive the fixture.
  explicit FeedbackTest(const testsupport::Faults* faults = nullptr);
  ~FeedbackTest() override;

  // open: opens a form of the fixture; fails the test when it does not.
  host::Form open(const std::string& aliasPath);
  // obj: the object named `path` in `form` (inside a table frame: in its
  // current row); fails the test when there is none.
  host::UIObject obj(const host::Form& form, const std::string& path);

  // call: runs `body` as the handler of an event on `self`, through the
  // host's dispatch seam (so a host error ends it with an error box), with
  // screen updates not delayed when it starts. Returns what the log
  // recorded meanwhile.
  Log call(host::UIObject self, const std::function<void(host::UIObject& self)>& body);

  // watchEvents: from now on the log records these events, on every object
  // ("arrive(#RECORD8-2)").
  void watchEvents(std::set<host::EventKind> kinds) { watched_ = std::move(kinds); }
  // failWrite: from now on a write of `prop` on the object named `name`
  // fails after it is logged: with a warning (counted as a failure only
  // under warning trapping inside a try) or with an error that ends the
  // operation.
  void failWrite(const std::string& name, const std::string& prop, int code, bool warning = false) {
    fault_ = Fault{name, prop, code, warning};
  }
  // note: a test's handler adds its own entry to the log.
  void note(const std::string& entry) {
    noteDelay();
    log_.push_back(entry);
  }

  // boxes: every box shown so far, in order, as "Kind:title|text"; clears
  // the desktop's record when `clear`.
  std::vector<std::string> boxes(bool clear = true);

  // actionEvent: an action event with this id aimed at `target`.
  static host::Event actionEvent(int id, const host::UIObject& target);

  // Store helpers.
  int countRecords(const std::string& table);
  // currentRecord: the name of the record that holds the field at
  // `fieldPath` ("MASTER.Code": the field in the frame's current row).
  std::string currentRecord(const host::Form& form, const std::string& fieldPath);
  // value: the value of the field at `fieldPath`, as text.
  std::string value(const host::Form& form, const std::string& fieldPath);

  host::LibraryCall<utils::Utils> lib() { return library_.get<utils::Utils>(); }

  libtest::TempDir dir;
  host::Host host;
  host::RecordingDesktop desktop;
  host::Session session{host, desktop};

 private:
  void noteDelay();
  host::Library library_;
  Log log_;
  bool delaySeen_ = false;
  std::set<host::EventKind> watched_;
  struct Fault {
    std::string name, prop;
    int code = 0;
    bool warning = false;
  };
  std::optional<Fault> fault_;
};

}  // namespace feedbacktest
