// The table contract's storage seam: one small interface that every engine
// (SQLite for one machine, PostgreSQL for many) implements. Cursors, the data
// model and the library never see an engine: they go through `Store`.
//
// Ownership: a `Store` is opened once per host session (one user, by
// Session::store); it owns its engine connection and its lock handle, so
// two sessions are two users even inside one process. All reads are
// indexed: an engine never loads a whole table. Threads: a Store is used by
// one thread at a time (its session's); the free functions below may be
// called from any thread.
//
// Results: every operation returns `Status`; a failed one carries the host
// error that the caller leaves pending. The one place where an engine's own
// result codes become host errors is inside each engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/error.h"
#include "host/core/value.h"

namespace host {

enum class FieldType { Alpha, Number, LongInt, Logical, Memo, FmtMemo, Graphic, OLE };
// fieldTypeName: "ALPHA", "NUMBER", "LONGINT", "LOGICAL", "MEMO", "FMTMEMO",
// "GRAPHIC", "OLEOBJ" (the names that a field's `fieldType` reports).
const char* fieldTypeName(FieldType t);

struct FieldDef {
  std::string name;  // as the table defines it: "Deal Index"
  FieldType type = FieldType::Alpha;
  int size = 0;      // characters, for Alpha
};

// OnDelete: what the delete of a master record does to the records of
// another table that refer to it.
enum class OnDelete {
  Restrict,  // the delete is refused while any record refers to it
  Cascade,   // they are deleted with it, in the same transaction
};

// Reference: a rule between a master table and this table, whose `fields`
// hold the key of a master record (in the order of the master's key
// fields). Defined with this table and kept in the catalog.
struct Reference {
  std::string master;               // "DEALS.DB"
  std::vector<std::string> fields;  // {"Deal Index"}
  OnDelete onDelete = OnDelete::Restrict;
  // refusal: the text of a delete refused by a Restrict rule ("" for the
  // engine's own): "{count}" becomes the number of records that refer to
  // the master record, "{s}" "s" unless that number is 1, and "{Field}" the
  // value of the master record's field of that name.
  std::string refusal = {};
};

struct TableDef {
  std::string name;              // "DEALS.DB"
  std::vector<FieldDef> fields;  // in the table's own order
  int keyCount = 1;              // the leading fields that form the primary key
  std::vector<std::string> indexes;  // further indexed fields (locate)
  std::vector<Reference> references = {};  // rules towards master tables
};

using Key = std::vector<Value>;  // values of the key fields, in order
using Row = std::vector<Value>;  // values of all fields, in table order

struct Status {
  Error error;
  bool ok() const { return !error.isSet(); }
  static Status Ok() { return {}; }
  static Status Fail(int code, std::string text) { return {Error{code, std::move(text)}}; }
};

// A filter: field = value for each pair (best on leading key fields or
// indexed fields, which the engines seek). Values are fitted to the fields'
// types; an unassigned value matches no row.
struct Match {
  std::vector<std::string> fields;
  std::vector<Value> values;
};

enum class Direction { Forward, Backward };

// A table read along with the rows of a scan (Store::scanWith): for each
// row, the record of `table` whose key fields (all of them, in order) hold
// the values of the scanned row's fields `fields`.
struct Along {
  std::string table;                // "INVESTOR.DB"
  std::vector<std::string> fields;  // of the scanned table: {"Investor Index"}
};

// Another user's lock on a record, as a store tells it (Store::lockHolder).
struct RecordLock {
  bool locked = false;  // another user holds the record
  std::string holder;   // who, where the engine can tell ("" otherwise)
};

// countable: whether Store::increment counts up this value: blank, or a
// whole number from 0 to 2^53 - 1, so that it and the next number are
// exact.
bool countable(const Value& v);
// notCountable: the error of an increment whose field holds anything else
// (err::BadValue).
Error notCountable();
// countedUp: `next` as `row`, the record read for an increment (`found`:
// whether there was one), with its field `field` counted up, a blank as 0.
// err::NoRecord (naming `table`) when there was none, notCountable() when
// the field cannot be counted; `next` is then untouched.
Status countedUp(std::string_view table, bool found, const Row& row, size_t field, Row& next);

// One user's connection to one database.
class Store {
 public:
  virtual ~Store() = default;

  // describe: the definition of `table` (matched without regard to case);
  // err::TableNotFound naming it when there is none.
  virtual Status describe(const std::string& table, TableDef& out) = 0;
  // create: a new table (see checkDef in host/store/schema.h for what a definition
  // must be: err::BadValue otherwise); err::StorageFailure when a table of
  // that name exists already.
  virtual Status create(const TableDef& def) = 0;

  // scan: up to `limit` rows of `table` that satisfy `match`, in primary-key
  // order (Forward) or reverse (Backward), starting after `from` (or at it
  // when `inclusive`); from the first (last) row when `from` is empty. A
  // `from` shorter than the key compares on its leading fields only.
  virtual Status scan(const std::string& table, const Match& match, const Key& from, bool inclusive,
                      Direction dir, int limit, std::vector<Row>& out) = 0;
  // scanWith: `scan`, and with each row read, the record of each table of
  // `along` that the row names: alongRows[i][j] for out[i] and along[j], an
  // empty row where there is none (also where one of the row's fields is
  // blank or does not fit the key field). The engines that speak SQL read
  // it all in one statement (a join); this default runs the scan, then one
  // key read per row and table. On failure `out` and `alongRows` are empty.
  virtual Status scanWith(const std::string& table, const Match& match, const Key& from, bool inclusive,
                          Direction dir, int limit, const std::vector<Along>& along, std::vector<Row>& out,
                          std::vector<std::vector<Row>>& alongRows);
  // locate: the first row in key order whose `field` equals `value` within
  // `match`; ok with `found` false when there is none.
  virtual Status locate(const std::string& table, const Match& match, const std::string& field,
                        const Value& value, Row& out, bool& found) = 0;
  // get: the row with this primary key; ok with `found` false when none.
  virtual Status get(const std::string& table, const Key& key, Row& out, bool& found) = 0;
  // tables: the names of every table of the database, as created, in no
  // particular order (empty for a database without tables).
  virtual Status tables(std::vector<std::string>& out) = 0;
  // isEmpty: whether `table` has no rows.
  virtual Status isEmpty(const std::string& table, bool& empty) = 0;
  // count: how many rows of `table` satisfy `match` (`total`), and how many
  // of those come before the key `before` in key order (`ahead`; 0 when
  // `before` is empty), so that a record's place among them is ahead + 1.
  // The engines count in SQL; this default counts the rows of a scan.
  virtual Status count(const std::string& table, const Match& match, const Key& before, int64_t& total,
                       int64_t& ahead);

  // insert: a new row; err::KeyViolation when the key exists.
  virtual Status insert(const std::string& table, const Row& row) = 0;
  // update: replaces the row with key `oldKey` (its key may change);
  // err::KeyViolation when the new key exists; err::NoRecord when gone;
  // err::Referred when the key would change while records of another table
  // refer to it (a rule of theirs, see Reference).
  virtual Status update(const std::string& table, const Key& oldKey, const Row& row) = 0;
  // updateAndUnlock: update, and when it was done, unlock of the record
  // `oldKey` (one hold, as unlock): what letting go of a changed record
  // does. `wrote` tells whether the update was done. A refused update
  // changes nothing and keeps the hold; a done update whose unlock fails
  // keeps the hold too (the status is the unlock's). The default does the
  // two in turn; an engine with a server does both in one exchange.
  virtual Status updateAndUnlock(const std::string& table, const Key& oldKey, const Row& row, bool& wrote);
  // increment: adds 1 to the Number field `field` (its index in the
  // table's definition) of the record `key`, a blank counting as 0, and
  // stores it, as lock, get, update and unlock in turn (the lock refused,
  // err::RecordLocked, while another user holds the record; one more hold
  // when this user holds it already). `row` is then the record as stored,
  // `wrote` true. Nothing is written, and no hold is left, when the record
  // is gone (err::NoRecord), when the field holds anything but a whole
  // number from 0 to 2^53 - 1 (err::BadValue; `row` is the record as read)
  // or when the update fails; a done update whose unlock fails keeps the
  // hold (the status is the unlock's, `wrote` true). The default does the
  // four in turn; an engine with a server does it in one statement, and
  // SQLite in one write transaction that takes the record's lock only when
  // another user holds it (docs/storage.md, "Draws").
  virtual Status increment(const std::string& table, const Key& key, size_t field, Row& row, bool& wrote);
  // remove: deletes the row with this key; err::NoRecord when gone. The
  // rules of the tables that refer to this one hold, in one transaction
  // with the delete: the records of a Cascade rule are deleted with it
  // (and theirs with them); a Restrict rule with any record refuses the
  // delete (err::Referred, with the rule's text); a record that would go
  // with it and is held by another user refuses it too (err::RecordLocked).
  // A refused delete changes nothing.
  virtual Status remove(const std::string& table, const Key& key) = 0;
  // empty: deletes every row; err::Referred, nothing changed, while records
  // of another table refer to any of them.
  virtual Status empty(const std::string& table) = 0;

  // Record locks between users (sessions, processes, machines). A lock is
  // released by unlock, by closing the Store, or by the holder's death.
  // lock: err::RecordLocked when another user holds it (an engine may
  // first wait a moment, RecordLocks::kHandOverWait, for the holder to let
  // go: see docs/storage.md); succeeds again when this user holds it
  // already.
  virtual Status lock(const std::string& table, const Key& key) = 0;
  virtual Status unlock(const std::string& table, const Key& key) = 0;
  // lockedByOther: whether another user holds the record's lock.
  virtual Status lockedByOther(const std::string& table, const Key& key, bool& locked) = 0;

  // Who holds a lock. setHolder: the name that other users are shown for
  // the locks this user takes from now on (the session gives it: the OS user
  // name in the terminal, a signed-in user's name elsewhere); "" for none.
  // lockHolder: lockedByOther, and the holder's name where the engine can
  // tell it ("" where it cannot). A refused lock's err::RecordLocked names
  // the record and, where known, its holder (host/store/schema.h).
  virtual void setHolder(const std::string& name) { (void)name; }
  virtual Status lockHolder(const std::string& table, const Key& key, bool& locked, std::string& holder) {
    holder.clear();
    return lockedByOther(table, key, locked);
  }
  // lockStamp: a number that moves whenever another user of the database
  // takes or lets go a record lock (this user's own locks may move it too),
  // so that a front end asks the lock states again only when it moved:
  // read before the asks, it differs at the next call from any lock taken
  // after them. A holder that dies, or loses its connection, lets go
  // without moving it: a lock seen held must be asked again all the same.
  // Reads no table and asks no lock (SQLite: a counter in the lock files'
  // shared memory; PostgreSQL: the notices already received, which come a
  // moment after the lock). This default moves at every call: an engine
  // that cannot tell.
  virtual uint64_t lockStamp() { return ++unknownLocks_; }

  // Changes committed by any user, so that a front end reads again only
  // when something changed. Record locks are not changes.
  // changeStamp: a number that two calls give alike only when no user of
  // the database (this one included) committed a change between them. It
  // reads no table (SQLite: the database's change counter; PostgreSQL: the
  // notices already received). When the engine cannot tell (a lost
  // connection) the number moves, so that the caller reads again. This
  // default moves at every call: an engine that cannot tell at all.
  virtual uint64_t changeStamp() { return ++unknownChanges_; }
  // waitForChange: waits until changeStamp() differs from `since` or
  // `timeoutMs` has passed, and returns changeStamp(). The default waits
  // min(timeoutMs, 1 s) and reports a change.
  virtual uint64_t waitForChange(uint64_t since, int timeoutMs);

  // One snapshot per user event. holdReads(true): the reads that follow,
  // until holdReads(false), see the database as it was at the first of
  // them; this user's own write or lock ends that snapshot first (reads
  // after it see the newest data, never a write on a stale one). The
  // default reads every statement afresh (PostgreSQL: each statement is
  // its own snapshot).
  virtual void holdReads(bool on) { (void)on; }

 private:
  uint64_t unknownChanges_ = 0;
  uint64_t unknownLocks_ = 0;
};

// openStore: opens the database named by `location`: a location whose
// scheme was registered (below); a PostgreSQL location (isPostgresLocation,
// below); otherwise a directory (the SQLite database file "tables.db" inside it; the directory
// and the file are created when missing). Returns null and sets `error`
// when it cannot be opened.
std::unique_ptr<Store> openStore(const std::string& location, Error& error);

// isPostgresLocation: whether `location` names a PostgreSQL database (the
// rule openStore uses): it begins "postgresql:" or "postgres:", or it is as
// a whole libpq's "keyword=value" form: one or more pairs, every keyword one
// that libpq knows ("host=db dbname=deals", "host=/run/postgresql
// user=ann"). Anything else is a directory: "/srv/my db user=ann" and
// "/tmp/a=b" are. (A directory literally named "dbname=x" is written
// "./dbname=x".) Such a location may hold a secret: show it only through
// `pgTarget` (host/store/pg_store.h), never as it stands.
bool isPostgresLocation(const std::string& location);

// registerStoreScheme: locations "<scheme>:<rest>" open through `opener`,
// which is given <rest>; a store that wraps another one registers itself
// this way (tests inject faults so). Replaces an earlier opener of the same
// scheme; an empty opener removes it. Safe to call from any thread.
using StoreOpener = std::function<std::unique_ptr<Store>(const std::string& rest, Error& error)>;
void registerStoreScheme(const std::string& scheme, StoreOpener opener);

}  // namespace host
