// Table cursors: the state machine of host/data/table.h over the session's Store.
//
// What a cursor holds: the table's definition, an optional range (the link
// range of the table frame it was attached to), the record it stands on
// (`stored`: that record's key as stored; `row`: its values with the
// changes not yet posted), its mode, and the locks it took.
//
// Transitions and the functions that make them:
//   UNASSIGNED -> BROWSING            open, attach
//   BROWSING -> EDITING                edit
//   EDITING -> DIRTY                   set (first change of a stored record:
//                                      takes its lock and reads it afresh,
//                                      so that no change is made on a stale
//                                      copy)
//   EDITING -> INSERTING               insertRecord (range fields filled in)
//   DIRTY|INSERTING -> EDITING         postRecord (the record stays locked)
//   INSERTING -> EDITING               deleteRecord (discarded; the cursor
//                                      goes back where it was)
//   EDITING|DIRTY|INSERTING -> BROWSING endEdit (posts a changed record,
//                                      drops an untouched new one, releases
//                                      every lock the cursor took)
//   any -> UNASSIGNED                  close (as endEdit first)
// Every move (home, end, nextRecord, priorRecord, qlocate, locate) posts a
// changed record first and stays put when that fails. A record that another
// user deleted (or re-keyed) under the cursor is noticed when the cursor
// reads it afresh: the operation fails with err::NoRecord and the cursor
// stands on the record that now follows in key order.
//
// Guarantees: the cursor's state is complete before a failure is reported,
// since inside a try block DataSession::fail does not return.
#include "host/data/table.h"

#include <algorithm>

#include "host/data/datamodel.h"
#include "host/data/datasession.h"
#include "host/store/schema.h"

namespace host {

struct CursorState {
  DataSession* session = nullptr;
  Store* store = nullptr;
  TableDef def;
  Match range;
  bool editing = false;
  bool inserting = false;
  bool dirty = false;
  bool onRecord = false;  // stands on a stored record
  Key stored;             // that record's key
  Row row;                // the record with its unposted changes
  Key returnKey;          // where an insert started
  std::vector<Key> locks; // one entry per hold this cursor took

  CursorState() = default;
  CursorState(const CursorState&) = delete;
  CursorState& operator=(const CursorState&) = delete;
  ~CursorState() { releaseLocks(); }

  // swap: exchanges two cursors whole (open and attach build the new one
  // apart, then swap it in, so that a failure leaves the old one as it was).
  void swap(CursorState& o) {
    std::swap(session, o.session);
    std::swap(store, o.store);
    std::swap(def, o.def);
    std::swap(range, o.range);
    std::swap(editing, o.editing);
    std::swap(inserting, o.inserting);
    std::swap(dirty, o.dirty);
    std::swap(onRecord, o.onRecord);
    std::swap(stored, o.stored);
    std::swap(row, o.row);
    std::swap(returnKey, o.returnKey);
    std::swap(locks, o.locks);
  }

  bool assigned() const { return store != nullptr; }
  bool blank() const { return !onRecord && !inserting; }

  // Errors: left pending on the cursor's session (which may throw inside a
  // try); a cursor never opened leaves them on the session whose code is
  // running (DataSession::running).
  bool fail(const Error& e) const {
    if (DataSession* s = session ? session : DataSession::running()) s->fail(e);
    return false;
  }
  bool fail(const Status& st) const { return fail(st.error); }

  bool holds(const Key& k) const { return std::find(locks.begin(), locks.end(), k) != locks.end(); }
  Status takeLock(const Key& k) {
    Status st = store->lock(def.name, k);
    if (st.ok()) locks.push_back(k);
    return st;
  }
  // dropLock: releases this cursor's hold on `k`; when the engine refuses,
  // the hold stays counted (ending the edit tries again) and the engine's
  // status is returned.
  Status dropLock(const Key& k) {
    auto it = std::find(locks.begin(), locks.end(), k);
    if (it == locks.end()) return Status::Ok();
    Status st = store->unlock(def.name, k);
    if (st.ok()) locks.erase(it);
    return st;
  }
  void releaseLocks() {
    if (store)
      for (const Key& k : locks) store->unlock(def.name, k);
    locks.clear();
  }

  void standOn(Row r) {
    row = std::move(r);
    stored = keyOf(def, row);
    onRecord = true;
    inserting = dirty = false;
  }
  void standBlank() {
    row.clear();
    stored.clear();
    onRecord = inserting = dirty = false;
  }

  // One row of the range from `from` (see Store::scan); `found` false when
  // there is none.
  Status one(const Key& from, bool inclusive, Direction dir, Row& out, bool& found) {
    std::vector<Row> rows;
    Status st = store->scan(def.name, range, from, inclusive, dir, 1, rows);
    found = st.ok() && !rows.empty();
    if (found) out = std::move(rows.front());
    return st;
  }
  // first: stands on the first (last) record of the range, or blank.
  Status first(Direction dir) {
    Row r;
    bool found = false;
    Status st = one({}, true, dir, r, found);
    if (!st.ok()) return st;
    if (found) standOn(std::move(r));
    else standBlank();
    return st;
  }
  // standAt: on the record of `key` when it is still in the range, else on
  // the record that follows it (or the last one, or blank).
  Status standAt(const Key& key) {
    if (key.empty()) return first(Direction::Forward);
    Row r;
    bool found = false;
    Status st = one(key, true, Direction::Forward, r, found);
    if (st.ok() && !found) st = one(key, false, Direction::Backward, r, found);
    if (!st.ok()) return st;
    if (found) standOn(std::move(r));
    else standBlank();
    return st;
  }
  // refresh: reads the record under the cursor afresh; err::NoRecord (and
  // the cursor on the record that follows) when it is gone.
  Status refresh() {
    Row r;
    bool found = false;
    Status st = store->get(def.name, stored, r, found);
    if (!st.ok()) return st;
    if (found) {
      standOn(std::move(r));
      return st;
    }
    Key gone = stored;
    standAt(gone);
    return {noRecord(def.name)};
  }

  // post: writes a changed or new record; afterwards this cursor holds its
  // lock. On failure nothing changes (the changes stay in the cursor).
  Status post() {
    if (!inserting && !dirty) return Status::Ok();
    Row r;
    Status st = fitRow(def, row, r);
    if (!st.ok()) return st;
    Key key = keyOf(def, r);
    bool took = false;
    if (!holds(key)) {
      st = store->lock(def.name, key);
      if (!st.ok()) return st;
      took = true;
    }
    st = inserting ? store->insert(def.name, r) : store->update(def.name, stored, r);
    if (!st.ok()) {
      if (took) store->unlock(def.name, key);
      return st;
    }
    if (session) session->noteStoreWrite();
    if (took) locks.push_back(key);
    if (!inserting && !(key == stored)) dropLock(stored);
    standOn(std::move(r));
    return st;
  }
  // postAndUnlock: post, then dropLock of the record, as one write that
  // lets the record go (Store::updateAndUnlock: one exchange with a
  // server) when a changed stored record keeps its key. On failure as
  // those two: a refused post keeps the changes and the lock.
  Status postAndUnlock() {
    Row r;
    Status st = dirty && !inserting ? fitRow(def, row, r) : Status::Ok();
    if (!st.ok()) return st;
    if (!dirty || inserting || !(keyOf(def, r) == stored)) {
      st = post();
      return st.ok() ? dropLock(stored) : st;
    }
    bool wrote = false;
    st = store->updateAndUnlock(def.name, stored, r, wrote);
    if (!wrote) return st;
    if (session) session->noteStoreWrite();
    standOn(std::move(r));
    if (st.ok()) locks.erase(std::find(locks.begin(), locks.end(), stored));
    return st;
  }
  // discardInsert: drops the new record; back where the insert started.
  Status discardInsert() {
    inserting = dirty = false;
    return standAt(returnKey);
  }
  // settle: what a move does first: posts a changed record, drops an
  // untouched new one.
  Status settle() {
    if (dirty) return post();
    if (inserting) return discardInsert();
    return Status::Ok();
  }
};

namespace {

const TableDef& noDef() {
  static const TableDef none;
  return none;
}

Error notAssigned() { return {err::NotAttached, "The table cursor is not open on a table"}; }

// Match: the range plus `fields` = `values`.
Match within(const Match& range, const TableDef& def, size_t n, const Value* values) {
  Match m = range;
  for (size_t i = 0; i < n; ++i) {
    m.fields.push_back(def.fields[i].name);
    m.values.push_back(values[i]);
  }
  return m;
}

}  // namespace

TCursor::TCursor() : s_(std::make_shared<CursorState>()) {}
TCursor::~TCursor() = default;
TCursor::TCursor(const TCursor&) = default;
TCursor& TCursor::operator=(const TCursor&) = default;

bool TCursor::open(DataSession& session, std::string_view table) {
  CursorState fresh;
  fresh.session = &session;
  Store& store = session.store();
  Status st = store.describe(std::string(table), fresh.def);
  if (!st.ok()) return fresh.fail(st);
  fresh.store = &store;
  st = fresh.first(Direction::Forward);
  if (!st.ok()) return fresh.fail(st);
  // The old cursor (and its locks) goes with `fresh` at the end of scope;
  // every copy of this handle now names the new one.
  s_->swap(fresh);
  return true;
}

bool TCursor::attach(const TCursor& other) {
  const CursorState& o = *other.s_;
  if (!o.assigned()) return o.fail(notAssigned());
  CursorState fresh;
  fresh.session = o.session;
  fresh.store = o.store;
  fresh.def = o.def;
  fresh.range = o.range;
  Status st = fresh.standAt(o.onRecord ? o.stored : o.returnKey);
  if (!st.ok()) return fresh.fail(st);
  s_->swap(fresh);
  return true;
}

bool TCursor::attach(DataSession& session, DataModel& dm, std::string_view table) {
  CursorState fresh;
  fresh.session = &session;
  Store& store = session.store();
  Status st = store.describe(std::string(table), fresh.def);
  if (!st.ok()) return fresh.fail(st);
  fresh.store = &store;
  fresh.range = dm.matchOf(table);
  RecordData cur = dm.current(table);
  st = dm.isInserting(table) ? fresh.first(Direction::Forward) : fresh.standAt(cur.key);
  if (!st.ok()) return fresh.fail(st);
  s_->swap(fresh);
  return true;
}

bool TCursor::isAssigned() const { return s_->assigned(); }

bool TCursor::close() {
  CursorState& s = *s_;
  if (!s.assigned()) return false;
  if (s.editing && !endEdit()) return false;
  CursorState closed;
  s.swap(closed);
  s.session = closed.session;  // a closed cursor still belongs to its session
  return true;
}

bool TCursor::edit() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  s.editing = true;
  return true;
}

bool TCursor::endEdit() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  if (!s.editing) return true;
  Status st = s.settle();
  if (!st.ok()) return s.fail(st);
  s.releaseLocks();
  s.editing = false;
  return true;
}

bool TCursor::isEdit() const { return s_->editing; }
bool TCursor::isDirty() const { return s_->dirty; }

bool TCursor::lockRecord() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  if (s.inserting) return true;  // not stored yet: its post takes the lock
  if (s.blank()) return s.fail(noRecord(s.def.name));
  if (s.holds(s.stored)) return true;
  Status st = s.takeLock(s.stored);
  if (!st.ok()) return s.fail(st);
  if (s.dirty) return true;
  Key key = s.stored;
  st = s.refresh();
  if (!st.ok()) {
    s.dropLock(key);
    return s.fail(st);
  }
  return true;
}

bool TCursor::increment(std::string_view field, bool& wrote) {
  wrote = false;
  CursorState& s = *s_;
  if (!s.assigned()) endHandler(notAssigned());
  const int f = fieldIndex(s.def, field);
  if (f < 0) s.session->raise(fieldNotFound(s.def.name, field));
  if (!s.editing) return s.fail(Error{err::NotEditing, "The cursor on \"" + s.def.name + "\" is not in edit mode"});
  if (s.blank() || s.inserting) return s.fail(noRecord(s.def.name));
  if (s.dirty)
    return s.fail(Error{err::NotEditing, "The cursor on \"" + s.def.name + "\" has changes not posted; nothing was counted"});
  Row r;
  const Key key = s.stored;
  Status st = s.store->increment(s.def.name, key, static_cast<size_t>(f), r, wrote);
  if (wrote) {
    if (s.session) s.session->noteStoreWrite();
    if (!st.ok()) s.locks.push_back(key);  // the hold the failed unlock kept
  }
  if (!r.empty()) s.standOn(std::move(r));
  if (!st.ok()) return s.fail(st);
  return true;
}

bool TCursor::unlockRecord() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  if (s.blank() || s.inserting || !s.holds(s.stored)) return s.fail(notLocked(s.def.name));
  Status st = s.postAndUnlock();
  if (!st.ok()) return s.fail(st);
  return true;
}

bool TCursor::insertRecord() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  if (!s.editing) return s.fail(Error{err::NotEditing, "The cursor on \"" + s.def.name + "\" is not in edit mode"});
  Status st = s.settle();
  if (!st.ok()) return s.fail(st);
  Row blank(s.def.fields.size());
  for (size_t i = 0; i < s.range.fields.size() && i < s.range.values.size(); ++i) {
    int f = fieldIndex(s.def, s.range.fields[i]);
    if (f >= 0) fitValue(s.def.fields[f], s.range.values[i], blank[f]);
  }
  s.returnKey = s.onRecord ? s.stored : Key{};
  s.row = std::move(blank);
  s.stored.clear();
  s.onRecord = false;
  s.inserting = true;
  s.dirty = false;
  return true;
}

bool TCursor::postRecord() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  if (!s.editing) return s.fail(Error{err::NotEditing, "The cursor on \"" + s.def.name + "\" is not in edit mode"});
  if (s.blank()) return s.fail(noRecord(s.def.name));
  Status st = s.post();
  if (!st.ok()) return s.fail(st);
  return true;
}

bool TCursor::deleteRecord() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  if (!s.editing) return s.fail(Error{err::NotEditing, "The cursor on \"" + s.def.name + "\" is not in edit mode"});
  if (s.inserting) {
    Status st = s.discardInsert();
    return st.ok() ? true : s.fail(st);
  }
  if (s.blank()) return s.fail(noRecord(s.def.name));
  Key key = s.stored;
  Status st = s.store->remove(s.def.name, key);
  if (!st.ok()) {
    if (st.error.code == err::NoRecord) s.standAt(key);
    return s.fail(st);
  }
  if (s.session) s.session->noteStoreWrite();
  s.dropLock(key);
  st = s.standAt(key);
  return st.ok() ? true : s.fail(st);
}

bool TCursor::qlocate(const Value& v1) {
  const Value values[] = {v1};
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  Status st = s.settle();
  if (!st.ok()) return s.fail(st);
  std::vector<Row> rows;
  st = s.store->scan(s.def.name, within(s.range, s.def, 1, values), {}, true, Direction::Forward, 1, rows);
  if (!st.ok()) return s.fail(st);
  if (rows.empty()) return s.fail(Error{err::NotFound, "No record of \"" + s.def.name + "\" has the key \"" + v1.toString() + "\""});
  s.standOn(std::move(rows.front()));
  return true;
}

bool TCursor::qlocate(const Value& v1, const Value& v2) {
  const Value values[] = {v1, v2};
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  if (s.def.keyCount < 2)
    return s.fail(Error{err::BadValue, "The key of \"" + s.def.name + "\" has one field, not two"});
  Status st = s.settle();
  if (!st.ok()) return s.fail(st);
  std::vector<Row> rows;
  st = s.store->scan(s.def.name, within(s.range, s.def, 2, values), {}, true, Direction::Forward, 1, rows);
  if (!st.ok()) return s.fail(st);
  if (rows.empty())
    return s.fail(Error{err::NotFound, "No record of \"" + s.def.name + "\" has the key \"" + v1.toString() + "\", \"" +
                                           v2.toString() + "\""});
  s.standOn(std::move(rows.front()));
  return true;
}

bool TCursor::locate(std::string_view field, const Value& value) {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  int f = fieldIndex(s.def, field);
  if (f < 0) s.session->raise(fieldNotFound(s.def.name, field));
  Status st = s.settle();
  if (!st.ok()) return s.fail(st);
  Row r;
  bool found = false;
  st = s.store->locate(s.def.name, s.range, s.def.fields[f].name, value, r, found);
  if (!st.ok()) return s.fail(st);
  if (!found)
    return s.fail(Error{err::NotFound, "No record of \"" + s.def.name + "\" has \"" + value.toString() + "\" in \"" +
                                           s.def.fields[f].name + "\""});
  s.standOn(std::move(r));
  return true;
}

bool TCursor::isEmpty() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  bool empty = true;
  Status st;
  if (s.range.fields.empty()) {
    st = s.store->isEmpty(s.def.name, empty);
  } else {
    std::vector<Row> rows;
    st = s.store->scan(s.def.name, s.range, {}, true, Direction::Forward, 1, rows);
    empty = rows.empty();
  }
  if (!st.ok()) return s.fail(st);
  return empty;
}

bool TCursor::empty() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  Status st;
  if (s.range.fields.empty()) {
    st = s.store->empty(s.def.name);
  } else {
    // A cursor limited to a link range empties that range only.
    std::vector<Row> rows;
    do {
      st = s.store->scan(s.def.name, s.range, {}, true, Direction::Forward, 100, rows);
      for (size_t i = 0; st.ok() && i < rows.size(); ++i) st = s.store->remove(s.def.name, keyOf(s.def, rows[i]));
    } while (st.ok() && !rows.empty());
  }
  if (s.session) s.session->noteStoreWrite();  // some rows may be gone even on a failure
  if (!st.ok()) return s.fail(st);  // the cursor keeps its record and changes
  s.releaseLocks();
  st = s.first(Direction::Forward);
  return st.ok() ? true : s.fail(st);
}

bool TCursor::home() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  Status st = s.settle();
  if (st.ok()) st = s.first(Direction::Forward);
  return st.ok() ? true : s.fail(st);
}

bool TCursor::end() {
  CursorState& s = *s_;
  if (!s.assigned()) return s.fail(notAssigned());
  Status st = s.settle();
  if (st.ok()) st = s.first(Direction::Backward);
  return st.ok() ? true : s.fail(st);
}

namespace {

bool step(CursorState& s, Direction dir) {
  if (!s.assigned()) return s.fail(notAssigned());
  Status st = s.settle();
  if (!st.ok()) return s.fail(st);
  if (s.blank()) return s.fail(noRecord(s.def.name));
  Row r;
  bool found = false;
  st = s.one(s.stored, false, dir, r, found);
  if (!st.ok()) return s.fail(st);
  if (!found)
    return s.fail(Error{err::NoRecord, std::string("There is no ") + (dir == Direction::Forward ? "next" : "previous") +
                                           " record in \"" + s.def.name + "\""});
  s.standOn(std::move(r));
  return true;
}

}  // namespace

bool TCursor::nextRecord() { return step(*s_, Direction::Forward); }
bool TCursor::priorRecord() { return step(*s_, Direction::Backward); }
bool TCursor::isBlank() const { return s_->blank(); }

Value TCursor::get(std::string_view field) const {
  const CursorState& s = *s_;
  if (!s.assigned()) endHandler(notAssigned());
  int f = fieldIndex(s.def, field);
  if (f < 0) s.session->raise(fieldNotFound(s.def.name, field));
  if (s.blank() || static_cast<size_t>(f) >= s.row.size()) return Value();
  return s.row[f];
}

bool TCursor::set(std::string_view field, const Value& value) {
  CursorState& s = *s_;
  if (!s.assigned()) endHandler(notAssigned());
  int f = fieldIndex(s.def, field);
  if (f < 0) s.session->raise(fieldNotFound(s.def.name, field));
  if (!s.editing) return s.fail(Error{err::NotEditing, "The cursor on \"" + s.def.name + "\" is not in edit mode"});
  if (s.blank()) return s.fail(noRecord(s.def.name));
  Value v;
  Status st = fitValue(s.def.fields[f], value, v);
  if (!st.ok()) return s.fail(st);
  if (!s.inserting && !s.dirty && !s.holds(s.stored)) {
    // The first change of a stored record: lock it, then change it as it
    // is now, not as it was read.
    st = s.takeLock(s.stored);
    if (!st.ok()) return s.fail(st);
    Key key = s.stored;
    st = s.refresh();
    if (!st.ok()) {
      s.dropLock(key);
      return s.fail(st);
    }
  }
  s.row[f] = std::move(v);
  s.dirty = true;
  return true;
}

std::string TCursor::tableName() const { return s_->def.name; }
const TableDef& TCursor::def() const { return s_->assigned() ? s_->def : noDef(); }

Key TCursor::key() const {
  const CursorState& s = *s_;
  if (s.onRecord) return s.stored;
  if (s.inserting) return keyOf(s.def, s.row);
  return {};
}

DataSession* TCursor::session() const { return s_->session; }

}  // namespace host
