// The UI side of table frames: live records, rows and the current row.
//
// When a form opens, the design record of each table frame is cloned once
// per visible row: rows = (frame height - record y) / record height, at
// least one. Row 1 keeps the design name (`#RECORD8`); row k >= 2 is named
// `#RECORD8-k`. Fields keep their names in every row. The frame's children
// at run time are the live records in row order. Row indexes in code are
// 0-based; `Object::row` holds them.
//
// A frame bound to a table of the form's data model shows one record per
// row from a top record (`DataModel::window`), blank rows after the last
// record; its current row shows the data model's current record of the
// table. While the data model inserts into the table, the new record stands
// in the row after the last record. A frame bound to no table has every row
// non-blank, with values held in the objects.
//
// Design note: a record move.
//   planRecord*() compute a RecordChange (the row and record current after
//   the move, the new top record, whether a new record is inserted) without
//   changing anything; the focus move (host/ui/focus.h) checks the move with
//   canDepart/canArrive, posts the record left (post()), and applies the
//   change (apply()) at the moment the focus changes. A frame without the
//   focus applies a change at once (apply()).
//
// Reading the rows: a frame reads its window of rows from the data model
// only when it must (refill()): when the form refreshes, after a change of
// the data (a write, post, insert, delete or cancel), when its link range
// changed or when a move scrolls it. A move to another record among the
// rows of an unchanged range over unchanged data only changes the current
// row (follow()). The records of the one-to-one lookups shown in the rows
// are read with the rows, in one statement where the data model can
// (DataModel::windowWith), and at most once per refill.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/datamodel.h"
#include "host/ui/object.h"

namespace host {

class FormInstance;

struct RecordChange {
  int row = 0;          // the row current after the move
  Key key;              // the record it shows (bound frames)
  Key top;              // the record of the first row after the move
  bool insert = false;  // the row gets a new blank record
  bool refresh = false; // the data changed already: the rows are only read again
};

class TableFrame {
 public:
  TableFrame(FormInstance& form, Object& frame);

  FormInstance& form;
  Object& object;                  // the TableFrame object
  std::shared_ptr<Object> design;  // the design record (not in the tree)
  std::vector<Object*> rows;       // live records, row order
  int current = 0;                 // the current row

  // bound: the frame shows a table of the form's data model.
  bool bound() const;
  int rowCount() const { return static_cast<int>(rows.size()); }
  // rowOf: the row of the live record holding `o`; -1 when o is outside.
  int rowOf(const Object* o) const;
  Object* record(int row) const;
  Object* currentRecord() const { return record(current); }
  // blank: the row shows no record (always false when unbound).
  bool blank(int row) const;
  // inserting: the current row holds a new record not yet stored.
  bool inserting() const;
  // records: the number of non-blank rows.
  int records() const;
  // currentKey: the key of the record in the current row (empty when blank
  // and while a new record is inserted: it has no stored key yet). Valid
  // until the frame's rows or current row change.
  const Key& currentKey() const;

  // lockOf: another user's lock on the record shown in `row`, as the store
  // tells it (Store::lockHolder). Asked once per row and kept until the
  // frame refills or recheckLocks() drops it; not locked for blank rows, a
  // new record, unbound frames, and where the store cannot tell.
  const RecordLock& lockOf(int row) const;
  // moreBefore / moreAfter: the frame's range holds records before its
  // first row / after its last row, that the frame does not show (asked of
  // the data model once per refill; false for unbound frames and while a
  // new record is inserted).
  bool moreBefore() const;
  bool moreAfter() const;
  // position: the current record's place in the frame's range (from 1) and
  // how many records the range holds, as the store counts them
  // (Store::count: asked once per refill and current record). A new record
  // being inserted counts after the last. Unbound frames: the current row
  // among the rows. False when the frame shows no record.
  bool position(int64_t& index, int64_t& count) const;
  // recheckLocks: what each refresh does (Session::refreshRecords), with the
  // store's lock stamp read first (Store::lockStamp): when it moved since the
  // kept locks were asked, every row is asked again at the next lockOf;
  // when it did not, only the rows kept as locked are (their holder may
  // have died, which moves no stamp), and the others stay as kept (nobody
  // took a lock since).
  void recheckLocks(uint64_t lockStamp);

  // clone: makes the live records from the design record (form opening).
  void clone();
  // refill: reads the rows from the data model again (one window read when
  // the current record is among the rows from the top record) and forgets
  // the lookup records read.
  void refill();
  // follow: after the data model's current records moved over unchanged
  // data: a frame whose range is the same and whose current record is among
  // its rows only moves its current row; any other frame refills.
  void follow();

  // Field values of a row (bound fields read the data model).
  Value value(const Object& field) const;
  // setValue: writes a bound field of the current row through the data
  // model (inserting first into a blank row). False with the pending error.
  bool setValue(const Object& field, const Value& v);

  // Record moves: nullopt when there is nowhere to go.
  std::optional<RecordChange> planRow(int row) const;  // another visible row
  std::optional<RecordChange> planStep(int delta, bool allowInsert) const;
  std::optional<RecordChange> planFirst() const;
  std::optional<RecordChange> planLast() const;
  std::optional<RecordChange> planKey(const Key& key) const;
  std::optional<RecordChange> planInsert() const;

  // pending: the current record, or a record of another table shown in
  // the frame, holds a change or is new: what post() would store or drop.
  bool pending() const;
  // post: stores the current record when it was changed (an untouched new
  // record is dropped). False with the pending error.
  bool post();
  // cancel: drops the changes of the current record and of the records of
  // other tables shown in it (a new record is dropped); what was posted
  // stays. The rows are read again at the next refill.
  void cancel();
  // apply: makes the change current. False with the pending error.
  bool apply(const RecordChange& change);

  // sameIn: the object in row `row` that stands where `o` stands in its
  // row (the same field, or the record itself); null when none.
  Object* sameIn(const Object* o, int row) const;

 private:
  DataModel* dm() const;
  const std::string& table() const { return object.boundTable; }
  // fieldIndex: the place of a bound field's field in its table's records
  // (-1 when the table has no such field), found once per field.
  int fieldIndex(const Object& field) const;
  mutable std::vector<std::pair<const Object*, int>> fieldIndexes_;
  Key topForBottom(const Key& key) const;  // the top that shows `key` in the last row
  // lookup: the record of the one-to-one table `table` that `base` links
  // to, read once per refill (blank when the read failed). Valid until
  // the next lookup or refill. `row`: the row `base` is shown in, where
  // the refill kept its lookups (looked at first; -1: none).
  const RecordData& lookup(const std::string& table, const RecordData& base, int row = -1) const;
  struct Lookup {
    std::string table;
    Row base;  // the values of the record that links to it
    RecordData record;
  };
  mutable std::vector<Lookup> lookups_;  // read since the last refill
  // readRows: the window of `n` rows from `from`, read with the records of
  // the lookups that the frame's fields show (kept in lookups_).
  std::vector<RecordData> readRows(const Key& from, int n);
  bool lookupsKnown_ = false;
  std::vector<std::string> lookupTables_;  // the lookups of the frame's table that its fields show
  std::vector<std::string> tables_;  // the tables that the frame and its fields show
  // followers: the tables whose records follow this frame's current record
  // (its own among them) and the other frames showing them; found once.
  void findFollowers();
  bool followersKnown_ = false;
  std::vector<std::string> followerTables_;
  std::vector<TableFrame*> followerFrames_;
  std::vector<RecordData> shown_;  // bound: one per row (blank after the end)
  mutable std::vector<std::optional<RecordLock>> locks_;  // lockOf, per row, as asked
  // The lock stamp read before the kept locks were asked (unset while none
  // is kept: lockOf reads it before it asks).
  mutable std::optional<uint64_t> locksAt_;
  mutable std::optional<bool> moreBefore_, moreAfter_;    // as asked since the refill
  struct Position {
    Key key;  // of the record it was counted for
    int64_t index = 0, count = 0;
  };
  mutable std::optional<Position> position_;  // as counted since the refill
  Key top_;
  std::vector<Value> range_;  // the link values the rows were read under
  bool filled_ = false;
  int insertRow_ = -1;          // the row of the new record while inserting
  bool insertTouched_ = false;  // a field of the new record was written
};

}  // namespace host
