// Table cursors.
//
// A `TCursor` is a handle that points at one record of one table of the
// session's database. It is a value type: copying it copies the handle (both
// copies then name the same underlying cursor); `attach` makes an
// independent cursor.
//
// Design note: cursor states.
//   UNASSIGNED --open/attach--> BROWSING
//   BROWSING --edit [edit]--> EDITING
//   EDITING --insertRecord--> INSERTING (a new blank record, not yet stored)
//   EDITING|INSERTING --field write--> DIRTY (changes held in the cursor)
//   DIRTY|INSERTING --postRecord--> EDITING (record written; stays locked)
//   INSERTING --deleteRecord--> EDITING (the unposted record is discarded)
//   EDITING|DIRTY --endEdit--> BROWSING (posts what is dirty, releases the
//                                         locks this cursor took)
// Independently, the current record is LOCKED or not (lockRecord /
// unlockRecord; a post keeps the lock of the record posted).
// Guarantees: a field write outside edit mode fails (err::NotEditing); a
// post of a record locked by another user fails (err::RecordLocked); a post
// with a duplicate key fails (err::KeyViolation) and leaves the changes in
// the cursor; an unlock the engine refuses fails and the hold stays counted.
// Every failure returns false and leaves the session's pending error, also
// on a cursor that is not open (err::NotAttached; a cursor never opened
// leaves it on DataSession::running()); nothing is thrown, except for a
// field name the table does not have, which ends the handler
// (err::FieldNotFound) as any unknown name does.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/store/store.h"
#include "host/core/value.h"

namespace host {

class DataModel;
class DataSession;
class UIObject;
struct CursorState;

class TCursor {
 public:
  TCursor();
  ~TCursor();
  TCursor(const TCursor&);
  TCursor& operator=(const TCursor&);

  // open: a cursor on `table` of the session's database, on its first
  // record. False (err::TableNotFound) when the database has no such table.
  bool open(DataSession& session, std::string_view table);
  // attach: an independent cursor on `other`'s table, at its record; false
  // when `other` is not assigned.
  bool attach(const TCursor& other);
  // attach: a cursor on `table` of data model `dm`, within the table's link
  // range, at its current record (at the first record of the range while
  // the model inserts one).
  bool attach(DataSession& session, DataModel& dm, std::string_view table);
  // attach: a cursor on the table a table frame (or a field in one) shows,
  // within the frame's link range, at the frame's current record. A handle
  // attached to nothing ends the handler (err::NotAttached). Defined by the
  // UI layer (host/ui/resync.cpp), which knows table frames.
  bool attach(const UIObject& tableFrame);
  bool isAssigned() const;
  bool close();

  bool edit();
  bool endEdit();
  bool isEdit() const;
  // isDirty: whether the cursor holds field changes not posted yet.
  bool isDirty() const;
  bool lockRecord();
  bool unlockRecord();
  // increment: adds 1 to the Number field `field` of the current record
  // and stores it in one step of the engine (Store::increment: the
  // record's lock for that step only; a lock this cursor holds is kept);
  // the cursor then stands on the record as stored. Only in edit mode, on
  // a stored record without changes to post. False with the pending error: nothing
  // stored (`wrote` false) when another user holds the record
  // (err::RecordLocked), when the field holds anything but a whole number
  // from 0 to 2^53 - 1 (err::BadValue; the cursor shows the record as
  // read), when the record is gone or the write fails; or stored (`wrote`
  // true) with the unlock failed, the hold then this cursor's, given back
  // when the edit ends.
  bool increment(std::string_view field, bool& wrote);
  bool insertRecord();
  bool postRecord();
  bool deleteRecord();

  // qlocate: the record whose first (two) key fields equal the values.
  bool qlocate(const Value& v1);
  bool qlocate(const Value& v1, const Value& v2);
  // locate: the first record in key order whose `field` equals `value`.
  bool locate(std::string_view field, const Value& value);
  bool isEmpty();
  bool empty();

  bool home();         // first record
  bool end();          // last record
  bool nextRecord();   // false at the last record
  bool priorRecord();  // false at the first record
  bool isBlank() const;  // stands on no record (empty table or range)

  // Field access by a literal name or by a name held in a string. A name
  // the table does not have ends the handler (err::FieldNotFound).
  Value get(std::string_view field) const;
  bool set(std::string_view field, const Value& value);

  std::string tableName() const;
  const TableDef& def() const;
  Key key() const;
  DataSession* session() const;

  std::shared_ptr<CursorState> state() const { return s_; }

 private:
  std::shared_ptr<CursorState> s_;
};

}  // namespace host
