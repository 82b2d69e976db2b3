// The SQLite engine. See host/store/store_sqlite.h for the files and the rules on
// names; the notes here are about how each operation reads.
//
// Reads are keyset reads: `scan` asks for the rows after (or before) a key
// with a row-value comparison on the primary key, ORDER BY the key and a
// LIMIT, so that a window of n rows costs one index seek and n steps
// whatever the table's size; `locate` filters on the field, which an index
// serves when the table defines one; `get` is a primary-key lookup.
//
// Scan statements by shape: a scan's SQL text depends only on its shape
// (the table, the tables read along, the fields matched, how many key
// fields its start compares, inclusive, direction), never on its values,
// which are bound. Each shape's statement is made once and kept
// (`shapes_`, at most kMaxShapes; when full, all are finalized and made
// again as they come). A kept statement never runs stale: SQLite prepares
// it again by itself when the schema changed since (another program's
// restructure, a table dropped or created), and a table that is gone fails
// the read with SQLite's error.
//
// Writes are single autocommit statements. Each takes this user's lock of
// the records it touches for its own duration (host/store/locks.h), so that a
// record another user holds is never written or removed behind their back.
//
// Snapshots: while reads are held (holdReads, one user event), the first
// read opens a read transaction (BEGIN, then the read takes the WAL read
// lock once) and the reads after it run in it, instead of each statement
// taking and dropping the read lock. A record lock ends it first: the fresh
// read that follows a lock must see every write committed before the lock
// was granted. Reads after it open a new one.
//
// The read of a held record opens that transaction too, even when reads
// are not held: the record cannot change while this user holds it, and an
// update of it then runs in the same transaction (its first write makes it
// the writer, see `transaction`), so that a draw of the next-ID counter
// (lock, read, write, unlock) takes SQLite's locks once, as one raw update
// does. Outside a hold, any other read, and the unlock, ends it first, so
// that a read of anything else still sees the newest data.
//
// Draws (increment): one BEGIN IMMEDIATE transaction that reads the
// record, counts up, writes and commits, with no record lock: the draw
// mark and the count of locks held (RecordLocks::startDraw, "Draws" in
// host/store/locks.cpp) tell whether another user holds the record; when
// one does, the draw rolls back and goes as lock, get, update and unlock
// (waiting for the holder up to the hand-over's bound). A lock that finds
// a draw of its record marked takes and gives back the write lock before
// it returns (waitOutDraw), so that its first read sees the drawn number.
// Writers wait for each other in busyWait, which tries again every
// kBusyLook, so that drawers back to back all get their turn.
//
// Writes in an open snapshot: SQLite lets a read transaction become the
// writer only while its snapshot is the newest and no one else writes;
// otherwise the write fails at once as busy (SQLITE_BUSY_SNAPSHOT,
// SQLITE_BUSY) and changes nothing, and the write runs again in a
// transaction of its own (BEGIN IMMEDIATE, which waits for the other
// writer). So a write never commits on stale data. Inserts, deletes,
// `empty` and `create` end the snapshot first.
//
// Change stamp: while no read transaction is open, the WAL-index header in
// shared memory (host/store/walindex.h), which changes at every commit of
// any connection; where it cannot be read, and in an open read
// transaction, `PRAGMA data_version`, which moves when another connection
// commits. This connection's own writes move `stamp_` themselves.
//
// Catalog "__catalog": one row per field of each table:
//   uname (upper-cased table name), pos, tname (as created), field, type
//   (fieldTypeName), size, keyCount, indexed; primary key (uname, pos).
#include "host/store/store_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>

#include "host/store/catalog.h"
#include "host/store/locks.h"
#include "host/store/schema.h"
#include "host/store/sqltable.h"
#include "host/store/walindex.h"

namespace host {

namespace {

// How often a waiter for changes reads the database's change counter.
constexpr std::chrono::milliseconds kChangePoll{10};
// How long a statement waits for another connection's write to end before
// it fails as busy, and how often it tries again meanwhile: every try is a
// chance to be the next writer, so a steady look keeps users who write back
// to back taking turns (SQLite's own handler sleeps up to 100 ms between
// two tries, and a user could wait seconds for its turn).
constexpr std::chrono::milliseconds kBusyWait{10000};
constexpr std::chrono::microseconds kBusyLook{1000};

const char* sqlType(FieldType t) {
  switch (t) {
    case FieldType::Number: return "REAL";
    case FieldType::LongInt:
    case FieldType::Logical: return "INTEGER";
    case FieldType::Graphic:
    case FieldType::OLE: return "BLOB";
    default: return "TEXT";
  }
}

// A table as the engine knows it: its definition and the pieces of SQL made
// from its catalog names (host/store/sqltable.h).
using Table = SqlTable;

// A prepared statement taken from the cache for one use; reset on release.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

class SqliteStore final : public Store {
 public:
  SqliteStore(sqlite3* db, std::unique_ptr<RecordLocks> locks) : db_(db), locks_(std::move(locks)) {}
  ~SqliteStore() override {
    for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
    for (auto& [shape, stmt] : shapes_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  // init: the connection's settings and the catalog; refuses a database
  // file that is not ours (checkOurs) before anything is written to it.
  Status init(const std::string& file);

  Status describe(const std::string& table, TableDef& out) override {
    snapshot();
    const Table* t = nullptr;
    Status st = find(table, t);
    if (st.ok()) out = t->def;
    return st;
  }
  Status create(const TableDef& def) override;
  Status scan(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir, int limit,
              std::vector<Row>& out) override;
  Status scanWith(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir,
                  int limit, const std::vector<Along>& along, std::vector<Row>& out,
                  std::vector<std::vector<Row>>& alongRows) override;
  Status locate(const std::string& table, const Match& match, const std::string& field, const Value& value, Row& out,
                bool& found) override;
  Status get(const std::string& table, const Key& key, Row& out, bool& found) override;
  Status tables(std::vector<std::string>& out) override;
  Status isEmpty(const std::string& table, bool& empty) override;
  Status insert(const std::string& table, const Row& row) override;
  Status update(const std::string& table, const Key& oldKey, const Row& row) override;
  Status increment(const std::string& table, const Key& key, size_t field, Row& row, bool& wrote) override;
  Status remove(const std::string& table, const Key& key) override;
  Status empty(const std::string& table) override;
  Status lock(const std::string& table, const Key& key) override;
  Status unlock(const std::string& table, const Key& key) override;
  Status lockedByOther(const std::string& table, const Key& key, bool& locked) override;
  Status count(const std::string& table, const Match& match, const Key& before, int64_t& total,
               int64_t& ahead) override;
  void setHolder(const std::string& name) override { locks_->setHolder(name); }
  Status lockHolder(const std::string& table, const Key& key, bool& locked, std::string& holder) override;
  uint64_t changeStamp() override;
  uint64_t lockStamp() override { return locks_->stamp(); }
  uint64_t waitForChange(uint64_t since, int timeoutMs) override;
  void holdReads(bool on) override {
    // A read transaction left by a held record's read belongs to no event.
    if (on != holding_) endSnapshot();
    holding_ = on;
  }

 private:
  // snapshot: before a read. Opens the read transaction when reads are
  // held, or when the read is of a record this user holds (`heldRecord`),
  // and none is open; otherwise ends one that is open, so that the read
  // sees the newest data.
  void snapshot(bool heldRecord = false);
  // endSnapshot: ends the read transaction, when one is open (before a
  // write or lock, and at the end of the event).
  void endSnapshot();
  // versionStamp: changeStamp from SQLite's `PRAGMA data_version`.
  uint64_t versionStamp();
  // inWal: whether the connection is in WAL mode (asked once, by a
  // statement that also makes SQLite open the WAL index; it stays so).
  bool inWal();
  // wrote: `st`, noting a committed write of this user in the stamp.
  Status wrote(Status st) {
    if (st.ok()) ++stamp_;
    return st;
  }

  // busyWait: SQLite's busy handler. While another connection writes, it
  // tries again every kBusyLook, up to kBusyWait since the first try of
  // this wait (then the statement fails as busy).
  static int busyWait(void* self, int tries);

  // The one place where SQLite result codes become host errors.
  Status status(int rc, std::string_view table) const;

  // checkOurs: ok for a database with no tables or with this engine's
  // catalog; err::StorageFailure naming `file` for one that holds tables of
  // another program.
  Status checkOurs(const std::string& file);
  Status find(const std::string& name, const Table*& out);
  // loadCatalog: reads the catalog (the rows of the table `uname` only, when
  // given), checks it against the stored tables (host/store/catalog.h) and
  // keeps the definitions; a lying catalog fails with its fault, keeping
  // nothing of it.
  Status loadCatalog(const std::string* uname = nullptr);
  // adopt: keeps `def` with the SQL pieces made from its names.
  void adopt(TableDef def);
  Status prepare(const std::string& sql, sqlite3_stmt*& out);
  Status exec(const std::string& sql);
  void bind(sqlite3_stmt* s, int index, const Value& v, FieldType type) const;
  // readRow: the current row of `s`; err::BadValue naming the field when a
  // stored value is of a kind the field cannot hold.
  // `first`: the statement's column of the table's first field.
  Status readRow(sqlite3_stmt* s, const Table& t, Row& out, int first = 0) const;
  // matchClause: appends " WHERE f = ? AND ..." for the match to `sql` (the
  // columns named `prefix` + column) and the fitted values to `binds`.
  Status matchClause(const Table& t, const Match& match, std::string& sql, std::vector<std::pair<Value, FieldType>>& binds,
                     std::string_view prefix = {});
  // scanRows: scan, and scanWith when `joined` (its tables in `along`).
  Status scanRows(const Table& t, const Match& match, const Key& from, bool inclusive, Direction dir, int limit,
                  bool joined, const std::vector<std::pair<const Table*, std::vector<int>>>& along,
                  std::vector<Row>& out, std::vector<std::vector<Row>>& alongRows);
  // keptScan: the statement kept for the scan shape `shape`; null when none.
  sqlite3_stmt* keptScan(const std::string& shape) const {
    auto it = shapes_.find(shape);
    return it == shapes_.end() ? nullptr : it->second;
  }
  // keepScan: the statement of `sql` prepared and kept for `shape`.
  Status keepScan(const std::string& shape, const std::string& sql, sqlite3_stmt*& out);
  // findKey: `find` and the table's fullKey together, as every keyed
  // operation begins.
  Status findKey(const std::string& table, const Key& key, const Table*& t, Key& k);
  // pinnedTo: whether `match` holds key field `i` equal to `v`.
  bool pinnedTo(const Table& t, const Match& match, size_t i, const Value& v) const;
  // step: reads up to `limit` rows of the bound statement into `out`.
  Status step(sqlite3_stmt* s, const Table& t, std::vector<Row>& out, int limit);
  // readKey: the row of `t` with the fitted key `k`, read in whatever
  // transaction is open (`found` false when none).
  Status readKey(const Table& t, const Key& k, Row& out, bool& found);
  // updateStatement: `t`'s update of a whole row by its old key (the
  // row's values, then the old key's), prepared once.
  Status updateStatement(const Table& t, sqlite3_stmt*& out);
  // waitOutDraw: after this user took the lock of the record `k` of `t`,
  // waits for a draw of it still in flight (RecordLocks::drawMarked) by
  // taking and giving back the database's write lock; the draw has then
  // committed or died. Fails when the write lock stays busy.
  Status waitOutDraw(const Table& t, const Key& k);
  // stepOne: runs the bound update or delete `s`, which must change exactly
  // one record: err::NoRecord for none; err::StorageFailure for more (the
  // caller's transaction then changes nothing).
  Status stepOne(sqlite3_stmt* s, const Table& t);
  // transaction: `body` in a write transaction, committed when it succeeds
  // and rolled back when it fails. In an open snapshot it runs there first
  // (its first write makes the snapshot the writer); when that is refused
  // as busy (a stale snapshot, another writer) it runs again in a
  // transaction of its own. Either way the snapshot is over afterwards.
  Status transaction(const std::function<Status()>& body);
  // run: one cached statement without parameters or rows (BEGIN, COMMIT).
  Status run(const char* sql);

  // The rules between tables (Reference). A referrer: a table that refers
  // to a master, and its rule.
  struct Referrer {
    const Table* table;
    const Reference* ref;
  };
  struct Doomed {
    const Table* table;
    Key key;
  };
  static constexpr int kMaxRuleDepth = 16;
  // referrers: the rules of every table that refers to `master` (read from
  // the catalog at each call: a table made since by another user counts).
  Status referrers(const Table& master, std::vector<Referrer>& out);
  // referring: the records of `r` that refer to the master record `key`.
  Status referring(const Referrer& r, const Key& key, std::vector<Row>& out);
  // referredAtAll: err::Referred when any record of `r` refers to any
  // record of `master`.
  Status referredAtAll(const Table& master, const Referrer& r);
  // doom: the records that go with the record `key` of `t` under Cascade
  // rules, deepest first, into `doomed`, each locked for this user (also in
  // `taken`, for the caller to release). Fails at a Restrict rule with
  // records (err::Referred) and at a record another user holds
  // (err::RecordLocked); nothing is deleted here.
  Status doom(const Table& t, const Key& key, int depth, std::vector<Doomed>& doomed, std::vector<Doomed>& taken);
  // deleteOne: deletes the record `key` of `t` (stepOne's rules).
  Status deleteOne(const Table& t, const Key& key);
  Status holdForWrite(const Table& t, const Key& key, bool& took);
  void releaseWrite(const Table& t, const Key& key, bool took);

  sqlite3* db_;
  std::unique_ptr<RecordLocks> locks_;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
  // The statements of the keyed read and the update of each table, taken
  // from stmts_ once (they are the counter's, drawn again and again).
  struct TableStatements {
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* update = nullptr;
  };
  std::unordered_map<const Table*, TableStatements> byTable_;
  // The scan statements, by shape (see the notes at the top), owned here.
  static constexpr size_t kMaxShapes = 128;
  std::unordered_map<std::string, sqlite3_stmt*> shapes_;
  // Room for the shape and the values of the scan being made (scanRows
  // runs to its end before the next one starts), reused from scan to scan.
  std::string shape_;
  std::vector<std::pair<Value, FieldType>> binds_;
  std::vector<int> matched_;
  SqlTables tables_;
  bool holding_ = false;    // reads are held: one snapshot until a write or lock
  bool inSnapshot_ = false;  // the read transaction is open
  mutable bool busy_ = false;  // the last failure that `status` saw was busy or locked
  uint64_t stamp_ = 0;
  int64_t dataVersion_ = -1;  // as last read
  WalHeader walHeader_;       // the WAL-index header as last read (zeros: none)
  int journal_ = -1;          // 1: the connection is in WAL mode; 0: not; -1: not asked yet
  std::chrono::steady_clock::time_point busySince_;  // the first try of busyWait's wait in progress
};

int SqliteStore::busyWait(void* self, int tries) {
  SqliteStore& store = *static_cast<SqliteStore*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) store.busySince_ = now;
  const auto left = store.busySince_ + kBusyWait - now;
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kBusyLook));
  return 1;
}

void SqliteStore::snapshot(bool heldRecord) {
  if (!holding_ && !heldRecord) {
    endSnapshot();
    return;
  }
  if (inSnapshot_) return;
  inSnapshot_ = run("BEGIN").ok();  // else the reads autocommit, as without a hold
}

void SqliteStore::endSnapshot() {
  if (!inSnapshot_) return;
  inSnapshot_ = false;
  if (run("COMMIT").ok()) return;
  exec("ROLLBACK");  // a read transaction has nothing to lose
}

Status SqliteStore::run(const char* sql) {
  sqlite3_stmt* s = nullptr;
  Status st = prepare(sql, s);
  if (!st.ok()) return st;
  Use use(s);
  return status(sqlite3_step(s), {});
}

uint64_t SqliteStore::changeStamp() {
  // While no read transaction is open, the WAL-index header first: alike
  // with the one seen at the last look, nobody committed since. In an open
  // one (a snapshot) it would count commits that the snapshot's reads
  // cannot see, so there (and when the header cannot be read) SQLite's own
  // counter decides, which an open read transaction holds still. Each road
  // compares with what it saw itself at an earlier look, so mixing them
  // may count a change twice, never miss one.
  WalHeader header;
  if (sqlite3_txn_state(db_, "main") == SQLITE_TXN_NONE && inWal() && lookAtWalHeader(db_, header)) {
    if (header != walHeader_) ++stamp_;
    walHeader_ = header;
    return stamp_;
  }
  return versionStamp();
}

uint64_t SqliteStore::versionStamp() {
  // Outside a snapshot the counter is read on its own, and the snapshot
  // that the reads after it open sees at least what it counted: a commit
  // in between is read now and counted again at the next look.
  sqlite3_stmt* s = nullptr;
  int64_t version = -1;
  if (prepare("PRAGMA data_version", s).ok()) {
    Use use(s);
    if (sqlite3_step(s) == SQLITE_ROW) version = sqlite3_column_int64(s, 0);
  }
  if (version < 0 || version != dataVersion_) ++stamp_;  // unreadable: a change, to be safe
  dataVersion_ = version;
  return stamp_;
}

bool SqliteStore::inWal() {
  if (journal_ < 0) {
    sqlite3_stmt* s = nullptr;
    journal_ = 0;
    if (prepare("PRAGMA journal_mode", s).ok()) {
      Use use(s);
      const unsigned char* mode = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_text(s, 0) : nullptr;
      journal_ = mode && sqlite3_stricmp(reinterpret_cast<const char*>(mode), "wal") == 0 ? 1 : 0;
    }
  }
  return journal_ == 1;
}

uint64_t SqliteStore::waitForChange(uint64_t since, int timeoutMs) {
  // Nothing wakes a waiter here: the counter is read every few
  // milliseconds, outside any snapshot (one would hide every change).
  endSnapshot();
  bool held = holding_;
  holding_ = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  uint64_t stamp = changeStamp();
  while (stamp == since && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kChangePoll);
    stamp = changeStamp();
  }
  holding_ = held;
  return stamp;
}

Status SqliteStore::status(int rc, std::string_view table) const {
  std::string where = table.empty() ? std::string() : " (table \"" + std::string(table) + "\")";
  switch (rc) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Status::Ok();
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
      return {keyViolation(table)};
    case SQLITE_CONSTRAINT_NOTNULL:
      return Status::Fail(err::BadValue, "A key field has no value" + where);
    case SQLITE_BUSY:
    case SQLITE_BUSY_RECOVERY:
    case SQLITE_BUSY_SNAPSHOT:
    case SQLITE_BUSY_TIMEOUT:
    case SQLITE_LOCKED:
    case SQLITE_LOCKED_SHAREDCACHE:
      busy_ = true;
      return Status::Fail(err::StorageFailure, "The database stayed busy with another user's write; try again" + where);
    default:
      return Status::Fail(err::StorageFailure,
                          std::string("The database failed") + where + ": " + sqlite3_errstr(rc) + " (" + sqlite3_errmsg(db_) + ")");
  }
}

Status SqliteStore::exec(const std::string& sql) {
  return status(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), {});
}

Status SqliteStore::init(const std::string& file) {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &SqliteStore::busyWait, this);
  // A double-quoted name that names no column is an error, never the text
  // between the quotes.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  Status st = checkOurs(file);
  if (st.ok()) st = exec("PRAGMA journal_mode=WAL");
  if (st.ok()) st = exec("PRAGMA synchronous=FULL");
  if (st.ok())
    st = exec(
        "CREATE TABLE IF NOT EXISTS \"__catalog\"(\"uname\" TEXT NOT NULL, \"pos\" INTEGER NOT NULL, "
        "\"tname\" TEXT NOT NULL, \"field\" TEXT NOT NULL, \"type\" TEXT NOT NULL, \"size\" INTEGER NOT NULL, "
        "\"keyCount\" INTEGER NOT NULL, \"indexed\" INTEGER NOT NULL, PRIMARY KEY(\"uname\", \"pos\")) WITHOUT ROWID");
  if (st.ok())
    st = exec(
        "CREATE TABLE IF NOT EXISTS \"__references\"(\"uname\" TEXT NOT NULL, \"ref\" INTEGER NOT NULL, "
        "\"master\" TEXT NOT NULL, \"fields\" TEXT NOT NULL, \"rule\" TEXT NOT NULL, \"refusal\" TEXT NOT NULL, "
        "PRIMARY KEY(\"uname\", \"ref\")) WITHOUT ROWID");
  if (st.ok()) st = loadCatalog();
  return st;
}

Status SqliteStore::checkOurs(const std::string& file) {
  sqlite3_stmt* s = nullptr;
  Status st = prepare(
      "SELECT \"name\" FROM \"sqlite_schema\" WHERE \"type\" IN ('table', 'view') AND \"name\" NOT LIKE 'sqlite\\_%' "
      "ESCAPE '\\' ORDER BY \"name\" = '__catalog' DESC, \"name\" LIMIT 1",
      s);
  if (!st.ok()) return st;
  Use use(s);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return Status::Ok();  // no tables at all: ours to make
  if (rc != SQLITE_ROW) return status(rc, {});
  if (std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "__catalog") return Status::Ok();
  return Status::Fail(err::StorageFailure, "The file \"" + file +
                                               "\" holds another program's tables, not a database of this one; "
                                               "it was left unchanged");
}

Status SqliteStore::prepare(const std::string& sql, sqlite3_stmt*& out) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) {
    out = it->second;
    return Status::Ok();
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return status(rc, {});
  stmts_.emplace(sql, s);
  out = s;
  return Status::Ok();
}

Status SqliteStore::find(const std::string& name, const Table*& out) {
  return tables_.find(name, [this](const std::string& uname) { return loadCatalog(&uname); }, out);
}

namespace {

Value columnValue(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL: return Value();
    case SQLITE_INTEGER: return Value(static_cast<int64_t>(sqlite3_column_int64(s, col)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(s, col));
    default: return Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, col)),
                                      static_cast<size_t>(sqlite3_column_bytes(s, col))));
  }
}

}  // namespace

Status SqliteStore::loadCatalog(const std::string* uname) {
  sqlite3_stmt* s = nullptr;
  Status st;
  if (uname) {
    // A table not known yet: read the catalog again only when it is there
    // (its rules may name tables not known yet either).
    st = prepare("SELECT 1 FROM \"__catalog\" WHERE \"uname\" = ?1 LIMIT 1", s);
    if (!st.ok()) return st;
    Use use(s);
    sqlite3_bind_text(s, 1, uname->c_str(), static_cast<int>(uname->size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return Status::Ok();
    if (rc != SQLITE_ROW) return status(rc, {});
  }
  std::vector<CatalogRow> rows;
  std::vector<ReferenceRow> references;
  std::vector<StoredColumn> columns;
  // The rules first, then the catalog, then the columns, each read seeing
  // at least what the one before saw: a table is made with its rows and its
  // rules in one transaction, so every rule read names a table whose rows
  // are read, and every table read has its columns.
  st = prepare("SELECT \"uname\", \"ref\", \"master\", \"fields\", \"rule\", \"refusal\" FROM \"__references\" "
               "ORDER BY \"uname\", \"ref\"",
               s);
  if (!st.ok()) return st;
  {
    Use use(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      references.push_back(ReferenceRow{columnValue(s, 0), columnValue(s, 1), columnValue(s, 2), columnValue(s, 3),
                                        columnValue(s, 4), columnValue(s, 5)});
    if (rc != SQLITE_DONE) return status(rc, {});
  }
  st = prepare("SELECT \"uname\", \"pos\", \"tname\", \"field\", \"type\", \"size\", \"keyCount\", \"indexed\" "
               "FROM \"__catalog\" ORDER BY \"uname\", \"pos\"",
               s);
  if (!st.ok()) return st;
  {
    Use use(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      rows.push_back(CatalogRow{columnValue(s, 0), columnValue(s, 1), columnValue(s, 2), columnValue(s, 3),
                                columnValue(s, 4), columnValue(s, 5), columnValue(s, 6), columnValue(s, 7)});
    if (rc != SQLITE_DONE) return status(rc, {});
  }
  if (rows.empty()) return Status::Ok();
  // The columns of the stored tables.
  st = prepare("SELECT m.\"name\", p.\"name\", p.\"type\", p.\"pk\" FROM \"sqlite_schema\" AS m, "
               "pragma_table_info(m.\"name\") AS p WHERE m.\"type\" = 'table'",
               s);
  if (!st.ok()) return st;
  {
    Use use(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      auto text = [&](int col) {
        const unsigned char* t = sqlite3_column_text(s, col);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      columns.push_back(StoredColumn{text(0), text(1), text(2), sqlite3_column_int(s, 3)});
    }
    if (rc != SQLITE_DONE) return status(rc, {});
  }
  std::vector<TableDef> defs;
  st = readCatalog(rows, references, columns, CatalogEngine{sqlType, true}, defs);
  if (!st.ok()) return st;
  for (TableDef& def : defs) adopt(std::move(def));
  return Status::Ok();
}

void SqliteStore::adopt(TableDef def) { tables_.adopt(sqlTable(std::move(def), quoteName)); }

Status SqliteStore::create(const TableDef& def) {
  endSnapshot();
  Status st = checkDef(def);
  if (!st.ok()) return st;
  const Table* existing = nullptr;
  st = find(def.name, existing);
  if (st.ok()) return {tableExists(def.name)};
  if (st.error.code != err::TableNotFound) return st;

  for (const Reference& r : def.references) {
    const Table* master = nullptr;
    st = find(r.master, master);
    if (!st.ok()) return Status::Fail(err::BadValue, "Cannot create table \"" + def.name + "\": " + st.error.text);
    if (std::string fault = referenceFault(def, r, master->def); !fault.empty())
      return Status::Fail(err::BadValue, "Cannot create table \"" + def.name + "\": " + fault);
  }

  st = exec("BEGIN IMMEDIATE");
  if (!st.ok()) return st;
  auto rollback = [&](Status failed) {
    exec("ROLLBACK");
    return failed;
  };
  // Another user may have created it since the look above.
  sqlite3_stmt* s = nullptr;
  st = prepare("SELECT 1 FROM \"__catalog\" WHERE \"uname\" = ?1", s);
  if (!st.ok()) return rollback(st);
  {
    Use use(s);
    std::string uname = upper(def.name);
    sqlite3_bind_text(s, 1, uname.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return rollback({tableExists(def.name)});
    if (rc != SQLITE_DONE) return rollback(status(rc, def.name));
  }

  std::string sql = "CREATE TABLE " + quoteName(def.name) + "(";
  std::string key;
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    sql += (i ? ", " : "") + quoteName(f.name) + " " + sqlType(f.type);
    if (static_cast<int>(i) < def.keyCount) {
      sql += " NOT NULL";
      key += (i ? ", " : "") + quoteName(f.name);
    }
  }
  sql += ", PRIMARY KEY(" + key + ")) WITHOUT ROWID";
  st = exec(sql);
  if (!st.ok()) return rollback(st);
  for (const std::string& ix : def.indexes) {
    const FieldDef& f = def.fields[fieldIndex(def, ix)];
    st = exec("CREATE INDEX " + quoteName("__index:" + upper(def.name) + ":" + upper(f.name)) + " ON " + quoteName(def.name) +
              "(" + quoteName(f.name) + ")");
    if (!st.ok()) return rollback(st);
  }
  st = prepare(
      "INSERT INTO \"__catalog\"(\"uname\", \"pos\", \"tname\", \"field\", \"type\", \"size\", \"keyCount\", \"indexed\") "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      s);
  if (!st.ok()) return rollback(st);
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    bool indexed = false;
    for (const std::string& ix : def.indexes) indexed = indexed || sameName(ix, f.name);
    Use use(s);
    std::string uname = upper(def.name);
    sqlite3_bind_text(s, 1, uname.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, static_cast<int>(i));
    sqlite3_bind_text(s, 3, def.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, f.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, fieldTypeName(f.type), -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 6, f.size);
    sqlite3_bind_int(s, 7, def.keyCount);
    sqlite3_bind_int(s, 8, indexed ? 1 : 0);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return rollback(status(rc, def.name));
  }
  st = prepare(
      "INSERT INTO \"__references\"(\"uname\", \"ref\", \"master\", \"fields\", \"rule\", \"refusal\") "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
      s);
  if (!st.ok()) return rollback(st);
  for (const ReferenceRow& r : referenceRows(def)) {
    Use use(s);
    int n = 1;
    for (const Value* v : {&r.uname, &r.ref, &r.master, &r.fields, &r.rule, &r.refusal}) {
      if (v->isString()) sqlite3_bind_text(s, n, v->toString().c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_int64(s, n, static_cast<sqlite3_int64>(v->toNumber()));
      ++n;
    }
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return rollback(status(rc, def.name));
  }
  st = exec("COMMIT");
  if (!st.ok()) return rollback(st);
  return wrote(Status::Ok());
}

void SqliteStore::bind(sqlite3_stmt* s, int index, const Value& v, FieldType type) const {
  if (!v.isAssigned()) {
    sqlite3_bind_null(s, index);
    return;
  }
  switch (type) {
    case FieldType::Number:
      sqlite3_bind_double(s, index, v.toNumber());
      return;
    case FieldType::LongInt:
      sqlite3_bind_int64(s, index, static_cast<sqlite3_int64>(v.toNumber()));
      return;
    case FieldType::Logical:
      sqlite3_bind_int(s, index, v.toLogical() ? 1 : 0);
      return;
    case FieldType::Graphic:
    case FieldType::OLE: {
      std::string b = v.toString();
      sqlite3_bind_blob64(s, index, b.data(), b.size(), SQLITE_TRANSIENT);
      return;
    }
    default: {
      std::string t = v.toString();
      sqlite3_bind_text64(s, index, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      return;
    }
  }
}

Status SqliteStore::readRow(sqlite3_stmt* s, const Table& t, Row& row, int first) const {
  // Each value is made in its place in the row (no blank first, no copy),
  // from the column's value as SQLite holds it: one look-up of the column
  // instead of one per question asked of it. (The connection is opened
  // without its mutex, so the value needs none.)
  const size_t n = t.def.fields.size();
  row.clear();
  row.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    int col = first + static_cast<int>(i);
    sqlite3_value* v = sqlite3_column_value(s, col);
    int kind = sqlite3_value_type(v);
    if (kind == SQLITE_NULL) {
      row.emplace_back();
      continue;
    }
    const FieldDef& f = t.def.fields[i];
    // A value that another program stored with a kind the field cannot
    // hold is refused, never read as 0 or as its text.
    auto refuse = [&](const char* what) {
      return Status::Fail(err::BadValue, "The field \"" + f.name + "\" of table \"" + t.def.name + "\" holds " + what +
                                             ", not a value of its type " + fieldTypeName(f.type));
    };
    switch (f.type) {
      case FieldType::Number:
        if (kind != SQLITE_FLOAT && kind != SQLITE_INTEGER) return refuse("text or bytes");
        row.emplace_back(sqlite3_value_double(v));
        break;
      case FieldType::LongInt:
      case FieldType::Logical: {
        if (kind != SQLITE_INTEGER) return refuse(kind == SQLITE_FLOAT ? "a fraction" : "text or bytes");
        sqlite3_int64 n = sqlite3_value_int64(v);
        if (f.type == FieldType::Logical) {
          row.emplace_back(n != 0);
        } else {
          if (n < INT32_MIN || n > INT32_MAX) return refuse("a number beyond the range of a long integer");
          row.emplace_back(static_cast<int64_t>(n));
        }
        break;
      }
      case FieldType::Graphic:
      case FieldType::OLE: {
        const void* b = sqlite3_value_blob(v);
        row.emplace_back(std::string_view(static_cast<const char*>(b), static_cast<size_t>(sqlite3_value_bytes(v))));
        break;
      }
      default: {
        if (kind != SQLITE_TEXT) return refuse(kind == SQLITE_BLOB ? "bytes" : "a number");
        const unsigned char* txt = sqlite3_value_text(v);
        row.emplace_back(std::string_view(reinterpret_cast<const char*>(txt), static_cast<size_t>(sqlite3_value_bytes(v))));
        break;
      }
    }
  }
  return Status::Ok();
}

Status SqliteStore::matchClause(const Table& t, const Match& match, std::string& sql,
                                std::vector<std::pair<Value, FieldType>>& binds, std::string_view prefix) {
  if (match.fields.size() != match.values.size())
    return Status::Fail(err::BadValue, "A filter on \"" + t.def.name + "\" needs one value per field");
  for (size_t i = 0; i < match.fields.size(); ++i) {
    int f = fieldIndex(t.def, match.fields[i]);
    if (f < 0) return {fieldNotFound(t.def.name, match.fields[i])};
    Value v;
    Status st = fitValue(t.def.fields[f], match.values[i], v);
    if (!st.ok()) return st;
    sql += (binds.empty() ? " WHERE " : " AND ");
    sql.append(prefix).append(t.cols[f]).append(" = ?");
    binds.emplace_back(std::move(v), t.def.fields[f].type);
  }
  return Status::Ok();
}

Status SqliteStore::findKey(const std::string& table, const Key& key, const Table*& t, Key& k) {
  return tables_.findKey(table, key, [this](const std::string& uname) { return loadCatalog(&uname); }, t, k);
}



bool SqliteStore::pinnedTo(const Table& t, const Match& match, size_t i, const Value& v) const {
  for (size_t m = 0; m < match.fields.size() && m < match.values.size(); ++m) {
    if (!sameName(match.fields[m], t.def.fields[i].name)) continue;
    Value fitted;
    if (fitValue(t.def.fields[i], match.values[m], fitted).ok() && fitted == v) return true;
  }
  return false;
}

Status SqliteStore::step(sqlite3_stmt* s, const Table& t, std::vector<Row>& out, int limit) {
  while (static_cast<int>(out.size()) < limit) {
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return status(rc, t.def.name);
    Row row;
    if (Status st = readRow(s, t, row); !st.ok()) {
      out.clear();
      return st;
    }
    out.push_back(std::move(row));
  }
  return Status::Ok();
}

Status SqliteStore::scan(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir,
                         int limit, std::vector<Row>& out) {
  out.clear();
  snapshot();
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  std::vector<std::vector<Row>> none;
  return scanRows(*t, match, from, inclusive, dir, limit, false, {}, out, none);
}

Status SqliteStore::scanWith(const std::string& table, const Match& match, const Key& from, bool inclusive,
                             Direction dir, int limit, const std::vector<Along>& along, std::vector<Row>& out,
                             std::vector<std::vector<Row>>& alongRows) {
  out.clear();
  alongRows.clear();
  snapshot();
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  std::vector<std::pair<const Table*, std::vector<int>>> joins;
  bool joinable = false;
  st = tables_.findAlong(*t, along, [this](const std::string& uname) { return loadCatalog(&uname); }, joins, joinable);
  if (!st.ok()) return st;
  if (!joinable) return Store::scanWith(table, match, from, inclusive, dir, limit, along, out, alongRows);
  return scanRows(*t, match, from, inclusive, dir, limit, true, joins, out, alongRows);
}

Status SqliteStore::scanRows(const Table& table, const Match& match, const Key& from, bool inclusive, Direction dir,
                             int limit, bool joined, const std::vector<std::pair<const Table*, std::vector<int>>>& along,
                             std::vector<Row>& out, std::vector<std::vector<Row>>& alongRows) {
  const Table* t = &table;
  if (limit <= 0) return Status::Ok();
  Key start;
  Status st = fitKey(t->def, from, start);
  if (!st.ok()) return st;
  if (match.fields.size() != match.values.size())
    return Status::Fail(err::BadValue, "A filter on \"" + t->def.name + "\" needs one value per field");
  // The shape: the table, the tables read along with the fields that name
  // them, the fields matched, the key fields compared, inclusive, direction.
  std::string& shape = shape_;
  shape.clear();
  auto put = [&shape](const auto& x) { shape.append(reinterpret_cast<const char*>(&x), sizeof x); };
  put(t);
  put(joined);
  for (const auto& [a, cols] : along) {
    put(a);
    for (int c : cols) put(c);
    put(-1);
  }
  std::vector<std::pair<Value, FieldType>>& binds = binds_;
  std::vector<int>& matched = matched_;
  binds.clear();
  matched.clear();
  for (size_t i = 0; i < match.fields.size(); ++i) {
    int f = fieldIndex(t->def, match.fields[i]);
    if (f < 0) return {fieldNotFound(t->def.name, match.fields[i])};
    Value v;
    st = fitValue(t->def.fields[f], match.values[i], v);
    if (!st.ok()) return st;
    binds.emplace_back(std::move(v), t->def.fields[f].type);
    matched.push_back(f);
    put(f);
  }
  bool forward = dir == Direction::Forward;
  // Leading key fields that the match pins to the values `start` has too
  // leave the comparison, so that the index seeks on the whole key.
  size_t pinned = 0;
  while (pinned < start.size() && pinnedTo(*t, match, pinned, start[pinned])) ++pinned;
  if (pinned == start.size() && !start.empty() && !inclusive) return Status::Ok();
  for (size_t i = pinned; i < start.size(); ++i) binds.emplace_back(start[i], t->def.fields[i].type);
  put(-2);
  put(pinned);
  put(start.size());
  put(inclusive);
  put(forward);

  sqlite3_stmt* s = keptScan(shape);
  if (!s) {
    SqlJoined j = joined ? sqlJoined(*t, along) : SqlJoined{};
    const std::string& prefix = j.prefix;
    std::string sql = "SELECT " + (joined ? j.columns + " FROM " + j.from : t->columns + " FROM " + t->name);
    for (size_t i = 0; i < matched.size(); ++i)
      sql += (i ? " AND " : " WHERE ") + prefix + t->cols[static_cast<size_t>(matched[i])] + " = ?";
    if (pinned < start.size()) {
      std::string lhs, rhs;
      for (size_t i = pinned; i < start.size(); ++i) {
        lhs += (i > pinned ? ", " : "") + prefix + t->cols[i];
        rhs += i > pinned ? ", ?" : "?";
      }
      const char* op = forward ? (inclusive ? " >= " : " > ") : (inclusive ? " <= " : " < ");
      sql += (matched.empty() ? " WHERE (" : " AND (") + lhs + ")" + op + "(" + rhs + ")";
    }
    sql += " ORDER BY " + (joined ? j.orderBy(*t, forward) : forward ? t->keyList : t->keyListDesc);
    sql += " LIMIT ?";
    st = keepScan(shape, sql, s);
    if (!st.ok()) return st;
  }
  Use use(s);
  int n = 1;
  for (auto& [v, type] : binds) bind(s, n++, v, type);
  sqlite3_bind_int(s, n, limit);
  out.reserve(static_cast<size_t>(std::min(limit, 64)));  // a window's rows, without growing
  if (!joined) return step(s, *t, out, limit);
  alongRows.reserve(out.capacity());
  // A joined table's record is there when its first key column is: key
  // fields are never blank.
  while (static_cast<int>(out.size()) < limit) {
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
      if (Status done = status(rc, t->def.name); !done.ok()) {
        out.clear();
        alongRows.clear();
        return done;
      }
      break;
    }
    Row row;
    std::vector<Row> rows(along.size());
    st = readRow(s, *t, row);
    int col = static_cast<int>(t->def.fields.size());
    for (size_t j = 0; st.ok() && j < along.size(); ++j) {
      const Table& a = *along[j].first;
      if (sqlite3_column_type(s, col) != SQLITE_NULL) st = readRow(s, a, rows[j], col);
      col += static_cast<int>(a.def.fields.size());
    }
    if (!st.ok()) {
      out.clear();
      alongRows.clear();
      return st;
    }
    out.push_back(std::move(row));
    alongRows.push_back(std::move(rows));
  }
  return Status::Ok();
}

Status SqliteStore::keepScan(const std::string& shape, const std::string& text, sqlite3_stmt*& out) {
  if (shapes_.size() >= kMaxShapes) {
    for (auto& [kept, stmt] : shapes_) sqlite3_finalize(stmt);
    shapes_.clear();
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return status(rc, {});
  shapes_.emplace(shape, s);
  out = s;
  return Status::Ok();
}

Status SqliteStore::count(const std::string& table, const Match& match, const Key& before, int64_t& total,
                          int64_t& ahead) {
  total = ahead = 0;
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  Key start;
  st = fitKey(t->def, before, start);
  if (!st.ok()) return st;
  std::string sql = "SELECT count(*)";
  std::vector<std::pair<Value, FieldType>> binds;
  if (!start.empty()) {
    std::string lhs, rhs;
    for (size_t i = 0; i < start.size(); ++i) {
      lhs += (i ? ", " : "") + t->cols[i];
      rhs += i ? ", ?" : "?";
      binds.emplace_back(start[i], t->def.fields[i].type);
    }
    sql += ", coalesce(sum((" + lhs + ") < (" + rhs + ")), 0)";
  } else {
    sql += ", 0";
  }
  sql += " FROM " + t->name;
  std::vector<std::pair<Value, FieldType>> where;  // after those of the select list
  st = matchClause(*t, match, sql, where);
  if (!st.ok()) return st;
  binds.insert(binds.end(), where.begin(), where.end());
  sqlite3_stmt* s = nullptr;
  st = prepare(sql, s);
  if (!st.ok()) return st;
  Use use(s);
  int n = 1;
  for (auto& [v, type] : binds) bind(s, n++, v, type);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return status(rc, t->def.name);
  total = sqlite3_column_int64(s, 0);
  ahead = sqlite3_column_int64(s, 1);
  return Status::Ok();
}

Status SqliteStore::locate(const std::string& table, const Match& match, const std::string& field, const Value& value,
                           Row& out, bool& found) {
  found = false;
  snapshot();
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  int f = fieldIndex(t->def, field);
  if (f < 0) return {fieldNotFound(t->def.name, field)};
  Match m = match;
  m.fields.push_back(t->def.fields[f].name);
  m.values.push_back(value);
  std::string sql = "SELECT " + t->columns + " FROM " + t->name;
  std::vector<std::pair<Value, FieldType>> binds;
  st = matchClause(*t, m, sql, binds);
  if (!st.ok()) return st;
  sql += " ORDER BY " + t->keyList + " LIMIT 1";
  sqlite3_stmt* s = nullptr;
  st = prepare(sql, s);
  if (!st.ok()) return st;
  Use use(s);
  int n = 1;
  for (auto& [v, type] : binds) bind(s, n++, v, type);
  std::vector<Row> rows;
  st = step(s, *t, rows, 1);
  if (st.ok() && !rows.empty()) {
    out = std::move(rows.front());
    found = true;
  }
  return st;
}

Status SqliteStore::get(const std::string& table, const Key& key, Row& out, bool& found) {
  found = false;
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  snapshot(st.ok() && locks_->holds(t->def.name, k));
  if (!st.ok()) return st;
  return readKey(*t, k, out, found);
}

Status SqliteStore::readKey(const Table& t, const Key& k, Row& out, bool& found) {
  found = false;
  Status st;
  sqlite3_stmt*& s = byTable_[&t].get;
  if (!s) st = prepare("SELECT " + t.columns + " FROM " + t.name + " WHERE " + t.keyCondition(Placeholders::Question, 1), s);
  if (!st.ok()) return st;
  Use use(s);
  for (int i = 0; i < t.def.keyCount; ++i) bind(s, i + 1, k[i], t.def.fields[i].type);
  std::vector<Row> rows;
  st = step(s, t, rows, 1);
  if (st.ok() && !rows.empty()) {
    out = std::move(rows.front());
    found = true;
  }
  return st;
}

Status SqliteStore::tables(std::vector<std::string>& out) {
  out.clear();
  Status st = loadCatalog();
  if (!st.ok()) return st;
  out = tables_.names();
  return Status::Ok();
}

Status SqliteStore::isEmpty(const std::string& table, bool& empty) {
  empty = true;
  snapshot();
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  sqlite3_stmt* s = nullptr;
  st = prepare("SELECT 1 FROM " + t->name + " LIMIT 1", s);
  if (!st.ok()) return st;
  Use use(s);
  int rc = sqlite3_step(s);
  empty = rc != SQLITE_ROW;
  return status(rc, t->def.name);
}

Status SqliteStore::holdForWrite(const Table& t, const Key& key, bool& took) {
  took = false;
  Status st = locks_->lock(t.def.name, key);
  took = st.ok();
  return st;
}

void SqliteStore::releaseWrite(const Table& t, const Key& key, bool took) {
  if (took) locks_->unlock(t.def.name, key);
}

Status SqliteStore::insert(const std::string& table, const Row& row) {
  endSnapshot();
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  Row r;
  st = fitRow(t->def, row, r);
  if (!st.ok()) return st;
  std::string sql = "INSERT INTO " + t->name + "(" + t->columns + ") VALUES(";
  for (size_t i = 0; i < r.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  sqlite3_stmt* s = nullptr;
  st = prepare(sql, s);
  if (!st.ok()) return st;
  Key key = keyOf(t->def, r);
  bool took = false;
  st = holdForWrite(*t, key, took);
  if (!st.ok()) return st;
  {
    Use use(s);
    for (size_t i = 0; i < r.size(); ++i) bind(s, static_cast<int>(i) + 1, r[i], t->def.fields[i].type);
    st = status(sqlite3_step(s), t->def.name);
  }
  releaseWrite(*t, key, took);
  return wrote(st);
}

Status SqliteStore::update(const std::string& table, const Key& oldKey, const Row& row) {
  // An open snapshot stays: the update runs in it when it can (transaction).
  const Table* t = nullptr;
  Key old;
  Status st = findKey(table, oldKey, t, old);
  if (!st.ok()) return st;
  Row r;
  st = fitRow(t->def, row, r);
  if (!st.ok()) return st;
  sqlite3_stmt* s = nullptr;
  st = updateStatement(*t, s);
  if (!st.ok()) return st;

  Key key = keyOf(t->def, r);
  bool tookOld = false, tookNew = false;
  st = holdForWrite(*t, old, tookOld);
  if (st.ok() && !(key == old)) {
    st = holdForWrite(*t, key, tookNew);
  }
  if (st.ok()) {
    Use use(s);
    int n = 1;
    for (size_t i = 0; i < r.size(); ++i) bind(s, n++, r[i], t->def.fields[i].type);
    for (int i = 0; i < t->def.keyCount; ++i) bind(s, n++, old[i], t->def.fields[i].type);
    st = transaction([&] {
      if (!(key == old)) {
        std::vector<Referrer> refs;
        Status c = referrers(*t, refs);
        for (size_t i = 0; c.ok() && i < refs.size(); ++i) {
          std::vector<Row> rows;
          c = referring(refs[i], old, rows);
          if (c.ok() && !rows.empty()) c = {referred(t->def.name, refs[i].table->def.name, rows.size(), true)};
        }
        if (!c.ok()) return c;
      }
      return stepOne(s, *t);
    });
  }
  endSnapshot();  // when the update never got to its transaction
  releaseWrite(*t, key, tookNew);
  releaseWrite(*t, old, tookOld);
  return wrote(st);
}

Status SqliteStore::updateStatement(const Table& t, sqlite3_stmt*& out) {
  sqlite3_stmt*& s = byTable_[&t].update;
  Status st;
  if (!s) {
    std::string sql = "UPDATE " + t.name + " SET ";
    for (size_t i = 0; i < t.cols.size(); ++i) sql += (i ? ", " : "") + t.cols[i] + " = ?";
    sql += " WHERE ";
    sql += t.keyCondition(Placeholders::Question, static_cast<int>(t.cols.size()) + 1);
    st = prepare(sql, s);
  }
  out = s;
  return st;
}

Status SqliteStore::increment(const std::string& table, const Key& key, size_t field, Row& row, bool& wrote) {
  wrote = false;
  row.clear();
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  // This user's own hold is counted once more, as lock, get, update and
  // unlock do.
  if (locks_->holds(t->def.name, k)) return Store::increment(table, key, field, row, wrote);
  sqlite3_stmt* update = nullptr;
  if (!(st = updateStatement(*t, update)).ok()) return st;
  endSnapshot();
  // The writer from the start: the read below sees the newest commit, and
  // no one else writes until this commits or rolls back (other drawers
  // wait for it in busyWait).
  if (!(st = run("BEGIN IMMEDIATE")).ok()) return st;
  bool taken = true;
  st = locks_->startDraw(t->def.name, k, taken);
  if (st.ok() && taken) {
    // Another user holds the record (or empties its table): it waits for
    // them as a lock does, up to the hand-over's bound, and is refused then.
    exec("ROLLBACK");
    locks_->endDraw(false);
    return Store::increment(table, key, field, row, wrote);
  }
  bool found = false;
  if (st.ok()) st = readKey(*t, k, row, found);
  Row next;
  if (st.ok()) st = countedUp(t->def.name, found, row, field, next);
  if (st.ok()) {
    Use use(update);
    int n = 1;
    for (size_t i = 0; i < next.size(); ++i) bind(update, n++, next[i], t->def.fields[i].type);
    for (int i = 0; i < t->def.keyCount; ++i) bind(update, n++, k[i], t->def.fields[i].type);
    st = stepOne(update, *t);
  }
  if (st.ok()) st = run("COMMIT");
  if (!st.ok()) exec("ROLLBACK");
  // After the commit: a user who locks the record after this sees the mark
  // until then and waits for the write lock (waitOutDraw).
  locks_->endDraw(st.ok());
  if (!st.ok()) return st;
  wrote = true;
  row = std::move(next);
  return this->wrote(st);
}

Status SqliteStore::waitOutDraw(const Table& t, const Key& k) {
  if (!locks_->drawMarked(t.def.name, k)) return Status::Ok();
  Status st = run("BEGIN IMMEDIATE");
  if (!st.ok()) return st;
  locks_->clearDeadDraw();  // no draw is in flight now: a mark left is a dead drawer's
  exec("ROLLBACK");
  return Status::Ok();
}

Status SqliteStore::stepOne(sqlite3_stmt* s, const Table& t) {
  Status st = status(sqlite3_step(s), t.def.name);
  if (!st.ok()) {
    sqlite3_reset(s);  // keeps the bindings: a transaction refused as busy runs it again
    return st;
  }
  const int n = sqlite3_changes(db_);
  if (n == 0) return {noRecord(t.def.name)};
  if (n != 1)
    return Status::Fail(err::StorageFailure, "A write of one record of table \"" + t.def.name + "\" would have changed " +
                                                 std::to_string(n) + " records; nothing was changed");
  return Status::Ok();
}

Status SqliteStore::transaction(const std::function<Status()>& body) {
  if (inSnapshot_) {
    inSnapshot_ = false;
    busy_ = false;
    Status st = body();
    if (st.ok()) st = run("COMMIT");
    if (st.ok()) return st;
    exec("ROLLBACK");
    if (!busy_) return st;
    // Refused as busy: nothing was written; again, as the writer from the start.
  }
  Status st = run("BEGIN IMMEDIATE");
  if (!st.ok()) return st;
  st = body();
  if (st.ok()) st = run("COMMIT");
  if (!st.ok()) exec("ROLLBACK");
  return st;
}

Status SqliteStore::referrers(const Table& master, std::vector<Referrer>& out) {
  out.clear();
  std::vector<std::string> unames;
  sqlite3_stmt* s = nullptr;
  Status st = prepare("SELECT DISTINCT \"uname\" FROM \"__references\" WHERE \"master\" = ?1", s);
  if (!st.ok()) return st;
  {
    Use use(s);
    std::string uname = upper(master.def.name);
    sqlite3_bind_text(s, 1, uname.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) unames.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    if (rc != SQLITE_DONE) return status(rc, master.def.name);
  }
  for (const std::string& uname : unames) {
    const Table* child = nullptr;
    if (st = find(uname, child); !st.ok()) return st;
    for (const Reference& r : child->def.references)
      if (sameName(r.master, master.def.name)) out.push_back({child, &r});
  }
  return Status::Ok();
}

Status SqliteStore::referring(const Referrer& r, const Key& key, std::vector<Row>& out) {
  out.clear();
  const Table& c = *r.table;
  std::string sql = "SELECT " + c.columns + " FROM " + c.name + " WHERE ";
  std::vector<FieldType> types;
  for (size_t i = 0; i < r.ref->fields.size(); ++i) {
    int f = fieldIndex(c.def, r.ref->fields[i]);
    sql += (i ? " AND " : "") + c.cols[static_cast<size_t>(f)] + " = ?" + std::to_string(i + 1);
    types.push_back(c.def.fields[static_cast<size_t>(f)].type);
  }
  sqlite3_stmt* s = nullptr;
  Status st = prepare(sql + " ORDER BY " + c.keyList, s);
  if (!st.ok()) return st;
  Use use(s);
  for (size_t i = 0; i < types.size() && i < key.size(); ++i) bind(s, static_cast<int>(i) + 1, key[i], types[i]);
  return step(s, c, out, std::numeric_limits<int>::max());
}

Status SqliteStore::doom(const Table& t, const Key& key, int depth, std::vector<Doomed>& doomed,
                         std::vector<Doomed>& taken) {
  if (depth > kMaxRuleDepth)
    return Status::Fail(err::StorageFailure, "The rules between the tables reach more than " +
                                                 std::to_string(kMaxRuleDepth) + " tables deep (table \"" + t.def.name + "\")");
  std::vector<Referrer> refs;
  Status st = referrers(t, refs);
  for (size_t i = 0; st.ok() && i < refs.size(); ++i) {
    std::vector<Row> rows;
    if (st = referring(refs[i], key, rows); !st.ok() || rows.empty()) continue;
    const Table& child = *refs[i].table;
    if (refs[i].ref->onDelete == OnDelete::Restrict) {
      Row master;
      bool found = false;
      get(t.def.name, key, master, found);
      return {Error{err::Referred, refusalText(*refs[i].ref, t.def, master, child.def.name, rows.size())}};
    }
    for (const Row& row : rows) {
      Key k = keyOf(child.def, row);
      bool known = false;
      for (const Doomed& d : doomed) known = known || (d.table == &child && d.key == k);
      if (known) continue;
      if (st = locks_->lock(child.def.name, k); !st.ok()) {
        if (st.error.code == err::RecordLocked)
          st = Status::Fail(err::RecordLocked, "The record of \"" + t.def.name + "\" cannot be deleted now: a record of \"" +
                                                   child.def.name + "\" that would be deleted with it is locked by another user");
        return st;
      }
      taken.push_back({&child, k});
      if (st = doom(child, k, depth + 1, doomed, taken); !st.ok()) return st;
      doomed.push_back({&child, k});
    }
  }
  return st;
}

Status SqliteStore::referredAtAll(const Table& master, const Referrer& r) {
  const Table& c = *r.table;
  std::string fields;
  for (const std::string& f : r.ref->fields) fields += (fields.empty() ? "" : ", ") + c.cols[static_cast<size_t>(fieldIndex(c.def, f))];
  sqlite3_stmt* s = nullptr;
  Status st = prepare("SELECT count(*) FROM " + c.name + " WHERE (" + fields + ") IN (SELECT " + master.keyList + " FROM " +
                          master.name + ")",
                      s);
  if (!st.ok()) return st;
  Use use(s);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return status(rc, c.def.name);
  const sqlite3_int64 n = sqlite3_column_int64(s, 0);
  if (n == 0) return Status::Ok();
  return Status::Fail(err::Referred, "The records of \"" + master.def.name + "\" cannot all be deleted: " +
                                         std::to_string(n) + (n == 1 ? " record of \"" : " records of \"") + c.def.name +
                                         (n == 1 ? "\" refers" : "\" refer") + " to them");
}

Status SqliteStore::deleteOne(const Table& t, const Key& key) {
  sqlite3_stmt* s = nullptr;
  Status st = prepare("DELETE FROM " + t.name + " WHERE " + t.keyCondition(Placeholders::Question, 1), s);
  if (!st.ok()) return st;
  Use use(s);
  for (int i = 0; i < t.def.keyCount; ++i) bind(s, i + 1, key[static_cast<size_t>(i)], t.def.fields[static_cast<size_t>(i)].type);
  return stepOne(s, t);
}

Status SqliteStore::remove(const std::string& table, const Key& key) {
  endSnapshot();
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  bool took = false;
  st = holdForWrite(*t, k, took);
  if (!st.ok()) return st;
  // The writer's lock of the database is held from the first read of the
  // records that go with it to the commit: no one adds one in between.
  std::vector<Doomed> doomed, taken;
  st = transaction([&] {
    Status s = doom(*t, k, 0, doomed, taken);
    for (size_t i = 0; s.ok() && i < doomed.size(); ++i) s = deleteOne(*doomed[i].table, doomed[i].key);
    return s.ok() ? deleteOne(*t, k) : s;
  });
  for (const Doomed& d : taken) locks_->unlock(d.table->def.name, d.key);
  releaseWrite(*t, k, took);
  return wrote(st);
}

Status SqliteStore::empty(const std::string& table) {
  endSnapshot();
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  sqlite3_stmt* s = nullptr;
  st = prepare("DELETE FROM " + t->name, s);
  if (!st.ok()) return st;
  st = locks_->lockTable(t->def.name);
  if (!st.ok()) return st;
  st = transaction([&] {
    std::vector<Referrer> refs;
    Status c = referrers(*t, refs);
    for (size_t i = 0; c.ok() && i < refs.size(); ++i) c = referredAtAll(*t, refs[i]);
    if (!c.ok()) return c;
    Use use(s);
    return status(sqlite3_step(s), t->def.name);
  });
  locks_->unlockTable(t->def.name);
  return wrote(st);
}

Status SqliteStore::lock(const std::string& table, const Key& key) {
  endSnapshot();
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  const bool had = locks_->holds(t->def.name, k);
  if (!(st = locks_->lock(t->def.name, k)).ok() || had) return st;
  // The first read after the lock must see a draw that was in flight.
  st = waitOutDraw(*t, k);
  if (!st.ok()) locks_->unlock(t->def.name, k);
  return st;
}

Status SqliteStore::unlock(const std::string& table, const Key& key) {
  if (!holding_) endSnapshot();  // the held record's read transaction, when no write ended it
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  return locks_->unlock(t->def.name, k);
}

Status SqliteStore::lockedByOther(const std::string& table, const Key& key, bool& locked) {
  locked = false;
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  return locks_->lockedByOther(t->def.name, k, locked);
}

Status SqliteStore::lockHolder(const std::string& table, const Key& key, bool& locked, std::string& holder) {
  locked = false;
  holder.clear();
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  return locks_->lockHolder(t->def.name, k, locked, holder);
}

}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& directory, Error& error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (!std::filesystem::is_directory(directory)) {
    error = Error{err::StorageFailure, "Cannot open the database directory \"" + directory + "\"" +
                                           (ec ? ": " + ec.message() : std::string())};
    return nullptr;
  }
  std::string file = (std::filesystem::path(directory) / kSqliteFile).string();
  auto locks = RecordLocks::open((std::filesystem::path(directory) / kLockFile).string(), error);
  if (!locks) return nullptr;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = Error{err::StorageFailure, "Cannot open the database \"" + file + "\": " + sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(db, std::move(locks));
  Status st = store->init(file);
  if (!st.ok()) {
    error = st.error;
    return nullptr;
  }
  return store;
}

}  // namespace host
