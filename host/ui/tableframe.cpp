// Table frames: live records, rows from the data model, record moves.
#include "host/ui/tableframe.h"

#include <algorithm>
#include <functional>

#include "host/data/rows.h"
#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"
#include "host/ui/session.h"

namespace host {

namespace {

// Rows are marked through the whole subtree, and each child's container is set to its parent here;
// the container of the top object is left to the caller. rowOf() climbs by these links.
void setRow(Object& o, int row, FormInstance* f) {
  o.row = row;
  o.form = f;
  for (auto& c : o.children) {
    c->container = &o;
    setRow(*c, row, f);
  }
}

// An object's own table goes in before those of its children, so a bound frame's table comes first
// in the list. Names that sameName() treats as equal are kept once.
void boundTables(const Object& o, std::vector<std::string>& out) {
  if (!o.boundTable.empty() && std::none_of(out.begin(), out.end(), [&](auto& t) { return sameName(t, o.boundTable); }))
    out.push_back(o.boundTable);
  for (auto& c : o.children) boundTables(*c, out);
}

// Blank rows are passed over, so an empty key cannot match one. `at` is written only on a hit;
// callers set it to -1 beforehand.
const RecordData* findKey(const std::vector<RecordData>& rows, const Key& k, int& at) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].blank() && sameValues(rows[i].key, k)) {
      at = static_cast<int>(i);
      return &rows[i];
    }
  return nullptr;
}

// Quiet: holds back the data model's change notices while one of its
// operations runs, so that the frames are brought up to date once, after
// it; `noticed` tells whether a notice came.
class Quiet {
 public:
  // The handler is moved out before the new one is put in. The new one holds a reference to
  // `noticed`, which therefore has to outlive this object.
  Quiet(DataModel& dm, bool& noticed) : dm_(dm), saved_(std::move(dm.changed)) {
    dm_.changed = [&noticed] { noticed = true; };
  }
  // The handler comes back on an exception too. In apply() this runs before the catch block, so a
  // refill there works with the usual notices.
  ~Quiet() { dm_.changed = std::move(saved_); }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  DataModel& dm_;
  std::function<void()> saved_;
};

}  // namespace

TableFrame::TableFrame(FormInstance& f, Object& o) : form(f), object(o) {}

bool TableFrame::bound() const { return !object.boundTable.empty() && form.dataModel != nullptr; }
DataModel* TableFrame::dm() const { return form.dataModel.get(); }

void TableFrame::clone() {
  boundTables(object, tables_);
  auto& kids = object.children;
  auto it = std::find_if(kids.begin(), kids.end(), [](auto& c) { return c->cls == ObjectClass::Record; });
  if (it == kids.end()) return;
  // This shared pointer keeps the design record alive when kids.clear() drops the tree's own, and
  // every row is cloned from it.
  design = *it;
  std::vector<std::shared_ptr<Object>> others;
  for (auto& c : kids)
    if (c != design) others.push_back(c);
  int rh = design->rect.h;
  // A frame 200 high with a record at y 20 and height 50 gives (200 - 20) / 50 = 3 rows, at y 20,
  // 70 and 120; the 30 left over stay unused. A record without height gives one row.
  int n = rh > 0 ? (object.rect.h - design->rect.y) / rh : 1;
  n = std::max(n, 1);
  kids.clear();
  for (int k = 0; k < n; ++k) {
    auto r = cloneTree(*design);
    r->name = k == 0 ? design->name : design->name + "-" + std::to_string(k + 1);
    r->rect.y = design->rect.y + k * rh;
    r->container = &object;
    setRow(*r, k, &form);
    kids.push_back(r);
    // rows holds bare pointers to objects that the frame's children own, so taking a live record
    // out of the children would leave a dangling entry here.
    rows.push_back(r.get());
  }
  // The other children go behind the live records, so the child at index k is the record of row k.
  for (auto& c : others) kids.push_back(c);
}

// Climbs to the direct child of the frame that holds `o`, then looks for it among the live
// records. A direct child that is no record, such as a heading, gives -1 as well.
int TableFrame::rowOf(const Object* o) const {
  for (const Object* p = o; p; p = p->container)
    if (p->container == &object) {
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == p) return static_cast<int>(i);
      return -1;
    }
  return -1;
}

Object* TableFrame::record(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  return rows[static_cast<size_t>(row)];
}

bool TableFrame::inserting() const { return bound() && dm()->isInserting(table()); }

bool TableFrame::blank(int row) const {
  if (!bound()) return false;
  // The row of a new record counts as blank although shown_ has an entry for it, because no stored
  // record stands there. Callers that care about the difference also ask inserting().
  if (row == insertRow_ && inserting()) return true;
  return row < 0 || row >= static_cast<int>(shown_.size()) || shown_[static_cast<size_t>(row)].blank();
}

int TableFrame::records() const {
  if (!bound()) return rowCount();
  int n = 0;
  // The new record is left out, so the count is also the index of the first row after the stored
  // records: with three records in rows 0 to 2 the result is 3, the row planInsert() uses.
  for (int r = 0; r < static_cast<int>(shown_.size()); ++r)
    if (!shown_[static_cast<size_t>(r)].blank() && !(r == insertRow_ && inserting())) ++n;
  return n;
}

const Key& TableFrame::currentKey() const {
  static const Key none;
  if (!bound() || inserting() || current < 0 || current >= static_cast<int>(shown_.size())) return none;
  return shown_[static_cast<size_t>(current)].key;
}

const RecordLock& TableFrame::lockOf(int row) const {
  static const RecordLock none;
  if (!bound() || blank(row) || (row == insertRow_ && inserting())) return none;
  // refill() and recheckLocks() empty the list, so it gets its size at the first ask after them.
  // An unset entry means not asked yet, which differs from asked and not locked.
  if (locks_.size() != shown_.size()) locks_.assign(shown_.size(), std::nullopt);
  auto& kept = locks_[static_cast<size_t>(row)];
  if (!kept) {
    if (!locksAt_) locksAt_ = form.session.store().lockStamp();  // before the ask it vouches for
    RecordLock lock;
    Status st = form.session.store().lockHolder(table(), shown_[static_cast<size_t>(row)].key, lock.locked, lock.holder);
    if (!st.ok()) lock = RecordLock{};  // nothing is known: nothing is shown
    kept = lock;
  }
  return *kept;
}

void TableFrame::recheckLocks(uint64_t lockStamp) {
  // An unset locksAt_ equals no stamp, so a frame that has asked nothing since its refill takes
  // this branch too and simply adopts the stamp.
  if (locksAt_ != lockStamp) {
    locks_.clear();
    locksAt_ = lockStamp;
    return;
  }
  for (auto& kept : locks_)
    if (kept && kept->locked) kept.reset();
}

bool TableFrame::moreBefore() const {
  if (!bound() || inserting() || shown_.empty() || shown_.front().blank()) return false;
  // The window starts with the edge record itself, so two records are asked for: a second one
  // proves that something lies beyond the edge, and one alone means the range ends there.
  if (!moreBefore_) moreBefore_ = dm()->window(table(), shown_.front().key, Direction::Backward, 2).size() >= 2;
  return *moreBefore_;
}

bool TableFrame::moreAfter() const {
  // A blank last row means the range ended inside the frame, so the answer is known without a
  // read.
  if (!bound() || inserting() || shown_.empty() || shown_.back().blank()) return false;
  if (!moreAfter_) moreAfter_ = dm()->window(table(), shown_.back().key, Direction::Forward, 2).size() >= 2;
  return *moreAfter_;
}

bool TableFrame::position(int64_t& index, int64_t& count) const {
  index = count = 0;
  if (!bound()) {
    if (rows.empty()) return false;
    index = current + 1;
    count = rowCount();
    return true;
  }
  bool adding = inserting();
  Key key = adding ? Key{} : currentKey();
  if (!adding && key.empty()) return false;
  // The count is kept for one key. An empty key can only stand for the new record here, since a
  // row without a record has returned already.
  if (!position_ || !(position_->key == key)) {
    int64_t total = 0, ahead = 0;
    Status st = form.session.store().count(table(), dm()->matchOf(table()), key, total, ahead);
    if (!st.ok()) return false;
    // With 7 stored records, one that has 3 ahead of it is 4 of 7, while a new record is 8 of 8.
    position_ = Position{key, adding ? total + 1 : ahead + 1, adding ? total + 1 : total};
  }
  index = position_->index;
  count = position_->count;
  return true;
}

void TableFrame::refill() {
  if (!bound()) return;
  // Everything kept about the old rows goes first, because the answers were asked for records that
  // may no longer stand in the same rows.
  lookups_.clear();
  locks_.clear();
  locksAt_.reset();
  moreBefore_.reset();
  moreAfter_.reset();
  position_.reset();
  int n = rowCount();
  Match m = dm()->matchOf(table());
  if (filled_ && !(m.values == range_)) top_.clear();  // the master moved: back to the first record
  range_ = m.values;
  filled_ = true;
  insertRow_ = -1;
  if (dm()->isInserting(table())) {
    shown_ = readRows(top_, n);
    if (static_cast<int>(shown_.size()) >= n) {
      // Scroll so that the row after the last record is the last row.
      auto back = dm()->window(table(), {}, Direction::Backward, std::max(n - 1, 1));
      // The backward window runs from the last record upwards, so its last entry is the topmost
      // one to show. With 5 rows the last 4 records fill rows 0 to 3 and the new one takes row 4.
      // A single row has room for the new record only.
      top_ = n > 1 && !back.empty() ? back.back().key : Key{};
      shown_ = n > 1 ? readRows(top_, n - 1) : std::vector<RecordData>{};
    }
    insertRow_ = static_cast<int>(shown_.size());
    current = insertRow_;
    // Blank records fill the list up to one per row, so that shown_ and the live records can be
    // indexed alike.
    shown_.resize(static_cast<size_t>(n));
    shown_[static_cast<size_t>(insertRow_)] = dm()->current(table());
    return;
  }
  RecordData cur = dm()->current(table());
  if (cur.blank()) {
    top_.clear();
    shown_ = readRows({}, n);
    current = 0;
  } else {
    shown_ = readRows(top_, n);
    auto it = std::find_if(shown_.begin(), shown_.end(), [&](auto& r) { return sameValues(r.key, cur.key); });
    // The current record is not within n rows of the old top, so it becomes the first row and the
    // window is read a second time from there.
    if (it == shown_.end()) {
      top_ = cur.key;
      shown_ = readRows(top_, n);
      current = 0;
    } else {
      current = static_cast<int>(it - shown_.begin());
    }
  }
  shown_.resize(static_cast<size_t>(n));
}

void TableFrame::follow() {
  if (!bound()) return;
  // Rows can't be reused when none were read yet, when an insert is under way or has left its row
  // behind, or when the link values differ from those they were read under.
  if (!filled_ || insertRow_ >= 0 || dm()->isInserting(table()) || !(dm()->matchOf(table()).values == range_))
    return refill();
  RecordData cur = dm()->current(table());
  int at = -1;
  // Without a current record the rows are right only if they are empty too. With one, it has to be
  // found among them, and `at` then holds its row.
  if (cur.blank() ? records() == 0 : findKey(shown_, cur.key, at) != nullptr) {
    current = cur.blank() ? 0 : at;
    return;
  }
  refill();
}

std::vector<RecordData> TableFrame::readRows(const Key& from, int n) {
  // Worked out at the first read and kept: a table shown in the frame counts as a lookup when a
  // link that is not one-to-many leads to it from the frame's own table.
  if (!lookupsKnown_) {
    lookupsKnown_ = true;
    for (const std::string& t : tables_)
      for (const Link& l : dm()->spec().links)
        if (!l.oneToMany && sameName(l.detail, t) && sameName(l.master, table())) lookupTables_.push_back(t);
  }
  if (lookupTables_.empty()) return dm()->window(table(), from, Direction::Forward, n);
  // A copy, because the read below may set the pending error and the comparison needs its state
  // from before.
  const Error before = form.session.pendingError();
  std::vector<std::vector<RecordData>> looked;
  std::vector<RecordData> rows = dm()->windowWith(table(), from, Direction::Forward, n, lookupTables_, looked);
  const Error& after = form.session.pendingError();
  // As lookup(): a read that failed is not kept.
  bool failed = after.code != before.code || after.text != before.text;
  // Entries go in row by row, in the order of lookupTables_, which lookup() relies on for its
  // first look. A blank lookup from a read without failure is kept as well, so a missing record is
  // not asked for again.
  for (size_t i = 0; i < rows.size() && i < looked.size(); ++i)
    for (size_t j = 0; j < lookupTables_.size() && j < looked[i].size(); ++j)
      if (!failed || !looked[i][j].blank()) lookups_.push_back({lookupTables_[j], rows[i].row, std::move(looked[i][j])});
  return rows;
}

const RecordData& TableFrame::lookup(const std::string& t, const RecordData& base, int row) const {
  // A (base, table) pair is kept at most once (readRows reads distinct
  // records; a miss below adds one), so the pair found where the refill put
  // the row's lookups is the one the whole list holds.
  auto same = [&](const Lookup& l) { return sameValues(l.base, base.row) && sameName(l.table, t); };
  const size_t per = lookupTables_.size();
  // With two lookup tables, the entries of row 3 are looked for at 6 and 7. The place is only a
  // hint: same() checks the pair, and the whole list is searched when it is not there.
  if (row >= 0)
    for (size_t i = static_cast<size_t>(row) * per, end = std::min(i + per, lookups_.size()); i < end; ++i)
      if (same(lookups_[i])) return lookups_[i].record;
  for (const Lookup& l : lookups_)
    if (same(l)) return l.record;
  // A read that failed is not kept: the next look reads (and fails) again.
  const Error before = form.session.pendingError();
  RecordData rec = dm()->lookupOf(t, base);
  const Error& after = form.session.pendingError();
  // Blank alone is a valid answer, no linked record, and is kept. Only blank together with a
  // changed pending error counts as a failed read.
  if (rec.blank() && (after.code != before.code || after.text != before.text)) {
    static const RecordData none;
    return none;
  }
  lookups_.push_back({t, base.row, std::move(rec)});
  return lookups_.back().record;
}

int TableFrame::fieldIndex(const Object& field) const {
  // The tables' definitions stay as the data model read them while the
  // form is open, and a field's binding as the design made it.
  for (const auto& [f, i] : fieldIndexes_)
    if (f == &field) return i;
  const TableDef& def = dm()->def(field.boundTable);
  int at = -1;
  for (size_t i = 0; i < def.fields.size() && at < 0; ++i)
    if (sameName(def.fields[i].name, field.boundField)) at = static_cast<int>(i);
  // A -1 is kept too, so a field that the table lacks is searched for once. The cache goes by the
  // object's address, so each row's copy of a field has its own entry.
  fieldIndexes_.emplace_back(&field, at);
  return at;
}

Value TableFrame::value(const Object& field) const {
  if (!bound()) {
    auto it = field.props.find("value");
    return it != field.props.end() ? it->second : Value{};
  }
  int r = rowOf(&field);
  // A field outside the live records, for example in the frame's heading, shows the current row.
  if (r < 0) r = current;
  if (r >= static_cast<int>(shown_.size())) return {};
  bool isCurrent = r == current;
  const RecordData& rec = shown_[static_cast<size_t>(r)];
  if (rec.blank() && !(isCurrent && inserting())) return {};
  if (sameName(field.boundTable, table())) {
    // The current row asks the data model, where setValue() writes; shown_ still has the values
    // from the last refill. Other rows are read from shown_ by field index.
    if (isCurrent) {
      Value v;
      dm()->dmGet(table(), field.boundField, v);
      return v;
    }
    int i = fieldIndex(field);
    return i >= 0 && i < static_cast<int>(rec.row.size()) ? rec.row[static_cast<size_t>(i)] : Value{};
  }
  // A one-to-one lookup of the frame's table.
  if (isCurrent && dm()->isDirty(field.boundTable)) {
    Value v;
    dm()->dmGet(field.boundTable, field.boundField, v);
    return v;
  }
  // Lookups are kept by the values of the base record. When the data model's current record
  // differs from the row as read, the kept pair no longer matches and lookup() reads the record
  // for the new values.
  const RecordData& look = isCurrent ? lookup(field.boundTable, dm()->current(table()), r) : lookup(field.boundTable, rec, r);
  if (look.blank()) return {};
  int i = fieldIndex(field);
  return i >= 0 && i < static_cast<int>(look.row.size()) ? look.row[static_cast<size_t>(i)] : Value{};
}

bool TableFrame::setValue(const Object& field, const Value& v) {
  Session& s = form.session;
  int r = rowOf(&field);
  if (r >= 0 && r != current) {
    s.fail(Error{err::NoRecord, "\"" + field.name + "\" is not in the current record of \"" + object.name + "\"."});
    return false;
  }
  // Writing into a blank row starts a new record first. The refill then gives it a row and makes
  // that row current, before the value is put.
  if (blank(current) && !inserting()) {
    if (!dm()->insert(table())) return false;
    refill();
  }
  if (!dm()->dmPut(field.boundTable, field.boundField, v)) return false;
  // Set only after the value was accepted: post() drops a new record without this mark instead of
  // storing it.
  if (inserting()) insertTouched_ = true;
  return true;
}

// --- Record moves

Key TableFrame::topForBottom(const Key& key) const {
  // The backward window begins with `key` and climbs. With 5 rows and the 12th record as key it
  // holds records 12 to 8, so the 8th becomes the top. Near the start of the range it is shorter
  // and ends at the first record.
  auto back = dm()->window(table(), key, Direction::Backward, rowCount());
  return back.empty() ? key : back.back().key;
}

std::optional<RecordChange> TableFrame::planRow(int row) const {
  if (row < 0 || row >= rowCount()) return std::nullopt;
  if (!bound()) return RecordChange{row, {}, {}, false};
  if (row == current && !blank(row)) return RecordChange{row, currentKey(), top_, false};
  if (row < static_cast<int>(shown_.size()) && !blank(row)) return RecordChange{row, shown_[static_cast<size_t>(row)].key, top_, false};
  // Only the first blank row can begin a new record; the blank rows below it lead nowhere.
  if (row == records() && !inserting()) return planInsert();
  return std::nullopt;
}

std::optional<RecordChange> TableFrame::planStep(int delta, bool allowInsert) const {
  if (delta == 0) return std::nullopt;
  int n = rowCount();
  if (!bound()) {
    int row = std::clamp(current + delta, 0, n - 1);
    if (row == current) return std::nullopt;
    return RecordChange{row, {}, {}, false};
  }
  if (inserting()) {
    if (delta > 0) return std::nullopt;
    // The new record stands after all stored ones, so a step up of whatever size goes to the last
    // stored record, and a step down has no target.
    auto last = dm()->window(table(), {}, Direction::Backward, 1);
    if (last.empty()) return std::nullopt;
    return planKey(last.front().key);
  }
  if (blank(current)) return delta > 0 && allowInsert ? planInsert() : std::nullopt;
  // A record among the rows: the rows show it already.
  int to = current + delta;
  if (to >= 0 && to < n && to < static_cast<int>(shown_.size()) && !shown_[static_cast<size_t>(to)].blank())
    return RecordChange{to, shown_[static_cast<size_t>(to)].key, top_, false};
  Key cur = currentKey();
  int steps = std::abs(delta);
  // One more than the steps, because the window starts with the current record. Its size less one
  // is the distance really moved: a step of 5 with 3 records left moves 3.
  auto w = dm()->window(table(), cur, delta > 0 ? Direction::Forward : Direction::Backward, steps + 1);
  if (w.size() <= 1) return delta > 0 && allowInsert ? planInsert() : std::nullopt;
  const Key& target = w.back().key;
  int moved = static_cast<int>(w.size()) - 1;
  if (delta > 0) {
    int row = current + moved;
    if (row < n) return RecordChange{row, target, top_, false};
    // The new top is among the rows when the frame scrolls by less than a page.
    int top = row - (n - 1);
    // With 5 rows and row 4 current, one step down gives row 5 and top 1: the record now in row 1
    // becomes the first row and no further read is needed. A longer jump has to find its top with
    // topForBottom().
    if (top < static_cast<int>(shown_.size()) && !shown_[static_cast<size_t>(top)].blank())
      return RecordChange{n - 1, target, shown_[static_cast<size_t>(top)].key, false};
    return RecordChange{n - 1, target, topForBottom(target), false};
  }
  int row = current - moved;
  if (row >= 0) return RecordChange{row, target, top_, false};
  // The target lies above the first row, so it becomes the new top itself.
  return RecordChange{0, target, target, false};
}

std::optional<RecordChange> TableFrame::planFirst() const {
  if (!bound()) return current == 0 ? std::nullopt : std::optional<RecordChange>(RecordChange{0, {}, {}, false});
  // An empty key starts the window at the end of the range: the first record going forward, the
  // last going backward, as in planLast().
  auto w = dm()->window(table(), {}, Direction::Forward, 1);
  if (w.empty() || (!inserting() && w.front().key == currentKey())) return std::nullopt;
  return planKey(w.front().key);
}

std::optional<RecordChange> TableFrame::planLast() const {
  if (!bound()) {
    int last = rowCount() - 1;
    return current == last ? std::nullopt : std::optional<RecordChange>(RecordChange{last, {}, {}, false});
  }
  auto w = dm()->window(table(), {}, Direction::Backward, 1);
  if (w.empty() || (!inserting() && w.front().key == currentKey())) return std::nullopt;
  const Key& k = w.front().key;
  int at = -1;
  // A last record that is already visible is reached without scrolling; otherwise it is put in the
  // bottom row with a full page above it.
  if (!inserting() && findKey(shown_, k, at)) return RecordChange{at, k, top_, false};
  return RecordChange{rowCount() - 1, k, topForBottom(k), false};
}

std::optional<RecordChange> TableFrame::planKey(const Key& key) const {
  if (!bound() || key.empty()) return std::nullopt;
  int at = -1;
  if (!inserting() && findKey(shown_, key, at)) return RecordChange{at, key, top_, false};
  auto w = dm()->window(table(), key, Direction::Forward, 1);
  // A window that begins with another key shows that `key` is not in the frame's range, so there
  // is no move.
  if (w.empty() || !(w.front().key == key)) return std::nullopt;
  // Shown from the top when it lies above the rows, at the bottom otherwise.
  auto before = dm()->window(table(), key, Direction::Backward, rowCount());
  // The record lies on the first page of the range, which is shown from its start. For the 3rd
  // record the window holds 3, so it goes to row 2 and the 1st record is the top.
  if (static_cast<int>(before.size()) < rowCount()) {
    Key top = before.empty() ? key : before.back().key;
    return RecordChange{static_cast<int>(before.size()) - 1, key, top, false};
  }
  return RecordChange{0, key, key, false};
}

std::optional<RecordChange> TableFrame::planInsert() const {
  if (!bound() || !form.editing || inserting()) return std::nullopt;
  int n = rowCount();
  // With 5 rows and 2 records the new record goes to row 2. In a full frame it is the last row,
  // and the refill after the insert scrolls to make room.
  int row = std::min(records(), n - 1);
  return RecordChange{row, {}, top_, true};
}

bool TableFrame::pending() const {
  if (!bound()) return false;
  if (inserting() || dm()->isDirty(table())) return true;
  for (auto& t : tables_)
    if (!sameName(t, table()) && dm()->isDirty(t)) return true;
  return false;
}

bool TableFrame::post() {
  if (!bound()) return true;
  // An untouched new record is cancelled, which counts as success, so leaving it does not block
  // the move.
  if (inserting() && !insertTouched_) {
    dm()->cancel(table());
    return true;
  }
  if (inserting() || dm()->isDirty(table())) {
    if (!dm()->post(table())) return false;
  }
  // Records of other tables are stored after the frame's own. The first failure stops here, and
  // what was posted before it stays posted.
  for (auto& t : tables_)
    if (!sameName(t, table()) && dm()->isDirty(t) && !dm()->post(t)) return false;
  return true;
}

void TableFrame::cancel() {
  if (!bound()) return;
  // The other tables' changes are dropped before the frame's own record, the reverse of the order
  // in post().
  for (auto& t : tables_)
    if (!sameName(t, table()) && dm()->isDirty(t)) dm()->cancel(t);
  if (inserting() || dm()->isDirty(table())) dm()->cancel(table());
  insertTouched_ = false;
}

bool TableFrame::apply(const RecordChange& change) {
  if (!bound()) {
    current = change.row;
    return true;
  }
  if (change.refresh) {
    form.refill();
    return true;
  }
  // A move with nothing to post writes nothing: the frames then only follow
  // it. Anything else reads the rows again.
  findFollowers();
  bool writes = change.insert;
  // An open change or a new record in a following table may be written by the move, so the short
  // way of moving rows over unchanged data is closed and the whole form is read again.
  for (const std::string& t : followerTables_) writes = writes || dm()->isDirty(t) || dm()->isInserting(t);
  bool noticed = false, ok = false;
  try {
    // Lives only inside the try, so notices are held back for this one operation and are on again
    // before the rows are refilled below.
    Quiet quiet(*dm(), noticed);
    ok = change.insert ? dm()->insert(table()) : dm()->setCurrent(table(), change.key);
  } catch (...) {
    // A failure inside a try ends the move here: the frames still show
    // where the data stands.
    if (noticed) form.refill();
    throw;
  }
  if (!ok) {
    // A refused move leaves the rows alone unless the data model reported a change before it gave
    // up.
    if (noticed) form.refill();
    return false;
  }
  if (change.insert) {
    insertTouched_ = false;
    form.refill();
    return true;
  }
  // Compared before top_ is overwritten; top_ is set before the refills because refill() reads its
  // window from there.
  bool scrolled = !(change.top == top_);
  top_ = change.top;
  if (writes) {
    form.refill();
    return true;
  }
  // This frame's range stays; the record is the one planned in its rows.
  int to = change.row;
  if (scrolled) refill();
  else if (insertRow_ < 0 && to >= 0 && to < static_cast<int>(shown_.size()) && sameValues(shown_[static_cast<size_t>(to)].key, change.key))
    current = to;
  else
    follow();
  // The frames of the tables that follow this one (a detail's new range).
  for (TableFrame* f : followerFrames_) f->follow();
  return true;
}

void TableFrame::findFollowers() {
  if (followersKnown_) return;
  followersKnown_ = true;
  for (const std::string& t : dm()->spec().tables)
    if (form.follows(t, table())) followerTables_.push_back(t);
  // Bare pointers to the form's frames, gathered once at the first move, so they hold only while
  // the form keeps the same frames.
  for (auto& f : form.frames)
    if (f.get() != this && f->bound() && form.follows(f->table(), table())) followerFrames_.push_back(f.get());
}

Object* TableFrame::sameIn(const Object* o, int row) const {
  Object* target = record(row);
  if (!target) return nullptr;
  std::vector<const Object*> path;
  // Collects the objects between `o` and its record, without the record itself, whose name differs
  // from row to row. Walking them backwards by name from the target record finds the counterpart;
  // for a record the path is empty and the target itself is returned.
  for (const Object* p = o; p && p->container != &object; p = p->container) path.push_back(p);
  for (auto it = path.rbegin(); it != path.rend() && target; ++it) target = target->child((*it)->name);
  return target;
}

}  // namespace host
