// The data model of a form over the session's Store (host/data/datamodel.h).
//
// Each table of the model keeps one record buffer: the record that is
// current (its key as stored, and its values with the changes not yet
// posted) and its state, CLEAN, DIRTY or INSERTING. A table that is the
// detail of a link has a master; its range is the master's current record
// (as the buffer shows it, so that a new master's details follow its new
// key). A one-to-many detail's current record is a record of that range; a
// one-to-one lookup's current record is the one its master's current record
// names.
//
// Following: whenever the current record of a table moves or its link
// values change, `follow` brings its dependants along, depth first: a
// one-to-many detail whose range changed goes to the first record of the new
// range (it stays where it is when the range is the same); a lookup finds
// its record again. The dependants' own changes are posted before anything
// moves them (`settle`), so no change is ever dropped by a move.
//
// Locks: a table holds at most two holds on its current record: the change
// lock (taken by the first dmPut on a CLEAN record, given back by post and
// cancel) and the user's lock (lockCurrent, given back by unlockCurrent or
// by moving to another record). A new record takes its lock for the
// duration of its post only.
//
// Records read: the records that `window`, `lookupOf` and a lookup's
// following read are kept (`seen_`, with the link values they were read
// under) until this data model or a table cursor of the same user writes
// anything, or the form refreshes (`forget`). A move onto one of them, and a lookup that follows onto one of
// them, stands on it without reading it again (`window` and `lookupOf`
// themselves always read): what a frame shows in its rows is what a move
// onto them makes current. Nothing holds a read open between calls.
//
// The first window: a one-to-many detail's first record is read with the
// lookups a join reads and with as many rows as a frame last read from the
// first record of its range (`firstWindow`), in one statement; the next
// `windowWith` of that first window, in the same range, takes those rows
// (`ahead`) instead of reading them again, unless the kept records were
// dropped since (a write, a cursor's write, `forget`). Taken once: any
// other window read drops them, and the next one reads.
//
// Guarantees: reads are indexed (a window is one keyset scan plus one key
// lookup per lookup row); nothing is ever loaded whole; every state change
// is complete before a failure is reported or `changed` is called.
#include "host/data/datamodel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>

#include "host/store/schema.h"
#include "host/data/datasession.h"
#include "host/data/rows.h"

namespace host {

namespace {

enum class BufferState { Clean, Dirty, Inserting };

// isKeyOf: whether `key` is the whole key of `row` (without a copy of it).
bool isKeyOf(const TableDef& def, const Key& key, const Row& row) {
  return key.size() == static_cast<size_t>(def.keyCount) && row.size() >= key.size() &&
         std::equal(key.begin(), key.end(), row.begin(), sameValue);
}

struct TableState {
  TableDef def;
  int master = -1;               // index of the master table, -1 for none
  bool lookup = false;           // one-to-one: follows the master's record
  std::vector<int> masterCols;   // the link's fields in the master
  std::vector<int> ownCols;      // the link's fields in this table
  std::vector<int> dependants;   // tables whose master this is
  // The lookups that follow this table and a join reads with its first
  // record (their indexes, and each as Store::scanWith reads it along).
  std::vector<int> joinedLookups;
  std::vector<Along> along;
  mutable Match range;  // the filter of the link range, as rangeOf last made it
  // The first window: how many rows a frame last read from the first
  // record of the range with those lookups (0: none yet), and the rows and
  // lookups `first` read for it, kept until a window read takes them.
  int firstWindow = 0;
  struct Ahead {
    std::vector<Value> range;
    std::vector<Row> rows;
    std::vector<std::vector<Row>> along;
    uint64_t generation = 0;  // of the kept records when read
    bool whole = false;       // the range holds no more rows
  };
  std::optional<Ahead> ahead;

  BufferState state = BufferState::Clean;
  bool onRecord = false;  // the buffer holds a stored record
  Key stored;             // its key
  Row row;                // its values, with unposted changes
  Key returnKey;          // where an insert started
  std::vector<Value> rangeValues;  // the link values the record was found under
  bool changeLock = false;
  bool userLock = false;
  bool touched = false;  // a new record has been written to


  bool blank() const { return !onRecord && state != BufferState::Inserting; }
  // standOn: `r` becomes the buffer's record; a copy goes into the place
  // of the last one (its vectors and strings reused where they fit).
  void standOn(Row&& r) {
    row = std::move(r);
    keep();
  }
  void standOn(const Row& r) {
    row = r;
    keep();
  }
  void keep() {
    size_t n = std::min(row.size(), static_cast<size_t>(std::max(def.keyCount, 0)));
    stored.assign(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));  // in the last key's place
    onRecord = true;
    state = BufferState::Clean;
    touched = false;
  }
  void standBlank() {
    row.clear();
    stored.clear();
    onRecord = false;
    state = BufferState::Clean;
    touched = false;
  }
};

class StoreDataModel final : public DataModel {
 public:
  StoreDataModel(DataSession& session, Store& store, DataModelSpec spec)
      : session_(session), store_(store), spec_(std::move(spec)) {}
  ~StoreDataModel() override {
    for (TableState& t : tables_) {
      if (t.changeLock) store_.unlock(t.def.name, t.stored);
      if (t.userLock) store_.unlock(t.def.name, t.stored);
    }
  }

  Status bind();

  const DataModelSpec& spec() const override { return spec_; }
  const TableDef& def(std::string_view table) const override {
    static const TableDef none;
    int t = find(table);
    return t < 0 ? none : tables_[t].def;
  }
  Match matchOf(std::string_view table) const override {
    int t = find(table);
    return t < 0 ? Match{} : rangeOf(t);
  }

  RecordData current(std::string_view table) override {
    int t = find(table);
    if (t < 0) return {};
    const TableState& s = tables_[t];
    if (s.blank()) return {};
    return {s.onRecord ? s.stored : keyOf(s.def, s.row), s.row};
  }
  std::vector<RecordData> window(std::string_view table, const Key& from, Direction dir, int n) override;
  RecordData lookupOf(std::string_view lookup, const RecordData& rec) override;
  std::vector<RecordData> windowWith(std::string_view table, const Key& from, Direction dir, int n,
                                     const std::vector<std::string>& lookups,
                                     std::vector<std::vector<RecordData>>& looked) override;
  bool setCurrent(std::string_view table, const Key& key) override;
  bool dmGet(std::string_view table, std::string_view field, Value& out) override;
  bool dmPut(std::string_view table, std::string_view field, const Value& value) override;
  bool insert(std::string_view table) override;
  bool post(std::string_view table) override;
  void cancel(std::string_view table) override;
  bool remove(std::string_view table) override;
  bool isInserting(std::string_view table) const override {
    int t = find(table);
    return t >= 0 && tables_[t].state == BufferState::Inserting;
  }
  bool isDirty(std::string_view table) const override {
    int t = find(table);
    return t >= 0 && (tables_[t].state == BufferState::Dirty || tables_[t].touched);
  }
  bool lockCurrent(std::string_view table) override;
  bool unlockCurrent(std::string_view table) override;
  void forget() override { forgetSeen(); }

 private:
  // Seen: a record read under the link values `range` (a lookup's: the
  // values it was found by; `rec` blank when none has them). `first`: it is
  // the first record of its range.
  struct Seen {
    int table;
    std::vector<Value> range;
    RecordData rec;
    bool first;
  };
  static constexpr size_t kSeenMax = 512;
  // The records kept are found by a hash of what they are looked for by:
  // (table, range, key) for seenKey, (table, range) for seenFirst. The
  // index may hold positions whose record no longer matches (a first
  // record replaced by another): every find checks the record itself.
  static size_t hashOf(const Value& v) {
    if (const std::string* text = v.stringIf()) return hashOf(*text);
    if (v.isNumber()) return std::hash<double>{}(v.toNumber());
    if (v.isLogical()) return v.toLogical() ? 1 : 2;
    return 3;
  }
  // Text is hashed eight letters at a time (keys and names are short; this
  // is several times cheaper than std::hash and spreads them as well).
  static size_t hashOf(const std::string& text) {
    constexpr uint64_t kMul = 0xff51afd7ed558ccdull;
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t h = n * 0x9e3779b97f4a7c15ull;
    auto mix = [&h](uint64_t w) {
      h = (h ^ w) * kMul;
      h ^= h >> 32;
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      mix(w);
    }
    if (i < n) {
      uint64_t w = 0;
      std::memcpy(&w, p + i, n - i);
      mix(w);
    }
    return static_cast<size_t>(h);
  }
  static size_t hashOf(int t, const std::vector<Value>& range, const Key* key) {
    size_t h = static_cast<size_t>(t) * 0x9e3779b97f4a7c15ull + (key ? 1 : 0);
    auto mix = [&h](size_t x) { h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    for (const Value& v : range) mix(hashOf(v));
    if (key)
      for (const Value& v : *key) mix(hashOf(v));
    return h;
  }
  void forgetSeen() const {
    seen_.clear();
    seenAt_.clear();
    ++seenGeneration_;
  }
  // freshen: drops what was read when a table cursor of this user has
  // written since (its writes do not pass through this data model).
  void freshen() const {
    if (seenWrites_ == session_.storeWrites()) return;
    forgetSeen();
    seenWrites_ = session_.storeWrites();
  }
  // see: keeps `rec` as read under `range`, in the place of what was kept
  // for the same record (or the same first record) before, so that reading
  // the same rows again does not fill the list.
  void see(int t, const std::vector<Value>& range, const RecordData& rec, bool first) {
    freshen();
    Seen* kept = first ? findSeen(t, range, nullptr) : rec.blank() ? nullptr : findSeen(t, range, &rec.key, false);
    if (kept) {
      bool sameKey = kept->rec.blank() ? rec.blank() : !rec.blank() && sameValues(kept->rec.key, rec.key);
      // Read again as it was (the usual case): nothing to copy.
      if (!sameKey) kept->rec.key = rec.key;
      if (!sameValues(kept->rec.row, rec.row)) kept->rec.row = rec.row;
      if (sameKey) return;  // found by it already
    } else {
      if (seen_.size() >= kSeenMax) forgetSeen();
      seen_.push_back({t, range, rec, first});
      kept = &seen_.back();
      if (first) seenAt_.emplace(hashOf(t, range, nullptr), seen_.size() - 1);
    }
    if (!rec.blank()) seenAt_.emplace(hashOf(t, range, &rec.key), static_cast<size_t>(kept - seen_.data()));
  }
  // findSeen: the latest record kept of `t` under `range` with `key` (with
  // `any` false: one not kept as a first record), or the first record of
  // that range when `key` is null.
  Seen* findSeen(int t, const std::vector<Value>& range, const Key* key, bool any = true) const {
    auto [from, to] = seenAt_.equal_range(hashOf(t, range, key));
    Seen* found = nullptr;
    for (auto it = from; it != to; ++it) {
      Seen& e = seen_[it->second];
      bool fits = e.table == t && sameValues(e.range, range) &&
                  (key ? !e.rec.blank() && sameValues(e.rec.key, *key) && (any || !e.first) : e.first);
      if (fits && (!found || &e > found)) found = &e;
    }
    return found;
  }
  // seenKey: the record of `t` with `key` read under `range`; null when none.
  const Seen* seenKey(int t, const std::vector<Value>& range, const Key& key) const {
    freshen();
    return findSeen(t, range, &key);
  }
  // seenFirst: what was read as the first record of `t` under `range`.
  const Seen* seenFirst(int t, const std::vector<Value>& range) const {
    freshen();
    return findSeen(t, range, nullptr);
  }

  int find(std::string_view table) const {
    // Callers mostly give the name as defined, and the same few names
    // again and again: the one last found with a name of that length is
    // looked at first, then the names as defined, then without regard to
    // case.
    auto named = [table](const std::string& name) {
      return name.size() == table.size() && sameBytes(name.data(), table.data(), table.size());
    };
    int& last = lastFound_[table.size() % kLastFound];
    if (last >= 0 && named(tables_[static_cast<size_t>(last)].def.name)) return last;
    for (size_t i = 0; i < tables_.size(); ++i)
      if (named(tables_[i].def.name)) return last = static_cast<int>(i);
    for (size_t i = 0; i < tables_.size(); ++i)
      if (sameName(tables_[i].def.name, table)) return static_cast<int>(i);
    return -1;
  }
  // table: the index of `table`, or -1 with err::TableNotFound pending.
  int table(std::string_view name) {
    int t = find(name);
    if (t < 0) session_.fail(Error{err::TableNotFound, "Table \"" + std::string(name) + "\" is not in the data model"});
    return t;
  }
  bool fail(const Status& st) {
    session_.fail(st.error);
    return false;
  }
  void notify() {
    if (changed) changed();
  }

  // rangeOf: the filter of `t`'s link range, made in place of the one
  // made before (valid until the next rangeOf of `t`); rangeValues: its
  // values only; inRange: whether `values` are they (without a copy).
  const Match& rangeOf(int t) const;
  std::vector<Value> rangeValues(int t) const;
  // rangeValuesInto: the same, written over `out` (its room reused).
  void rangeValuesInto(int t, std::vector<Value>& out) const;
  bool inRange(int t, const std::vector<Value>& values) const;
  void beginInsert(int t);
  void carryLink(int t);
  void refreshFrom(int t, const Row& fresh);
  // windowRows: the records of a window from the rows read for it.
  std::vector<RecordData> windowRows(int t, const Key& from, Direction dir, std::vector<Row>& rows);
  // lookedUp: the record of lookup `t` found (`row`, empty for none) under
  // its master's link values `values`, kept and returned as lookupOf does.
  RecordData lookedUp(int t, const std::vector<Value>& values, Row& row);
  // byKey: lookup `t` is found by its whole key, each key field of the
  // type of the master's field that gives it: a join reads it.
  bool byKey(int t) const;
  Status first(int t);
  Status standAt(int t, const Key& key);
  Status resolve(int t);
  Status follow(int t);
  Status settle(int t);
  Status postBuffer(int t);
  void releaseUserLock(int t);
  Status refreshClean(int t);

  DataSession& session_;
  Store& store_;
  DataModelSpec spec_;
  std::vector<TableState> tables_;
  mutable std::vector<Seen> seen_;  // records read since the last write or refresh
  mutable std::unordered_multimap<size_t, size_t> seenAt_;  // their positions, by hashOf
  mutable uint64_t seenWrites_ = 0;  // the user's cursor writes when they were read
  mutable uint64_t seenGeneration_ = 0;  // moves whenever the kept records are dropped
  // The table `find` found last for a name of each length (modulo kLastFound).
  static constexpr size_t kLastFound = 16;
  mutable int lastFound_[kLastFound] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

Status StoreDataModel::bind() {
  for (const std::string& name : spec_.tables) {
    TableState s;
    Status st = store_.describe(name, s.def);
    if (!st.ok()) return st;
    tables_.push_back(std::move(s));
  }
  for (const Link& l : spec_.links) {
    int m = find(l.master), d = find(l.detail);
    if (m < 0) return {tableNotFound(l.master)};
    if (d < 0) return {tableNotFound(l.detail)};
    if (l.masterFields.empty() || l.masterFields.size() != l.detailFields.size())
      return Status::Fail(err::BadValue, "The link from \"" + l.master + "\" to \"" + l.detail + "\" needs one field of each per pair");
    TableState& ds = tables_[d];
    if (ds.master >= 0 || m == d)
      return Status::Fail(err::BadValue, "\"" + l.detail + "\" is linked to more than one master");
    for (size_t i = 0; i < l.masterFields.size(); ++i) {
      int mf = fieldIndex(tables_[m].def, l.masterFields[i]);
      if (mf < 0) return {fieldNotFound(tables_[m].def.name, l.masterFields[i])};
      int df = fieldIndex(ds.def, l.detailFields[i]);
      if (df < 0) return {fieldNotFound(ds.def.name, l.detailFields[i])};
      ds.masterCols.push_back(mf);
      ds.ownCols.push_back(df);
    }
    ds.master = m;
    ds.lookup = !l.oneToMany;
    tables_[m].dependants.push_back(d);
  }
  for (TableState& s : tables_)
    for (int d : s.dependants)
      if (byKey(d)) {
        s.joinedLookups.push_back(d);
        s.along.push_back({tables_[d].def.name, {}});
        for (int c : tables_[d].masterCols) s.along.back().fields.push_back(s.def.fields[c].name);
      }
  // A master chain must end: no table may be its own master's master.
  for (size_t i = 0; i < tables_.size(); ++i) {
    int steps = 0;
    for (int m = tables_[i].master; m >= 0; m = tables_[m].master)
      if (++steps > static_cast<int>(tables_.size()))
        return Status::Fail(err::BadValue, "The links of the data model go round in a circle");
  }
  for (size_t i = 0; i < tables_.size(); ++i) {
    if (tables_[i].master >= 0) continue;
    Status st = first(static_cast<int>(i));
    if (st.ok()) st = follow(static_cast<int>(i));
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

const Match& StoreDataModel::rangeOf(int t) const {
  const TableState& s = tables_[t];
  Match& m = s.range;
  if (s.master < 0) return m;
  if (m.fields.empty())
    for (int c : s.ownCols) m.fields.push_back(s.def.fields[c].name);
  const TableState& ms = tables_[s.master];
  m.values.resize(s.masterCols.size());
  // A blank master (or a blank link value) gives a range that matches nothing.
  for (size_t i = 0; i < s.masterCols.size(); ++i) m.values[i] = ms.blank() ? Value() : ms.row[s.masterCols[i]];
  return m;
}

std::vector<Value> StoreDataModel::rangeValues(int t) const {
  std::vector<Value> out;
  rangeValuesInto(t, out);
  return out;
}

void StoreDataModel::rangeValuesInto(int t, std::vector<Value>& out) const {
  const TableState& s = tables_[t];
  if (s.master < 0) {
    out.clear();
    return;
  }
  const TableState& ms = tables_[s.master];
  out.resize(s.masterCols.size());
  // A blank master (or a blank link value) gives a range that matches nothing.
  for (size_t i = 0; i < s.masterCols.size(); ++i) out[i] = ms.blank() ? Value() : ms.row[s.masterCols[i]];
}

bool StoreDataModel::inRange(int t, const std::vector<Value>& values) const {
  const TableState& s = tables_[t];
  if (s.master < 0) return values.empty();
  if (values.size() != s.masterCols.size()) return false;
  const TableState& ms = tables_[s.master];
  static const Value blank;
  for (size_t i = 0; i < values.size(); ++i)
    if (!sameValue(values[i], ms.blank() ? blank : ms.row[s.masterCols[i]])) return false;
  return true;
}

// beginInsert: a new blank record becomes current, its link fields filled
// from the master's current record.
void StoreDataModel::beginInsert(int t) {
  TableState& s = tables_[t];
  s.returnKey = s.onRecord ? s.stored : Key{};
  s.row.assign(s.def.fields.size(), Value());
  s.stored.clear();
  s.onRecord = false;
  s.state = BufferState::Inserting;
  s.touched = false;
  carryLink(t);
}

// carryLink: a new record's link fields take the master's current values.
void StoreDataModel::carryLink(int t) {
  TableState& s = tables_[t];
  const Match& m = rangeOf(t);
  for (size_t i = 0; i < s.ownCols.size(); ++i) fitValue(s.def.fields[s.ownCols[i]], m.values[i], s.row[s.ownCols[i]]);
  s.rangeValues = m.values;
}

Status StoreDataModel::first(int t) {
  TableState& s = tables_[t];
  const Match& m = rangeOf(t);
  s.rangeValues = m.values;
  // The lookups that follow this table and a join reads are read with its
  // first record, so that their following finds them read.
  const std::vector<int>& ls = s.joinedLookups;
  const std::vector<Along>& along = s.along;
  // With them, the rows of the first window a frame reads (windowWith),
  // which takes them instead of reading them again.
  s.ahead.reset();
  int limit = along.empty() ? 1 : std::max(1, s.firstWindow);
  std::vector<Row> rows;
  std::vector<std::vector<Row>> alongRows;
  Status st = along.empty() ? store_.scan(s.def.name, m, {}, true, Direction::Forward, limit, rows)
                            : store_.scanWith(s.def.name, m, {}, true, Direction::Forward, limit, along, rows, alongRows);
  if (!st.ok()) return st;
  freshen();
  if (limit > 1 && alongRows.size() == rows.size()) {
    bool whole = static_cast<int>(rows.size()) < limit;
    s.ahead = TableState::Ahead{m.values, std::move(rows), std::move(alongRows), seenGeneration_, whole};
  }
  std::vector<Row>& read = s.ahead ? s.ahead->rows : rows;
  std::vector<std::vector<Row>>& readAlong = s.ahead ? s.ahead->along : alongRows;
  if (read.empty()) s.standBlank();
  else if (s.ahead) s.standOn(read.front());  // a copy: the rows stay for the frame
  else s.standOn(std::move(read.front()));
  if (!s.onRecord || readAlong.empty()) return st;
  for (size_t j = 0; j < ls.size(); ++j) {
    std::vector<Value> values;
    bool named = true;
    for (int c : tables_[ls[j]].masterCols) {
      const Value& v = s.row[c];
      named = named && v.isAssigned() && !(v.isString() && v.toString().empty());
      values.push_back(v);
    }
    if (!named) continue;  // resolve reads nothing for it
    const Row& found = readAlong[0][j];
    const TableDef& def = tables_[ls[j]].def;
    see(ls[j], values, found.empty() ? RecordData{} : RecordData{keyOf(def, found), found}, true);
  }
  return st;
}

Status StoreDataModel::standAt(int t, const Key& key) {
  if (key.empty()) return first(t);
  TableState& s = tables_[t];
  const Match& m = rangeOf(t);
  s.rangeValues = m.values;
  std::vector<Row> rows;
  Status st = store_.scan(s.def.name, m, key, true, Direction::Forward, 1, rows);
  if (st.ok() && rows.empty()) st = store_.scan(s.def.name, m, key, false, Direction::Backward, 1, rows);
  if (!st.ok()) return st;
  if (rows.empty()) s.standBlank();
  else s.standOn(std::move(rows.front()));
  return st;
}

// resolve: a lookup's record: the one whose link fields hold the master's
// current values.
Status StoreDataModel::resolve(int t) {
  TableState& s = tables_[t];
  if (!inRange(t, s.rangeValues)) rangeValuesInto(t, s.rangeValues);
  for (const Value& v : s.rangeValues)
    if (!v.isAssigned()) {
      s.standBlank();
      return Status::Ok();
    }
  if (const Seen* e = seenFirst(t, s.rangeValues)) {
    if (e->rec.blank()) s.standBlank();
    else if (!(s.onRecord && sameValues(s.stored, e->rec.key) && sameValues(s.row, e->rec.row))) s.standOn(e->rec.row);
    else {  // on it already: nothing to copy
      s.state = BufferState::Clean;
      s.touched = false;
    }
    return Status::Ok();
  }
  const Match& m = rangeOf(t);
  std::vector<Row> rows;
  Status st = store_.scan(s.def.name, m, {}, true, Direction::Forward, 1, rows);
  if (!st.ok()) return st;
  if (rows.empty()) s.standBlank();
  else s.standOn(std::move(rows.front()));
  see(t, m.values, s.onRecord ? RecordData{s.stored, s.row} : RecordData{}, true);
  return st;
}

Status StoreDataModel::follow(int t) {
  for (int d : tables_[t].dependants) {
    TableState& ds = tables_[d];
    Status st;
    if (ds.lookup) {
      if (ds.state == BufferState::Clean) st = resolve(d);
      else if (ds.state == BufferState::Inserting) carryLink(d);
    } else if (!inRange(d, ds.rangeValues) || (ds.blank() && ds.state == BufferState::Clean)) {
      releaseUserLock(d);
      st = first(d);
    }
    if (st.ok()) st = follow(d);
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

// settle: posts the changes of `t` and of everything that follows it.
Status StoreDataModel::settle(int t) {
  if (tables_[t].state != BufferState::Clean) {
    Status st = postBuffer(t);
    if (!st.ok()) return st;
  }
  for (int d : tables_[t].dependants) {
    Status st = settle(d);
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

Status StoreDataModel::postBuffer(int t) {
  forgetSeen();  // a write: what was read may have changed
  TableState& s = tables_[t];
  if (s.state == BufferState::Clean) return Status::Ok();
  Row r;
  Status st = fitRow(s.def, s.row, r);
  if (!st.ok()) return st;
  bool inserting = s.state == BufferState::Inserting;
  Key key = keyOf(s.def, r);
  bool moved = inserting || !(key == s.stored);
  if (moved) {
    st = store_.lock(s.def.name, key);
    if (!st.ok()) return st;
  }
  st = inserting ? store_.insert(s.def.name, r) : store_.update(s.def.name, s.stored, r);
  if (!st.ok()) {
    if (moved) store_.unlock(s.def.name, key);
    return st;
  }
  // Locks after the write: the change lock goes; the user's lock moves with
  // the record; the lock taken for the new key stays only for the user's.
  if (s.changeLock) store_.unlock(s.def.name, s.stored);
  s.changeLock = false;
  bool keepNew = false;
  if (s.userLock && moved) {
    store_.unlock(s.def.name, s.stored);
    keepNew = true;
  }
  if (moved && !keepNew) store_.unlock(s.def.name, key);
  s.standOn(std::move(r));
  rangeValuesInto(t, s.rangeValues);
  return follow(t);
}

void StoreDataModel::releaseUserLock(int t) {
  TableState& s = tables_[t];
  if (s.userLock) store_.unlock(s.def.name, s.stored);
  s.userLock = false;
}

// refreshClean: reads a CLEAN current record afresh (it may have changed or
// gone since it was read); err::NoRecord when it is gone, the table then on
// the record that follows.
Status StoreDataModel::refreshClean(int t) {
  TableState& s = tables_[t];
  Row r;
  bool found = false;
  Status st = store_.get(s.def.name, s.stored, r, found);
  if (!st.ok()) return st;
  if (found) {
    s.standOn(std::move(r));
    return st;
  }
  Key gone = s.stored;
  if (s.lookup) resolve(t);
  else standAt(t, gone);
  follow(t);
  return {noRecord(s.def.name)};
}

std::vector<RecordData> StoreDataModel::window(std::string_view table, const Key& from, Direction dir, int n) {
  std::vector<RecordData> out;
  int t = find(table);
  if (t < 0 || n <= 0) return out;
  const TableState& s = tables_[t];
  std::vector<Row> rows;
  Status st = store_.scan(s.def.name, rangeOf(t), from, true, dir, n, rows);
  if (!st.ok()) {
    session_.fail(st.error);
    return out;
  }
  return windowRows(t, from, dir, rows);
}

std::vector<RecordData> StoreDataModel::windowRows(int t, const Key& from, Direction dir, std::vector<Row>& rows) {
  std::vector<RecordData> out;
  const TableState& s = tables_[t];
  out.reserve(rows.size());
  // The range the table stands in (the usual case), else the one its
  // master's record gives; neither changes while the rows are kept below
  // (refreshFrom moves only the tables that follow this one).
  std::vector<Value> own;
  const bool standing = inRange(t, s.rangeValues);
  if (!standing) own = rangeValues(t);
  const std::vector<Value>& range = standing ? s.rangeValues : own;
  bool first = from.empty() && dir == Direction::Forward;
  for (Row& r : rows) {
    Key k = keyOf(s.def, r);
    if (s.onRecord && sameValues(k, s.stored)) {
      if (s.state == BufferState::Dirty) {
        out.push_back({std::move(k), s.row});
        first = false;
        continue;
      }
      refreshFrom(t, r);
    }
    out.push_back({std::move(k), std::move(r)});
    see(t, range, out.back(), first);
    first = false;
  }
  return out;
}

// refreshFrom: a CLEAN current record read afresh (by a window or a lookup)
// replaces the copy kept since the table moved to it; its dependants follow
// when its link values changed. A table frame's current row so shows what
// the other rows show, including what a cursor of this session wrote.
void StoreDataModel::refreshFrom(int t, const Row& fresh) {
  TableState& s = tables_[t];
  if (s.state != BufferState::Clean || !s.onRecord || sameValues(s.row, fresh)) return;
  s.row = fresh;
  follow(t);
}

RecordData StoreDataModel::lookupOf(std::string_view lookup, const RecordData& rec) {
  int t = find(lookup);
  if (t < 0 || rec.blank()) return {};
  const TableState& s = tables_[t];
  if (s.master < 0) return {};
  Match m;
  for (size_t i = 0; i < s.ownCols.size(); ++i) {
    size_t c = static_cast<size_t>(s.masterCols[i]);
    if (c >= rec.row.size() || !rec.row[c].isAssigned()) return {};
    m.fields.push_back(s.def.fields[s.ownCols[i]].name);
    m.values.push_back(rec.row[c]);
  }
  std::vector<Row> rows;
  Status st = store_.scan(s.def.name, m, {}, true, Direction::Forward, 1, rows);
  if (!st.ok()) {
    session_.fail(st.error);
    return {};
  }
  Row none;
  return lookedUp(t, m.values, rows.empty() ? none : rows.front());
}

RecordData StoreDataModel::lookedUp(int t, const std::vector<Value>& values, Row& row) {
  TableState& s = tables_[t];
  if (row.empty()) {
    see(t, values, {}, true);
    return {};
  }
  Key k = keyOf(s.def, row);
  if (s.onRecord && sameValues(k, s.stored)) {
    if (s.state == BufferState::Dirty) return {std::move(k), s.row};
    refreshFrom(t, row);
  }
  RecordData found{std::move(k), std::move(row)};
  see(t, values, found, true);
  return found;
}

bool StoreDataModel::byKey(int t) const {
  const TableState& s = tables_[t];
  if (!s.lookup || s.master < 0 || s.ownCols.size() != static_cast<size_t>(s.def.keyCount)) return false;
  const TableDef& master = tables_[s.master].def;
  for (size_t i = 0; i < s.ownCols.size(); ++i)
    if (s.ownCols[i] != static_cast<int>(i) || master.fields[s.masterCols[i]].type != s.def.fields[i].type) return false;
  return true;
}

std::vector<RecordData> StoreDataModel::windowWith(std::string_view table, const Key& from, Direction dir, int n,
                                                   const std::vector<std::string>& lookups,
                                                   std::vector<std::vector<RecordData>>& looked) {
  int t = find(table);
  std::vector<int> ls;
  bool joined = t >= 0 && n > 0 && !lookups.empty();
  for (size_t j = 0; joined && j < lookups.size(); ++j) {
    int l = find(lookups[j]);
    joined = l >= 0 && tables_[l].master == t && byKey(l);
    if (joined) ls.push_back(l);
  }
  if (!joined) return DataModel::windowWith(table, from, dir, n, lookups, looked);
  TableState& ts = tables_[t];
  // The lookups as read along: those of a first record's read, made once,
  // when they are the same (as a frame's are), else made here.
  std::vector<Along> own;
  if (ls != ts.joinedLookups)
    for (int l : ls) {
      own.push_back({tables_[l].def.name, {}});
      for (int c : tables_[l].masterCols) own.back().fields.push_back(ts.def.fields[c].name);
    }
  const std::vector<Along>& along = ls == ts.joinedLookups ? ts.along : own;
  std::vector<Row> rows;
  std::vector<std::vector<Row>> alongRows;
  Status st;
  bool firstWindow = from.empty() && dir == Direction::Forward && ls == ts.joinedLookups;
  if (firstWindow) ts.firstWindow = n;
  freshen();
  if (firstWindow && ts.ahead && ts.ahead->generation == seenGeneration_ && inRange(t, ts.ahead->range) &&
      (ts.ahead->whole || ts.ahead->rows.size() >= static_cast<size_t>(n))) {
    // Read with the first record moments ago, nothing written since.
    rows = std::move(ts.ahead->rows);
    alongRows = std::move(ts.ahead->along);
    if (rows.size() > static_cast<size_t>(n)) {
      rows.resize(static_cast<size_t>(n));
      alongRows.resize(static_cast<size_t>(n));
    }
  } else {
    st = store_.scanWith(ts.def.name, rangeOf(t), from, true, dir, n, along, rows, alongRows);
  }
  ts.ahead.reset();
  // A failed read is done again the plain way, which fails as it always did.
  if (!st.ok() || alongRows.size() != rows.size()) return DataModel::windowWith(table, from, dir, n, lookups, looked);
  // The record current in the window may show its unposted changes instead
  // of what was read (windowRows), and is looked up by them: the row read
  // for it is kept to compare the link values it was read with.
  const TableState& s = tables_[t];
  size_t changed = rows.size();
  Row readFor;
  if (s.onRecord && s.state == BufferState::Dirty)
    for (size_t i = 0; i < rows.size() && changed == rows.size(); ++i)
      if (isKeyOf(s.def, s.stored, rows[i])) {
        changed = i;
        readFor = rows[i];
      }
  auto linkValues = [&](const Row& row, int l, std::vector<Value>& v) {
    v.clear();
    for (int c : tables_[l].masterCols) v.push_back(static_cast<size_t>(c) < row.size() ? row[c] : Value());
  };
  std::vector<RecordData> out = windowRows(t, from, dir, rows);
  looked.assign(out.size(), {});
  std::vector<Value> v, before;
  for (size_t i = 0; i < out.size(); ++i) {
    looked[i].reserve(ls.size());
    for (size_t j = 0; j < ls.size(); ++j) {
      linkValues(out[i].row, ls[j], v);
      if (i == changed) {
        linkValues(readFor, ls[j], before);
        if (!(before == v)) {
          looked[i].push_back(lookupOf(lookups[j], out[i]));
          continue;
        }
      }
      // As lookupOf: a blank link value names nothing and is not kept; an
      // empty text names no record.
      bool blank = false, empty = false;
      for (const Value& x : v) {
        blank = blank || !x.isAssigned();
        const std::string* text = x.stringIf();
        empty = empty || (text && text->empty());
      }
      if (blank) {
        looked[i].push_back({});
        continue;
      }
      if (empty) alongRows[i][j].clear();
      looked[i].push_back(lookedUp(ls[j], v, alongRows[i][j]));
    }
  }
  return out;
}

bool StoreDataModel::setCurrent(std::string_view name, const Key& key) {
  int t = table(name);
  if (t < 0) return false;
  TableState& s = tables_[t];
  if (s.lookup)
    return fail(Status::Fail(err::BadValue, "\"" + s.def.name + "\" follows the current record of \"" +
                                                tables_[s.master].def.name + "\""));
  // The range the table stands in already (the usual case: it followed its
  // master), or the one it is to stand in (posting its changes below does
  // not move its master).
  std::vector<Value> newRange;
  bool sameRange = inRange(t, s.rangeValues);
  if (!sameRange) newRange = rangeValues(t);
  const std::vector<Value>& range = sameRange ? s.rangeValues : newRange;
  // A key as a record read under this range holds it is a stored key, fitted
  // already; any other is fitted to the key fields, and a bad one refused
  // before anything is posted.
  const Seen* seen = key.empty() ? nullptr : seenKey(t, range, key);
  Key fitted;
  Status st;
  if (!seen) {
    st = fitKey(s.def, key, fitted);
    if (!st.ok()) return fail(st);
  }
  const Key& k = seen || fitted.empty() ? key : fitted;
  uint64_t generation = seenGeneration_;
  st = settle(t);
  if (!st.ok()) return fail(st);
  if (seenGeneration_ != generation) seen = nullptr;  // a post dropped what was kept
  else if (!seen && !k.empty()) seen = seenKey(t, range, k);
  if (seen && s.onRecord && s.state == BufferState::Clean && sameValues(s.stored, k)) {
    // Read moments ago, by a window of this range, and standing there: it stays.
  } else if (seen) {
    // Read moments ago, by a window of this range: it stands there.
    releaseUserLock(t);
    s.standOn(seen->rec.row);
  } else {
    std::vector<Row> rows;
    st = store_.scan(s.def.name, rangeOf(t), k, true, Direction::Forward, 1, rows);
    if (!st.ok()) return fail(st);
    if (!k.empty() && !(!rows.empty() && isKeyOf(s.def, k, rows.front())))
      return fail(Status::Fail(err::NotFound, "\"" + s.def.name + "\" has no such record in its range"));
    if (rows.empty() || !s.onRecord || !isKeyOf(s.def, s.stored, rows.front())) releaseUserLock(t);
    if (rows.empty()) s.standBlank();
    else s.standOn(std::move(rows.front()));
  }
  if (!sameRange) s.rangeValues = std::move(newRange);
  st = follow(t);
  notify();
  return st.ok() ? true : fail(st);
}

bool StoreDataModel::dmGet(std::string_view name, std::string_view field, Value& out) {
  out = Value();
  int t = table(name);
  if (t < 0) return false;
  const TableState& s = tables_[t];
  int f = fieldIndex(s.def, field);
  if (f < 0) return fail({fieldNotFound(s.def.name, field)});
  if (!s.blank() && static_cast<size_t>(f) < s.row.size()) out = s.row[f];
  return true;
}

bool StoreDataModel::dmPut(std::string_view name, std::string_view field, const Value& value) {
  forgetSeen();
  int t = table(name);
  if (t < 0) return false;
  TableState& s = tables_[t];
  int f = fieldIndex(s.def, field);
  if (f < 0) return fail({fieldNotFound(s.def.name, field)});
  bool startLookup = s.blank() && s.lookup && !tables_[s.master].blank();
  if (s.blank() && !startLookup) return fail({noRecord(s.def.name)});
  Value v;
  Status st = fitValue(s.def.fields[f], value, v);
  if (!st.ok()) return fail(st);
  // A link field moves the dependants: their changes are posted first (a
  // new lookup record goes along with the new link instead).
  bool linkField = false;
  for (int d : s.dependants)
    for (int mc : tables_[d].masterCols) linkField = linkField || mc == f;
  if (linkField)
    for (int d : s.dependants) {
      if (tables_[d].lookup && tables_[d].state == BufferState::Inserting) continue;
      st = settle(d);
      if (!st.ok()) return fail(st);
    }
  // A lookup with no record for its link: writing to it makes that record.
  if (startLookup) beginInsert(t);
  if (s.state == BufferState::Clean) {
    // The first change: lock the record, then change it as it is now.
    st = store_.lock(s.def.name, s.stored);
    if (!st.ok()) return fail(st);
    s.changeLock = true;
    Key key = s.stored;
    bool userLock = s.userLock;
    st = refreshClean(t);
    if (!st.ok()) {
      store_.unlock(s.def.name, key);
      if (userLock) store_.unlock(s.def.name, key);
      s.changeLock = s.userLock = false;
      notify();
      return fail(st);
    }
    s.state = BufferState::Dirty;
  }
  s.row[f] = std::move(v);
  if (s.state == BufferState::Inserting) s.touched = true;
  if (linkField) st = follow(t);
  notify();
  return st.ok() ? true : fail(st);
}

bool StoreDataModel::insert(std::string_view name) {
  forgetSeen();
  int t = table(name);
  if (t < 0) return false;
  TableState& s = tables_[t];
  if (s.lookup)
    return fail(Status::Fail(err::BadValue, "\"" + s.def.name + "\" follows the current record of \"" +
                                                tables_[s.master].def.name + "\""));
  if (s.master >= 0 && tables_[s.master].blank())
    return fail(Status::Fail(err::NoRecord, "\"" + s.def.name + "\" has no master record to belong to"));
  Status st = settle(t);
  if (!st.ok()) return fail(st);
  releaseUserLock(t);
  beginInsert(t);
  st = follow(t);
  notify();
  return st.ok() ? true : fail(st);
}

bool StoreDataModel::post(std::string_view name) {
  forgetSeen();
  int t = table(name);
  if (t < 0) return false;
  if (tables_[t].state == BufferState::Clean) return true;
  Status st = postBuffer(t);
  if (!st.ok()) return fail(st);
  notify();
  return true;
}

void StoreDataModel::cancel(std::string_view name) {
  forgetSeen();
  int t = find(name);
  if (t < 0) return;
  TableState& s = tables_[t];
  if (s.state == BufferState::Clean) return;
  if (s.state == BufferState::Inserting) {
    s.state = BufferState::Clean;
    s.touched = false;
    if (s.lookup) resolve(t);
    else standAt(t, s.returnKey);
  } else {
    if (s.changeLock) store_.unlock(s.def.name, s.stored);
    s.changeLock = false;
    s.state = BufferState::Clean;
    Key key = s.stored;
    Row r;
    bool found = false;
    if (store_.get(s.def.name, key, r, found).ok() && found) {
      s.standOn(std::move(r));
    } else {
      releaseUserLock(t);
      if (s.lookup) resolve(t);
      else standAt(t, key);
    }
  }
  follow(t);
  notify();
}

bool StoreDataModel::remove(std::string_view name) {
  forgetSeen();
  int t = table(name);
  if (t < 0) return false;
  TableState& s = tables_[t];
  if (s.lookup)
    return fail(Status::Fail(err::BadValue, "\"" + s.def.name + "\" follows the current record of \"" +
                                                tables_[s.master].def.name + "\""));
  if (s.state == BufferState::Inserting) {
    cancel(name);
    return true;
  }
  if (s.blank()) return fail({noRecord(s.def.name)});
  for (int d : s.dependants) {
    Status st = settle(d);
    if (!st.ok()) return fail(st);
  }
  Key key = s.stored;
  Status st = store_.remove(s.def.name, key);
  if (!st.ok() && st.error.code != err::NoRecord) return fail(st);
  if (s.changeLock) store_.unlock(s.def.name, key);
  s.changeLock = false;
  releaseUserLock(t);
  s.state = BufferState::Clean;
  Status moved = standAt(t, key);
  if (moved.ok()) moved = follow(t);
  notify();
  if (!st.ok()) return fail(st);
  return moved.ok() ? true : fail(moved);
}

bool StoreDataModel::lockCurrent(std::string_view name) {
  forgetSeen();
  int t = table(name);
  if (t < 0) return false;
  TableState& s = tables_[t];
  if (s.state == BufferState::Inserting || s.userLock) return true;
  if (s.blank()) return fail({noRecord(s.def.name)});
  Status st = store_.lock(s.def.name, s.stored);
  if (!st.ok()) return fail(st);
  s.userLock = true;
  if (s.state == BufferState::Clean) {
    Key key = s.stored;
    st = refreshClean(t);
    if (!st.ok()) {
      store_.unlock(s.def.name, key);
      s.userLock = false;
      notify();
      return fail(st);
    }
  }
  return true;
}

bool StoreDataModel::unlockCurrent(std::string_view name) {
  forgetSeen();
  int t = table(name);
  if (t < 0) return false;
  TableState& s = tables_[t];
  if (!s.userLock && !s.changeLock) return fail({notLocked(s.def.name)});
  if (s.state != BufferState::Clean) {
    Status st = postBuffer(t);
    if (!st.ok()) return fail(st);
    notify();
  }
  releaseUserLock(t);
  return true;
}

}  // namespace

std::unique_ptr<DataModel> DataModel::open(DataSession& session, const DataModelSpec& spec, Error& error) {
  auto dm = std::make_unique<StoreDataModel>(session, session.store(), spec);
  Status st = dm->bind();
  if (!st.ok()) {
    error = st.error;
    return nullptr;
  }
  return dm;
}

}  // namespace host
