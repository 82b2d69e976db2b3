// The PostgreSQL engine: one libpq connection per Store (see pg_store.h).
//
// Catalog "__catalog" (the same layout as the SQLite engine's): one row per
// field of each table: uname (upper-cased table name), pos, tname (as
// created), field, type (fieldTypeName), size, keyCount, indexed; primary
// key (uname, pos). Names beginning "__" are refused by checkDef, so no
// table of a caller can take its name.
//
// Locks. Two key spaces of the server's advisory locks:
//   - a record: the one-number form, a 64-bit hash of (schema, table, key);
//   - a table: the two-number form, a hash of (schema, table).
// A user who holds a record holds its lock exclusively and its table's
// lock shared; emptying a table takes the table's lock exclusively for that
// one statement, so it is refused while another user holds a record of it
// (one's own holds never conflict with one's own). Every write takes, for
// its own statement only, the transaction-level form of the same locks, in
// the same statement as the write: a record another user holds is never
// written behind their back, and a failed write leaves no lock behind.
// Holds are counted within one user, as on SQLite: the server is asked
// only for the first hold and told only at the last unlock.
//
// A held record cannot change under its holder (every write of another
// user is refused), so the first lock reads the record in the same round
// trip (a second statement sent with it, whose snapshot is taken once the
// lock is held), and get() of a held record is answered from that copy
// until this user writes the record or gives up its hold.
//
// A write that lets the record go (updateAndUnlock, what a cursor's unlock
// of a changed record does) sends the write and the unlock together: two
// statements, one round trip, each its own transaction, so the write is
// committed before the lock goes. The write marks its success in a
// session setting (`deals.wrote`, set in the write's own transaction, so
// gone with it when it fails) that the unlock statement checks: a refused
// or failed write keeps the lock. Drawing a number the general way (lock
// and read; write and unlock: a cursor with changes to post) is so two
// round trips, and every unlock has been done when it returns; a draw of a
// clean cursor is one statement (increment, below).
//
// The hand-over: a lock attempt on a record another user holds waits in
// the server for the record's lock, up to RecordLocks::kHandOverWait
// (lock_timeout for that statement's transaction), before any lock of the
// session is taken; a holder who lets go hands it to the longest waiter at
// once (the server's lock queue), and after the bound the statement fails
// holding nothing and the attempt is refused.
//
// A draw of a counter (increment) is one statement: the waiter rule as
// lock() follows it, the record's and table's locks, both shared, for that
// statement only, waited for up to the bound (a person's hold refuses it;
// a lock() waits for its commit; drawers, kept apart by the row, never
// wait for each other's record lock), then the update of the value + 1
// where it can be counted on (waiting for the row as a raw update does);
// committed before its answer. It counts as letting the record go for the
// waiter rule. A draw with no registration to make or give back (nearly
// all) is a bare UPDATE with those conditions; one with a registration
// keeps the CTEs that order the rule's steps.
//
// Waiters (the rule of host/store/locks.cpp, with the same constants): a
// user refused one record attempt after attempt for RecordLocks::kPatience
// registers as its waiter, a session-level shared advisory lock in a key
// space of its own (the two-number form, first number kWaiterSpace, second
// the record's lock folded to 32 bits; a collision costs at most a spurious
// refusal). A user who locks again, within RecordLocks::kRelockWindow, a
// record it let go, and is not waiting for it, asks in the same statement
// whether anyone else is registered and gives way if so: the key tried
// exclusively and let go in the same expression (so that two users asking
// at once, one of them then waiting for the record, do not see each other
// as waiters), and where the try is refused pg_locks read for another
// session's shared hold. A draw's UPDATE asks only the try (see
// increment), and reads pg_locks after it when it wrote nothing.
// Registering happens in the statement of a refused attempt (before its
// wait, so that a refusal after the bound keeps it), and the
// registration ends in the statement that gets the lock; where it ends
// otherwise (another record locked or refused, any unlock) a statement of
// its own gives it back. A lost connection drops it, as a process's death
// does there.
//
// Design note: the connection and the locks it holds.
//   OPEN --a statement fails with the connection gone--> BROKEN
//   BROKEN --next operation [ready]--> OPEN (prepared statements forgotten;
//          every record this user held moves from `held_` to `lost_`)
//   A record is HELD from lock() to its last unlock(). When the connection
//   breaks the server has already dropped the lock, and the record is LOST
//   until this user's unlock() forgets it. While a record is LOST, writes of
//   it fail (err::RecordLocked): another user may have taken and changed it
//   since, and a write would undo their work (for the next-ID counter: hand
//   out a number twice).
// Changes: every write sends a notice on the schema's channel in its own
// statement (pg_notify, delivered at its commit), naming its table. A store
// listens from the first time it is asked for its change stamp; the notices
// of other server processes about a table this store has used move the
// stamp (a table it has not used yet it reads afresh anyway), this user's
// own writes move it themselves. A
// reconnect moves it too: notices sent while the connection was down are
// lost. Every statement collects the notices that came with its result, so
// that they never pile up in the connection.
// Lock notices: taking a record's session lock (lock) and letting it go
// (unlock, and the unlock sent with a write) send a notice on the same
// channel in the same statement, its payload "__lock:" and the table's
// name (no table's name begins with "__"), delivered at that statement's
// commit; it moves the lock stamp (Store::lockStamp) of the other stores
// that have used the table. A refused lock sends none; a draw of a counter
// holds no session lock and sends none; a connection that ends lets its
// locks go without one.
//
// Guarantees: every statement autocommits (a write is durable before it
// returns, under the server's synchronous commit); no transaction spans two
// calls; create() is one transaction.
#include "host/store/pg_store.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/core/utf8.h"
#include "host/store/catalog.h"
#include "host/store/locks.h"
#include "host/store/schema.h"
#include "host/store/sqltable.h"

namespace host {
namespace {

constexpr const char* kUnreadable = "(unreadable connection string)";
constexpr const char* kCatalog = "__catalog";
constexpr const char* kReferences = "__references";
constexpr size_t kMaxIdentifier = 63;  // the server's NAMEDATALEN - 1

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;
using Param = std::optional<std::string>;  // nullopt: SQL NULL

// valuesOf: the parameters as libpq takes them (null for NULL).
std::vector<const char*> valuesOf(const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

std::string quoted(std::string_view s) {
  std::string out(1, '"');
  out.append(s);
  out += '"';
  return out;
}

// safeTarget: host, port, database and user of a connection.
std::string safeTarget(PGconn* c) {
  std::string out;
  auto add = [&out](const char* key, const char* v) {
    if (!v || !*v) return;
    out += (out.empty() ? "" : " ") + std::string(key) + "=" + v;
  };
  add("host", PQhost(c));
  add("port", PQport(c));
  add("dbname", PQdb(c));
  add("user", PQuser(c));
  return out;
}

// firstLine: a libpq message without its newline and detail lines.
std::string firstLine(const char* msg) {
  std::string s = msg ? msg : "";
  s.resize(std::min(s.size(), s.find('\n')));
  return s;
}

// The one place where PostgreSQL results become host errors. `r` is the
// result of a statement on `c` (null when libpq could not even send it);
// `table` names the table the statement was about ("" for none).
Status hostStatus(PGconn* c, const PGresult* r, std::string_view table) {
  ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return Status::Ok();
  if (PQstatus(c) == CONNECTION_BAD)
    return Status::Fail(err::StorageFailure, "Lost the connection to the PostgreSQL database (" + safeTarget(c) + ")");
  const char* code = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string sqlstate = code ? code : "";
  std::string message = firstLine(r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
  if (message.empty()) message = firstLine(PQerrorMessage(c));
  std::string where = table.empty() ? std::string() : " (table " + quoted(table) + ")";
  if (sqlstate == "23505") return {keyViolation(table)};
  if (sqlstate == "23502") return Status::Fail(err::BadValue, "A key field has no value" + where);
  if (sqlstate.rfind("22", 0) == 0) return Status::Fail(err::BadValue, "The value does not fit" + where + ": " + message);
  if (sqlstate == "42P01") return {tableNotFound(table)};
  return Status::Fail(err::StorageFailure, "The database failed" + where + ": " + message);
}

// waitRefusal: whether a failed lock statement was refused the lock it
// waited for: the wait's bound passed ("lock_not_available"), or the server
// broke a deadlock by failing this side.
bool waitRefusal(const PGresult* r) {
  const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return code && (std::strcmp(code, "55P03") == 0 || std::strcmp(code, "40P01") == 0);
}

// FNV-1a, 64 bits: the same on every machine and build, since every user
// of a database must name a record's lock with the same number.
struct Fnv {
  uint64_t h = 14695981039346656037ull;
  void add(std::string_view s) {
    for (unsigned char ch : s) {
      h ^= ch;
      h *= 1099511628211ull;
    }
    h ^= 0xff;  // ends the piece: ("ab","c") and ("a","bc") differ
    h *= 1099511628211ull;
  }
};

std::string numberText(double d, bool whole) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[512];
  auto res = whole ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0)
                   : std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

const char* columnType(FieldType t) {
  switch (t) {
    case FieldType::Number: return "double precision";
    case FieldType::LongInt: return "integer";
    case FieldType::Logical: return "boolean";
    case FieldType::Graphic:
    case FieldType::OLE: return "bytea";
    default: return "text";
  }
}

// paramText: a value already fitted to its field (host/store/schema.h) as the
// text the server reads for the field's column type.
Param paramText(const FieldDef& f, const Value& v) {
  if (!v.isAssigned()) return std::nullopt;
  switch (f.type) {
    case FieldType::Number: return numberText(v.toNumber(), false);
    case FieldType::LongInt: return numberText(v.toNumber(), true);
    case FieldType::Logical: return std::string(v.toLogical() ? "true" : "false");
    case FieldType::Graphic:
    case FieldType::OLE: {
      static const char* hex = "0123456789abcdef";
      std::string out = "\\x";
      for (unsigned char ch : v.toString()) {
        out += hex[ch >> 4];
        out += hex[ch & 15];
      }
      return out;
    }
    default: return v.toString();
  }
}

// One table as this connection knows it: its definition and the pieces of
// SQL made from its catalog names, quoted identifiers only
// (host/store/sqltable.h).
using Table = SqlTable;

// Parameters of one statement, numbered as they are added.
struct Params {
  std::vector<Param> values;
  // add: the placeholder of a new parameter, cast to `type` when given.
  std::string add(Param p, const char* type = nullptr) {
    values.push_back(std::move(p));
    std::string out(1, '$');
    out += std::to_string(values.size());
    if (type) out.append("::").append(type);
    return out;
  }
};

// paramList: "$1::type, $2::type, ..." for `values`, the leading fields of
// `def` in order, added to `params`.
std::string paramList(const TableDef& def, const std::vector<Value>& values, Params& params) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i)
    out += (i ? ", " : "") + params.add(paramText(def.fields[i], values[i]), columnType(def.fields[i].type));
  return out;
}

// keyWhere: the condition that the key columns (of `alias`, when given)
// equal `key`, whose values are added to `params`; the server takes each
// parameter as the type of its column.
std::string keyWhere(const Table& t, const Key& key, Params& params, std::string_view alias = {}) {
  int first = static_cast<int>(params.values.size()) + 1;
  for (size_t i = 0; i < key.size(); ++i) params.add(paramText(t.def.fields[i], key[i]));
  return t.keyCondition(Placeholders::Dollar, first, alias);
}

class PgStore final : public Store {
 public:
  explicit PgStore(PGconn* c) : conn_(c) {}
  // The server drops a connection's locks only once it notices the
  // connection gone, after PQfinish returns: they are dropped here first, so
  // that another user can take them as soon as this store is closed.
  ~PgStore() override {
    if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "SELECT pg_advisory_unlock_all()"));
    PQfinish(conn_);
  }

  Status init();

  Status describe(const std::string& table, TableDef& out) override;
  Status create(const TableDef& def) override;
  Status scan(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir,
              int limit, std::vector<Row>& out) override;
  Status scanWith(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir,
                  int limit, const std::vector<Along>& along, std::vector<Row>& out,
                  std::vector<std::vector<Row>>& alongRows) override;
  Status locate(const std::string& table, const Match& match, const std::string& field, const Value& value,
                Row& out, bool& found) override;
  Status get(const std::string& table, const Key& key, Row& out, bool& found) override;
  Status tables(std::vector<std::string>& out) override;
  Status isEmpty(const std::string& table, bool& empty) override;
  Status insert(const std::string& table, const Row& row) override;
  Status update(const std::string& table, const Key& oldKey, const Row& row) override;
  Status updateAndUnlock(const std::string& table, const Key& oldKey, const Row& row, bool& wrote) override;
  Status increment(const std::string& table, const Key& key, size_t field, Row& row, bool& wrote) override;
  Status remove(const std::string& table, const Key& key) override;
  Status empty(const std::string& table) override;
  Status lock(const std::string& table, const Key& key) override;
  Status unlock(const std::string& table, const Key& key) override;
  Status lockedByOther(const std::string& table, const Key& key, bool& locked) override;
  void setHolder(const std::string& name) override;
  Status count(const std::string& table, const Match& match, const Key& before, int64_t& total,
               int64_t& ahead) override;
  Status lockHolder(const std::string& table, const Key& key, bool& locked, std::string& holder) override;
  uint64_t changeStamp() override;
  uint64_t waitForChange(uint64_t since, int timeoutMs) override;
  uint64_t lockStamp() override;

 private:
  // ready: reconnects a broken connection (see the design note).
  Status ready();
  // collectNotices: moves the change stamp (or, for a lock notice, the lock
  // stamp) for every notice that libpq has received from another server
  // process about a table this store has used, and frees them.
  void collectNotices();
  // heard: takes in the notices received so far and returns `stamp` (the
  // change stamp or the lock stamp), moved when the notices cannot tell:
  // the store did not listen until now (it starts), or the connection is
  // broken (it listens again once the connection is back).
  uint64_t heard(uint64_t& stamp);
  // listen: starts listening on the channel (once per connection); false
  // when the server refused.
  bool listen();
  // prepare: the name of `sql` prepared on this connection (once).
  Status prepare(const std::string& sql, const std::string*& name, std::string_view table);
  // run: executes `sql` (prepared once per connection) with text parameters.
  Status run(const std::string& sql, const std::vector<Param>& params, Result& out, std::string_view table);
  // runPair: two statements sent together and run one after the other, each
  // in its own transaction with its own snapshot: one round trip.
  Status runPair(const std::string& sql1, const std::vector<Param>& params1, Result& out1, const std::string& sql2,
                 const std::vector<Param>& params2, Result& out2, std::string_view table);
  // simple: a statement without parameters (DDL and transaction control).
  Status simple(const std::string& sql, std::string_view table = {});
  std::string ident(std::string_view name) const;

  Status find(const std::string& name, const Table*& out);
  // loadCatalog: reads the catalog (the rows of the table `uname` only, when
  // given), checks it against the stored tables (host/store/catalog.h) and
  // keeps the definitions; a lying catalog fails with its fault, keeping
  // nothing of it.
  Status loadCatalog(const std::string* uname = nullptr);
  // adopt: keeps `def` with the SQL pieces made from its names.
  void adopt(TableDef def);
  // findKey: `find` and the table's fullKey together, as every keyed
  // operation begins.
  Status findKey(const std::string& table, const Key& key, const Table*& t, Key& k);
  // matchWhere: " WHERE f = $n AND ..." for the match (a blank value
  // matches nothing, as on SQLite); the columns named `prefix` + column.
  Status matchWhere(const Table& t, const Match& m, std::string& where, Params& params,
                    std::string_view prefix = {}) const;
  // scanSql: the statement of a scan (of scanWith, when `joined`) and its
  // parameters; "" for a scan that finds nothing without asking.
  Status scanSql(const Table& t, const Match& match, const Key& from, bool inclusive, Direction dir, int limit,
                 const SqlJoined* joined, std::string& sql, Params& params) const;
  // toRow: the row `row` of `r`; `first`: the result's column of the
  // table's first field.
  Row toRow(const Table& t, const PGresult* r, int row, int first = 0) const;
  Status readRows(const Table& t, const std::string& sql, const Params& params, std::vector<Row>& out);

  int64_t recordLock(const Table& t, const Key& fitted) const;
  std::pair<int32_t, int32_t> tableLock(std::string_view table) const;
  // guard: a condition that takes, for the statement, the locks a write of
  // these records needs; false when another user holds one of them.
  std::string guard(const Table& t, const std::vector<Key>& keys, Params& params) const;
  // lostHold: err::RecordLocked when this user's hold of one of the records
  // was lost with a broken connection.
  Status lostHold(const Table& t, const std::vector<Key>& keys) const;
  // Then: a statement sent with a write (one round trip) that runs after
  // the write has committed, in a transaction of its own; the write sets
  // the session setting deals.wrote to `token` when it changed a record,
  // so that the statement can tell. Its result is left in `out`.
  struct Then {
    std::string sql;
    std::vector<Param> params;
    std::string token;
    Result out;
  };
  // write: runs a guarded write "WITH g AS (guard) <stmt> ..."; `changed` is
  // the number of records it wrote. With `keyed` (the condition on a key),
  // g.n counts the records of that key in the statement's snapshot, which
  // `stmt` requires to be 1; more than one fails, nothing changed. With
  // `then`, that statement goes with it.
  Status write(const Table& t, const std::string& guardSql, const std::string& stmt, const Params& params, long& changed,
               const std::string& keyed = {}, Then* then = nullptr);
  // drawStatement: the text of increment()'s statement for field `field`
  // of `t`: the common one, or with `registering` the one that makes or
  // gives back a waiter's registration. Made once per table, field and
  // form.
  const std::string& drawStatement(const Table& t, size_t field, bool registering);
  std::unordered_map<std::string, std::string> drawStatements_;  // see drawStatement
  // readGivingWay: the record `k` of `t` as stored (`found` false when
  // there is none) and whether another user is registered as its waiter:
  // what a draw that wrote nothing where it was to give way reads to tell
  // why.
  Status readGivingWay(const Table& t, const Key& k, Row& out, bool& found, bool& registered);
  // updateRecord: update(), and with `andUnlock` updateAndUnlock().
  Status updateRecord(const std::string& table, const Key& oldKey, const Row& row, bool andUnlock, bool& wrote);

  PGconn* conn_;
  std::string schema_;
  std::string channel_;   // the schema's channel for change notices
  bool listening_ = false;  // on this connection
  uint64_t stamp_ = 0;
  uint64_t lockStamp_ = 0;  // lockStamp: moved by lock notices of other users
  std::unordered_set<std::string> used_;  // the tables this store has worked on, as named in the catalog
  SqlTables tables_;
  std::string holder_;  // the holder name, kept in the connection's application_name
  // applyHolder: the connection's application_name becomes kHolderPrefix +
  // the holder name, so that other users read who holds a lock from the
  // server (pg_stat_activity beside pg_locks). Nothing when there is none.
  void applyHolder();
  // holderOf: the name of the other user who holds the record lock `id`;
  // `locked` false when none does.
  Status holderOf(int64_t id, std::string_view table, bool& locked, std::string& holder);
  std::unordered_map<std::string, std::string> prepared_;          // sql -> statement name
  int statements_ = 0;
  uint64_t writes_ = 0;  // the tokens of writes that let their record go (Then)
  // A record this user holds: its holds, and the record as read under the
  // lock (`known` false once this user has written it since).
  struct Hold {
    int count = 0;
    bool known = false, found = false;
    Row row;
  };
  // forget: every copy of a held record of `t` with one of these keys.
  void forget(const Table& t, const std::vector<Key>& keys);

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
  // ruleLock: the advisory lock of a master record's rules: taken
  // exclusively, for its transaction, by a delete or change of key of the
  // record, and shared, for its statement, by every write of a record that
  // refers to it; so a record that refers to it is never written while the
  // records that would go with it are read and deleted.
  int64_t ruleLock(std::string_view master, const std::vector<Param>& key) const;
  // ruleGuard: " AND ..." the shared rule locks of the masters the fitted
  // `row` of `t` refers to.
  std::string ruleGuard(const Table& t, const Row& row, Params& params) const;
  std::vector<Param> keyParams(const Table& t, const Key& key) const;
  // referrers: the rules of every table that refers to `master` (read from
  // the catalog at each call: a table made since by another user counts).
  Status referrers(const Table& master, std::vector<Referrer>& out);
  // referring: the records of `r` that refer to the master record `key`.
  Status referring(const Referrer& r, const Key& key, std::vector<Row>& out);
  // doom: the records that go with the record `key` of `t` under Cascade
  // rules, deepest first; err::Referred at a Restrict rule with records.
  Status doom(const Table& t, const Key& key, int depth, std::vector<Doomed>& doomed);
  // removeUnderRules: remove() of a record other tables refer to, in one
  // transaction (see Store::remove).
  Status removeUnderRules(const Table& t, const Key& k);
  // changeReferredKey: update() that changes the key of a record of a table
  // others refer to: refused (err::Referred) while any record refers to it.
  Status changeReferredKey(const Table& t, const Key& old, const Row& row, const std::vector<Referrer>& refs);

  std::map<int64_t, Hold> held_;  // record lock -> this user's hold
  std::set<int64_t> lost_;       // records held when the connection broke

  // The waiter rule (see the note at the top).
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kWaiterSpace = 0x57414954;  // "WAIT"
  static int32_t waiterKey(int64_t id) { return static_cast<int32_t>(static_cast<uint32_t>(id ^ (id >> 32))); }
  // endWaiting: this user waits for no record any more; a registration is
  // given back.
  void endWaiting();
  std::map<int64_t, Clock::time_point> released_;  // record lock -> when let go, within the window
  std::optional<int64_t> waitingFor_;  // the record this user is refused in a row
  Clock::time_point waitingSince_;     // its first refusal
  bool registered_ = false;            // whether this user is registered as its waiter
};

Status PgStore::ready() {
  if (PQstatus(conn_) == CONNECTION_OK) return Status::Ok();
  PQreset(conn_);
  prepared_.clear();
  listening_ = false;
  registered_ = false;  // the server dropped the registration with the connection
  waitingFor_.reset();
  ++stamp_;  // what others wrote or locked meanwhile was never announced here
  ++lockStamp_;
  for (auto& [id, hold] : held_) lost_.insert(id);
  held_.clear();
  if (PQstatus(conn_) != CONNECTION_OK)
    return Status::Fail(err::StorageFailure, "Cannot reach the PostgreSQL database (" + safeTarget(conn_) +
                                                 "): " + firstLine(PQerrorMessage(conn_)));
  PQsetClientEncoding(conn_, "UTF8");
  applyHolder();
  return Status::Ok();
}

// The prefix of the application_name of a connection that names its holder.
constexpr std::string_view kHolderPrefix = "deals:";
// The payload of a lock notice, before the table's name: no table's name
// begins with "__" (checkDef), so it is never taken for a change notice.
constexpr std::string_view kLockNotice = "__lock:";
std::string lockNotice(const std::string& table) { return std::string(kLockNotice) + table; }

// waiterRegistered: SQL that is true when another session holds the waiter
// key (`space`, `key`: SQL integers) shared, that is, is registered as the
// record's waiter; it reads the server's lock table.
std::string waiterRegistered(const std::string& space, const std::string& key) {
  return "EXISTS (SELECT FROM pg_locks WHERE locktype = 'advisory' AND database = (SELECT oid FROM pg_database "
         "WHERE datname = current_database()) AND classid = (" + space + ")::oid AND objid = (" + key +
         ")::oid AND objsubid = 2 AND mode = 'ShareLock' AND granted AND pid <> pg_backend_pid())";
}

// waiterMaybe: SQL that is false when no other session holds the waiter key
// at all, true when one may be registered: the key is tried exclusively and
// let go at once, in the same expression, so a user asking never holds it
// while it then waits for the record. (With the transaction-level form,
// held to the commit, two users asking at once made each other give way.)
// It is true also when another user asks at that very instant.
std::string waiterMaybe(const std::string& space, const std::string& key) {
  const std::string both = space + ", " + key;
  return "CASE WHEN pg_try_advisory_lock(" + both + ") THEN NOT pg_advisory_unlock(" + both + ") ELSE true END";
}

// registeredWaiter: waiterRegistered, with the server's lock table read
// only when waiterMaybe is true. Not for an UPDATE's condition: a row
// waited for there evaluates the lock table's subquery in every case.
std::string registeredWaiter(const std::string& space, const std::string& key) {
  return "CASE WHEN " + waiterMaybe(space, key) + " THEN " + waiterRegistered(space, key) + " ELSE false END";
}

// The server keeps printable ASCII only in an application_name, 63 bytes of
// it: the holder name goes into it with every other byte, and '%', as %XX,
// cut before the first whole character that does not fit.
std::string encodeHolder(std::string_view name, size_t room) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t len = 1;
    unsigned char lead = static_cast<unsigned char>(name[i]);
    if (lead >= 0xC0) len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    len = std::min(len, name.size() - i);
    std::string piece;
    for (size_t k = i; k < i + len; ++k) {
      unsigned char c = static_cast<unsigned char>(name[k]);
      if (c > 0x20 && c < 0x7F && c != '%') piece += static_cast<char>(c);
      else if (c == ' ') piece += ' ';
      else piece += {'%', hex[c >> 4], hex[c & 15]};
    }
    if (out.size() + piece.size() > room) break;
    out += piece;
    i += len;
  }
  return out;
}

std::string decodeHolder(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return utf8Valid(out) ? out : std::string();
}

void PgStore::applyHolder() {
  if (holder_.empty()) return;
  std::string name = std::string(kHolderPrefix) + encodeHolder(holder_, 63 - kHolderPrefix.size());
  const char* values[] = {name.c_str()};
  // Not prepared: it runs again after a reconnect, before anything else.
  Result r(PQexecParams(conn_, "SELECT set_config('application_name', $1, false)", 1, nullptr, values, nullptr, nullptr,
                        0));
}

void PgStore::setHolder(const std::string& name) {
  holder_ = name;
  if (PQstatus(conn_) == CONNECTION_OK) applyHolder();
}

Status PgStore::prepare(const std::string& sql, const std::string*& name, std::string_view table) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    std::string n = "deals_" + std::to_string(++statements_);
    Result r(PQprepare(conn_, n.c_str(), sql.c_str(), 0, nullptr));
    if (Status s = hostStatus(conn_, r.get(), table); !s.ok()) return s;
    it = prepared_.emplace(sql, n).first;
  }
  name = &it->second;
  return Status::Ok();
}

Status PgStore::run(const std::string& sql, const std::vector<Param>& params, Result& out, std::string_view table) {
  if (Status s = ready(); !s.ok()) return s;
  const std::string* name = nullptr;
  if (Status s = prepare(sql, name, table); !s.ok()) return s;
  std::vector<const char*> values = valuesOf(params);
  out.reset(PQexecPrepared(conn_, name->c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
  collectNotices();
  return hostStatus(conn_, out.get(), table);
}

void PgStore::collectNotices() {
  int self = PQbackendPID(conn_);
  while (PGnotify* n = PQnotifies(conn_)) {
    std::string_view about = n->extra;
    if (n->be_pid != self) {
      if (!about.starts_with(kLockNotice)) {
        if (used_.count(n->extra)) ++stamp_;
      } else if (used_.count(std::string(about.substr(kLockNotice.size())))) {
        ++lockStamp_;
      }
    }
    PQfreemem(n);
  }
}

bool PgStore::listen() {
  if (listening_) return true;
  if (!ready().ok()) return false;
  Result r(PQexec(conn_, ("LISTEN " + ident(channel_)).c_str()));
  listening_ = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
  return listening_;
}

uint64_t PgStore::heard(uint64_t& stamp) {
  if (!listening_) {
    // Until now nothing was heard: whatever happened, it counts as a move.
    ++stamp;
    listen();
    return stamp;
  }
  if (PQstatus(conn_) != CONNECTION_OK || !PQconsumeInput(conn_)) {
    ++stamp;
    listening_ = false;  // listen again once the connection is back
    return stamp;
  }
  collectNotices();
  return stamp;
}

uint64_t PgStore::changeStamp() { return heard(stamp_); }

uint64_t PgStore::lockStamp() { return heard(lockStamp_); }

uint64_t PgStore::waitForChange(uint64_t since, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  uint64_t stamp = changeStamp();
  while (stamp == since) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    int fd = PQsocket(conn_);
    if (fd < 0) {  // no connection: try again in a while
      poll(nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    stamp = changeStamp();
  }
  return stamp;
}

Status PgStore::runPair(const std::string& sql1, const std::vector<Param>& params1, Result& out1,
                        const std::string& sql2, const std::vector<Param>& params2, Result& out2,
                        std::string_view table) {
  if (Status s = ready(); !s.ok()) return s;
  const std::string *name1 = nullptr, *name2 = nullptr;
  if (Status s = prepare(sql1, name1, table); !s.ok()) return s;
  if (Status s = prepare(sql2, name2, table); !s.ok()) return s;
  std::vector<const char*> values1 = valuesOf(params1), values2 = valuesOf(params2);
  out1.reset();
  out2.reset();
  if (PQenterPipelineMode(conn_)) {
    bool sent = PQsendQueryPrepared(conn_, name1->c_str(), static_cast<int>(values1.size()), values1.data(), nullptr,
                                    nullptr, 0) &&
                PQpipelineSync(conn_) &&
                PQsendQueryPrepared(conn_, name2->c_str(), static_cast<int>(values2.size()), values2.data(), nullptr,
                                    nullptr, 0) &&
                PQpipelineSync(conn_);
    // Each statement gives its result, then null; then its sync's result.
    for (Result* out : {&out1, &out2}) {
      if (!sent) break;
      bool synced = false;
      while (PGresult* r = PQgetResult(conn_)) {
        synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        if (synced || *out) PQclear(r);
        else out->reset(r);
        if (synced) break;
      }
      if (!synced)
        if (PGresult* sync = PQgetResult(conn_)) PQclear(sync);
    }
    // Whatever is left unread (only on a failure) is read before leaving.
    for (int i = 0; i < 8 && !PQexitPipelineMode(conn_) && PQstatus(conn_) == CONNECTION_OK; ++i)
      PQclear(PQgetResult(conn_));
  }
  collectNotices();
  if (Status s = hostStatus(conn_, out1.get(), table); !s.ok()) return s;
  return hostStatus(conn_, out2.get(), table);
}

Status PgStore::simple(const std::string& sql, std::string_view table) {
  if (Status s = ready(); !s.ok()) return s;
  Result r(PQexec(conn_, sql.c_str()));
  collectNotices();
  return hostStatus(conn_, r.get(), table);
}

std::string PgStore::ident(std::string_view name) const {
  char* q = PQescapeIdentifier(conn_, name.data(), name.size());
  std::string s = q ? q : "\"\"";
  PQfreemem(q);
  return s;
}

Status PgStore::init() {
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);  // nothing is logged
  PQsetClientEncoding(conn_, "UTF8");
  Result r;
  if (Status s = run("SELECT current_schema(), to_regclass($1) IS NOT NULL AND to_regclass($2) IS NOT NULL",
                     {ident(kCatalog), ident(kReferences)}, r, {});
      !s.ok())
    return s;
  if (PQgetisnull(r.get(), 0, 0))
    return Status::Fail(err::StorageFailure, "The PostgreSQL database (" + safeTarget(conn_) +
                                                 ") has no schema to keep tables in (see search_path)");
  schema_ = PQgetvalue(r.get(), 0, 0);
  {
    Fnv h;
    h.add("C");
    h.add(schema_);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h.h));
    channel_ = std::string("deals_changes_") + hex;
  }
  if (std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0) return loadCatalog();

  // The first user makes the catalog; the table lock of its reserved name
  // keeps two first users from making it at once. A schema that holds
  // tables but no catalog is another program's: it is left as it is.
  auto [hi, lo] = tableLock(kCatalog);
  Status s = simple("BEGIN");
  if (s.ok()) s = run("SELECT pg_advisory_xact_lock($1::integer, $2::integer)", {std::to_string(hi), std::to_string(lo)}, r, {});
  if (s.ok())
    s = run("SELECT to_regclass($1) IS NULL AND EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON "
            "n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f'))",
            {ident(kCatalog)}, r, {});
  if (s.ok() && std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0)
    s = Status::Fail(err::StorageFailure, "The schema \"" + schema_ + "\" of the PostgreSQL database (" + safeTarget(conn_) +
                                              ") holds another program's tables, not a database of this one; it was "
                                              "left unchanged (give this database a schema of its own)");
  if (s.ok())
    s = simple(
        "CREATE TABLE IF NOT EXISTS \"__catalog\" (\"uname\" text COLLATE \"C\" NOT NULL, \"pos\" integer NOT NULL, "
        "\"tname\" text NOT NULL, \"field\" text NOT NULL, \"type\" text NOT NULL, \"size\" integer NOT NULL, "
        "\"keyCount\" integer NOT NULL, \"indexed\" boolean NOT NULL, PRIMARY KEY (\"uname\", \"pos\"))");
  if (s.ok())
    s = simple(
        "CREATE TABLE IF NOT EXISTS \"__references\" (\"uname\" text COLLATE \"C\" NOT NULL, \"ref\" integer NOT NULL, "
        "\"master\" text COLLATE \"C\" NOT NULL, \"fields\" text NOT NULL, \"rule\" text NOT NULL, "
        "\"refusal\" text NOT NULL, PRIMARY KEY (\"uname\", \"ref\"))");
  if (s.ok()) s = simple("COMMIT");
  if (!s.ok()) {
    simple("ROLLBACK");
    return s;
  }
  return loadCatalog();
}

Status PgStore::find(const std::string& name, const Table*& out) {
  Status st = tables_.find(name, [this](const std::string& uname) { return loadCatalog(&uname); }, out);
  if (st.ok()) used_.insert(out->def.name);
  return st;
}

Status PgStore::loadCatalog(const std::string* uname) {
  Result r;
  if (uname) {
    // A table not known yet: read the catalog again only when it is there
    // (its rules may name tables not known yet either).
    if (Status s = run("SELECT 1 FROM \"__catalog\" WHERE \"uname\" = $1 LIMIT 1", {*uname}, r, *uname); !s.ok())
      return s;
    if (PQntuples(r.get()) == 0) return Status::Ok();
  }
  // The rules first, then the catalog, then the columns, each read seeing
  // at least what the one before saw: a table is made with its rows and its
  // rules in one transaction, so every rule read names a table whose rows
  // are read, and every table read has its columns. (The other order let a
  // table made between two reads show a rule of a table not in the rows,
  // and the database was refused.)
  Result f;
  if (Status s = run("SELECT \"uname\", \"ref\", \"master\", \"fields\", \"rule\", \"refusal\" FROM \"__references\" "
                     "ORDER BY \"uname\", \"ref\"",
                     {}, f, {});
      !s.ok())
    return s;
  if (Status s = run("SELECT \"uname\", \"pos\", \"tname\", \"field\", \"type\", \"size\", \"keyCount\", \"indexed\" "
                     "FROM \"__catalog\" ORDER BY \"uname\", \"pos\"",
                     {}, r, {});
      !s.ok())
    return s;
  auto value = [](const PGresult* res, int row, int col) {
    return PQgetisnull(res, row, col) ? Value() : Value(std::string(PQgetvalue(res, row, col)));
  };
  std::vector<CatalogRow> rows;
  for (int i = 0; i < PQntuples(r.get()); ++i)
    rows.push_back(CatalogRow{value(r.get(), i, 0), value(r.get(), i, 1), value(r.get(), i, 2), value(r.get(), i, 3),
                              value(r.get(), i, 4), value(r.get(), i, 5), value(r.get(), i, 6), value(r.get(), i, 7)});
  if (rows.empty()) return Status::Ok();
  std::vector<ReferenceRow> references;
  for (int i = 0; i < PQntuples(f.get()); ++i)
    references.push_back(ReferenceRow{value(f.get(), i, 0), value(f.get(), i, 1), value(f.get(), i, 2),
                                      value(f.get(), i, 3), value(f.get(), i, 4), value(f.get(), i, 5)});
  Result c;
  if (Status s = run("SELECT t.relname, a.attname, format_type(a.atttypid, a.atttypmod), "
                     "COALESCE((SELECT k.ord FROM pg_index i, unnest(i.indkey) WITH ORDINALITY AS k(att, ord) "
                     "WHERE i.indrelid = t.oid AND i.indisprimary AND k.att = a.attnum), 0) "
                     "FROM pg_class t JOIN pg_namespace n ON n.oid = t.relnamespace AND n.nspname = current_schema() "
                     "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped "
                     "WHERE t.relkind IN ('r', 'p') AND t.relname IN (SELECT \"tname\" FROM \"__catalog\")",
                     {}, c, {});
      !s.ok())
    return s;
  std::vector<StoredColumn> stored;
  for (int i = 0; i < PQntuples(c.get()); ++i)
    stored.push_back(StoredColumn{PQgetvalue(c.get(), i, 0), PQgetvalue(c.get(), i, 1), PQgetvalue(c.get(), i, 2),
                                  std::atoi(PQgetvalue(c.get(), i, 3))});
  std::vector<TableDef> defs;
  if (Status s = readCatalog(rows, references, stored, CatalogEngine{columnType, false}, defs); !s.ok()) return s;
  for (TableDef& def : defs) adopt(std::move(def));
  return Status::Ok();
}

void PgStore::adopt(TableDef def) {
  tables_.adopt(sqlTable(std::move(def), [this](std::string_view name) { return ident(name); }));
}

Status PgStore::findKey(const std::string& table, const Key& key, const Table*& t, Key& k) {
  Status st = tables_.findKey(table, key, [this](const std::string& uname) { return loadCatalog(&uname); }, t, k);
  if (t) used_.insert(t->def.name);
  return st;
}


Status PgStore::matchWhere(const Table& t, const Match& m, std::string& where, Params& params,
                           std::string_view prefix) const {
  if (m.fields.size() != m.values.size())
    return Status::Fail(err::BadValue, "A filter on " + quoted(t.def.name) + " needs one value per field");
  for (size_t i = 0; i < m.fields.size(); ++i) {
    int f = fieldIndex(t.def, m.fields[i]);
    if (f < 0) return {fieldNotFound(t.def.name, m.fields[i])};
    const FieldDef& fd = t.def.fields[f];
    Value v;
    if (Status s = fitValue(fd, m.values[i], v); !s.ok()) return s;
    where += where.empty() ? " WHERE " : " AND ";
    where.append(prefix).append(t.cols[f]).append(" = ").append(params.add(paramText(fd, v), columnType(fd.type)));
  }
  return Status::Ok();
}

Row PgStore::toRow(const Table& t, const PGresult* r, int row, int first) const {
  Row out(t.def.fields.size());
  for (size_t i = 0; i < out.size(); ++i) {
    int col = first + static_cast<int>(i);
    if (PQgetisnull(r, row, col)) continue;
    const char* text = PQgetvalue(r, row, col);
    switch (t.def.fields[i].type) {
      case FieldType::Number:
      case FieldType::LongInt:
        out[i] = Value(std::strtod(text, nullptr));
        break;
      case FieldType::Logical:
        out[i] = Value(text[0] == 't');
        break;
      case FieldType::Graphic:
      case FieldType::OLE: {
        size_t n = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
        out[i] = Value(std::string(reinterpret_cast<const char*>(bytes), bytes ? n : 0));
        PQfreemem(bytes);
        break;
      }
      default:
        out[i] = Value(std::string(text, static_cast<size_t>(PQgetlength(r, row, col))));
    }
  }
  return out;
}

Status PgStore::readRows(const Table& t, const std::string& sql, const Params& params, std::vector<Row>& out) {
  Result r;
  if (Status s = run(sql, params.values, r, t.def.name); !s.ok()) return s;
  for (int i = 0; i < PQntuples(r.get()); ++i) out.push_back(toRow(t, r.get(), i));
  return Status::Ok();
}

Status PgStore::describe(const std::string& table, TableDef& out) {
  const Table* t = nullptr;
  Status st = find(table, t);
  if (st.ok()) out = t->def;
  return st;
}

Status PgStore::create(const TableDef& def) {
  if (Status s = checkDef(def); !s.ok()) return s;
  auto tooLong = [](const std::string& n) { return n.size() > kMaxIdentifier; };
  bool longName = tooLong(def.name);
  for (const FieldDef& f : def.fields) longName = longName || tooLong(f.name);
  if (longName)
    return Status::Fail(err::BadValue, "Cannot create table " + quoted(def.name) +
                                           ": names of tables and fields are limited to 63 bytes on PostgreSQL");
  const Table* existing = nullptr;
  Status st = find(def.name, existing);
  if (st.ok()) return {tableExists(def.name)};
  if (st.error.code != err::TableNotFound) return st;
  for (const Reference& ref : def.references) {
    const Table* master = nullptr;
    if (st = find(ref.master, master); !st.ok())
      return Status::Fail(err::BadValue, "Cannot create table " + quoted(def.name) + ": " + st.error.text);
    if (std::string fault = referenceFault(def, ref, master->def); !fault.empty())
      return Status::Fail(err::BadValue, "Cannot create table " + quoted(def.name) + ": " + fault);
  }

  if (Status s = simple("BEGIN"); !s.ok()) return s;
  auto rollback = [this](Status failed) {
    simple("ROLLBACK");
    return failed;
  };
  // The catalog's primary key admits one creator: another user who creates
  // the same table at this moment waits for this transaction, then fails.
  Result r;
  std::string uname = upper(def.name);
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    bool indexed = false;
    for (const std::string& ix : def.indexes) indexed = indexed || sameName(ix, f.name);
    st = run("INSERT INTO \"__catalog\" (\"uname\", \"pos\", \"tname\", \"field\", \"type\", \"size\", \"keyCount\", "
             "\"indexed\") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
             {uname, std::to_string(i), def.name, f.name, std::string(fieldTypeName(f.type)), std::to_string(f.size),
              std::to_string(def.keyCount), std::string(indexed ? "true" : "false")},
             r, def.name);
    if (st.error.code == err::KeyViolation) return rollback({tableExists(def.name)});
    if (!st.ok()) return rollback(st);
  }
  for (const ReferenceRow& ref : referenceRows(def)) {
    st = run("INSERT INTO \"__references\" (\"uname\", \"ref\", \"master\", \"fields\", \"rule\", \"refusal\") "
             "VALUES ($1, $2, $3, $4, $5, $6)",
             {ref.uname.toString(), ref.ref.toString(), ref.master.toString(), ref.fields.toString(), ref.rule.toString(),
              ref.refusal.toString()},
             r, def.name);
    if (!st.ok()) return rollback(st);
  }
  std::string sql = "CREATE TABLE " + ident(def.name) + " (";
  std::string key;
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    bool text = std::strcmp(columnType(f.type), "text") == 0;
    sql += ident(f.name) + " " + columnType(f.type) + (text ? " COLLATE \"C\"" : "") + ", ";
    if (static_cast<int>(i) < def.keyCount) key += (i ? ", " : "") + ident(f.name);
  }
  st = simple(sql + "PRIMARY KEY (" + key + "))", def.name);
  // An index of a field ends with the key, so that the first record in key
  // order with a value is one index step.
  for (size_t i = 0; st.ok() && i < def.indexes.size(); ++i)
    st = simple("CREATE INDEX ON " + ident(def.name) + " (" + ident(def.fields[fieldIndex(def, def.indexes[i])].name) +
                    ", " + key + ")",
                def.name);
  if (st.ok()) st = simple("COMMIT", def.name);
  if (!st.ok()) return rollback(st);
  return Status::Ok();
}

Status PgStore::scanSql(const Table& table, const Match& match, const Key& from, bool inclusive, Direction dir,
                        int limit, const SqlJoined* joined, std::string& sql, Params& params) const {
  const Table* t = &table;
  sql.clear();
  if (limit <= 0) return Status::Ok();
  Key start;
  if (Status s = fitKey(t->def, from, start); !s.ok()) return s;
  const std::string prefix = joined ? joined->prefix : std::string();
  std::string where;
  if (Status s = matchWhere(*t, match, where, params, prefix); !s.ok()) return s;
  bool forward = dir == Direction::Forward;
  if (!start.empty()) {
    std::string lhs, rhs;
    for (size_t i = 0; i < start.size(); ++i) {
      const FieldDef& f = t->def.fields[i];
      lhs += (i ? ", " : "") + prefix + t->cols[i];
      rhs += (i ? ", " : "") + params.add(paramText(f, start[i]), columnType(f.type));
    }
    const char* op = forward ? (inclusive ? " >= " : " > ") : (inclusive ? " <= " : " < ");
    where += (where.empty() ? " WHERE (" : " AND (") + lhs + ")" + op + "(" + rhs + ")";
  }
  std::string lim = params.add(std::to_string(limit), "bigint");
  sql = "SELECT " + (joined ? joined->columns + " FROM " + joined->from : t->columns + " FROM " + t->name) + where +
        " ORDER BY " + (joined ? joined->orderBy(*t, forward) : forward ? t->keyList : t->keyListDesc) + " LIMIT " + lim;
  return Status::Ok();
}

Status PgStore::scan(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir,
                     int limit, std::vector<Row>& out) {
  out.clear();
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  std::string sql;
  Params params;
  if (Status s = scanSql(*t, match, from, inclusive, dir, limit, nullptr, sql, params); !s.ok() || sql.empty()) return s;
  return readRows(*t, sql, params, out);
}

Status PgStore::scanWith(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir,
                         int limit, const std::vector<Along>& along, std::vector<Row>& out,
                         std::vector<std::vector<Row>>& alongRows) {
  out.clear();
  alongRows.clear();
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  std::vector<std::pair<const Table*, std::vector<int>>> joins;
  bool joinable = false;
  st = tables_.findAlong(*t, along, [this](const std::string& uname) { return loadCatalog(&uname); }, joins, joinable);
  if (!st.ok()) return st;
  if (!joinable) return Store::scanWith(table, match, from, inclusive, dir, limit, along, out, alongRows);
  for (const auto& j : joins) used_.insert(j.first->def.name);
  SqlJoined joined = sqlJoined(*t, joins);
  std::string sql;
  Params params;
  if (Status s = scanSql(*t, match, from, inclusive, dir, limit, &joined, sql, params); !s.ok() || sql.empty()) return s;
  Result r;
  if (Status s = run(sql, params.values, r, t->def.name); !s.ok()) return s;
  // A joined table's record is there when its first key column is: key
  // fields are never blank.
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    out.push_back(toRow(*t, r.get(), i));
    std::vector<Row> rows(joins.size());
    int col = static_cast<int>(t->def.fields.size());
    for (size_t j = 0; j < joins.size(); ++j) {
      if (!PQgetisnull(r.get(), i, col)) rows[j] = toRow(*joins[j].first, r.get(), i, col);
      col += static_cast<int>(joins[j].first->def.fields.size());
    }
    alongRows.push_back(std::move(rows));
  }
  return Status::Ok();
}

Status PgStore::count(const std::string& table, const Match& match, const Key& before, int64_t& total,
                      int64_t& ahead) {
  total = ahead = 0;
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  Key start;
  if (Status s = fitKey(t->def, before, start); !s.ok()) return s;
  std::string where;
  Params params;
  if (Status s = matchWhere(*t, match, where, params); !s.ok()) return s;
  std::string ahead_ = "0";
  if (!start.empty()) {
    std::string lhs, rhs;
    for (size_t i = 0; i < start.size(); ++i) {
      const FieldDef& f = t->def.fields[i];
      lhs += (i ? ", " : "") + t->cols[i];
      rhs += (i ? ", " : "") + params.add(paramText(f, start[i]), columnType(f.type));
    }
    ahead_ = "count(*) FILTER (WHERE (" + lhs + ") < (" + rhs + "))";
  }
  Result r;
  st = run("SELECT count(*), " + ahead_ + " FROM " + t->name + where, params.values, r, t->def.name);
  if (!st.ok()) return st;
  total = std::atoll(PQgetvalue(r.get(), 0, 0));
  ahead = std::atoll(PQgetvalue(r.get(), 0, 1));
  return Status::Ok();
}

Status PgStore::locate(const std::string& table, const Match& match, const std::string& field, const Value& value,
                       Row& out, bool& found) {
  found = false;
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  int f = fieldIndex(t->def, field);
  if (f < 0) return {fieldNotFound(t->def.name, field)};
  Match m = match;
  m.fields.push_back(t->def.fields[f].name);
  m.values.push_back(value);
  std::string where;
  Params params;
  if (Status s = matchWhere(*t, m, where, params); !s.ok()) return s;
  std::vector<Row> rows;
  st = readRows(*t, "SELECT " + t->columns + " FROM " + t->name + where + " ORDER BY " + t->keyList + " LIMIT 1",
                params, rows);
  if (st.ok() && !rows.empty()) {
    out = std::move(rows.front());
    found = true;
  }
  return st;
}

Status PgStore::get(const std::string& table, const Key& key, Row& out, bool& found) {
  found = false;
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  if (Status s = ready(); !s.ok()) return s;
  if (auto it = held_.find(recordLock(*t, k)); it != held_.end() && it->second.known) {
    found = it->second.found;
    if (found) out = it->second.row;
    return Status::Ok();
  }
  Params params;
  std::string where = keyWhere(*t, k, params);
  std::vector<Row> rows;
  st = readRows(*t, "SELECT " + t->columns + " FROM " + t->name + " WHERE " + where, params, rows);
  if (st.ok() && !rows.empty()) {
    out = std::move(rows.front());
    found = true;
  }
  return st;
}

Status PgStore::tables(std::vector<std::string>& out) {
  out.clear();
  if (Status s = loadCatalog(); !s.ok()) return s;
  out = tables_.names();
  return Status::Ok();
}

Status PgStore::isEmpty(const std::string& table, bool& empty) {
  empty = true;
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  Result r;
  if (Status s = run("SELECT NOT EXISTS (SELECT 1 FROM " + t->name + ")", {}, r, t->def.name); !s.ok()) return s;
  empty = std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
  return Status::Ok();
}

int64_t PgStore::recordLock(const Table& t, const Key& fitted) const {
  Fnv h;
  h.add("R");
  h.add(schema_);
  h.add(upper(t.def.name));
  for (size_t i = 0; i < fitted.size(); ++i) {
    Param p = paramText(t.def.fields[i], fitted[i]);
    h.add(p ? "=" + *p : "blank");
  }
  return static_cast<int64_t>(h.h);
}

std::pair<int32_t, int32_t> PgStore::tableLock(std::string_view table) const {
  Fnv h;
  h.add("T");
  h.add(schema_);
  h.add(upper(table));
  return {static_cast<int32_t>(static_cast<uint32_t>(h.h >> 32)), static_cast<int32_t>(static_cast<uint32_t>(h.h))};
}

std::string PgStore::guard(const Table& t, const std::vector<Key>& keys, Params& params) const {
  auto [hi, lo] = tableLock(t.def.name);
  std::string g = "pg_try_advisory_xact_lock_shared(" + params.add(std::to_string(hi), "integer");
  g += ", " + params.add(std::to_string(lo), "integer") + ")";
  for (const Key& k : keys) g += " AND pg_try_advisory_xact_lock(" + params.add(std::to_string(recordLock(t, k)), "bigint") + ")";
  return g;
}

Status PgStore::lostHold(const Table& t, const std::vector<Key>& keys) const {
  if (lost_.empty()) return Status::Ok();
  for (const Key& k : keys)
    if (lost_.count(recordLock(t, k)))
      return Status::Fail(err::RecordLocked, "The lock of this record was lost with the connection to the database "
                                             "(table " + quoted(t.def.name) + "); it was not written");
  return Status::Ok();
}

void PgStore::forget(const Table& t, const std::vector<Key>& keys) {
  for (const Key& k : keys)
    if (auto it = held_.find(recordLock(t, k)); it != held_.end()) it->second.known = false;
}

Status PgStore::write(const Table& t, const std::string& guardSql, const std::string& stmt, const Params& params,
                      long& changed, const std::string& keyed, Then* then) {
  changed = 0;
  Result r;
  const std::string n = keyed.empty() ? "1" : "(SELECT count(*) FROM " + t.name + " WHERE " + keyed + ")";
  Params all = params;
  std::string channel = all.add(channel_, "text");
  std::string table = all.add(t.def.name, "text");
  std::string mark =
      then ? ", (SELECT set_config('deals.wrote', " + all.add(then->token, "text") + ", false) FROM c WHERE c.n > 0)" : "";
  const std::string sql = "WITH g AS MATERIALIZED (SELECT " + guardSql + " AS ok, " + n + " AS n), w AS (" + stmt +
                          " RETURNING 1), c AS MATERIALIZED (SELECT count(*) AS n FROM w), "
                          "notice AS (SELECT pg_notify(" + channel + ", " + table + ") FROM c WHERE c.n > 0) "
                          "SELECT g.ok, c.n, g.n, (SELECT count(*) FROM notice)" + mark + " FROM g, c";
  Status s = then ? runPair(sql, all.values, r, then->sql, then->params, then->out, t.def.name)
                  : run(sql, all.values, r, t.def.name);
  if (then && r) s = hostStatus(conn_, r.get(), t.def.name);  // the statement sent with it is the caller's
  if (!s.ok()) return s;
  if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0) return {recordLocked(t.def.name)};
  changed = std::atol(PQgetvalue(r.get(), 0, 1));
  if (changed > 0) ++stamp_;
  if (long named = std::atol(PQgetvalue(r.get(), 0, 2)); named > 1)
    return Status::Fail(err::StorageFailure, "A write of one record of table " + quoted(t.def.name) + " would have changed " +
                                                 std::to_string(named) + " records; nothing was changed");
  return Status::Ok();
}

int64_t PgStore::ruleLock(std::string_view master, const std::vector<Param>& key) const {
  Fnv h;
  h.add("F");
  h.add(schema_);
  h.add(upper(master));
  for (const Param& p : key) h.add(p ? "=" + *p : "blank");
  return static_cast<int64_t>(h.h);
}

std::string PgStore::ruleGuard(const Table& t, const Row& fitted, Params& params) const {
  std::string g;
  for (const Reference& ref : t.def.references) {
    std::vector<Param> key;
    bool whole = true;
    for (const std::string& f : ref.fields) {
      const int i = fieldIndex(t.def, f);
      key.push_back(paramText(t.def.fields[static_cast<size_t>(i)], fitted[static_cast<size_t>(i)]));
      whole = whole && key.back().has_value();
    }
    if (whole)
      g += " AND pg_try_advisory_xact_lock_shared(" + params.add(std::to_string(ruleLock(ref.master, key)), "bigint") + ")";
  }
  return g;
}

std::vector<Param> PgStore::keyParams(const Table& t, const Key& key) const {
  std::vector<Param> out;
  for (size_t i = 0; i < key.size(); ++i) out.push_back(paramText(t.def.fields[i], key[i]));
  return out;
}

Status PgStore::referrers(const Table& master, std::vector<Referrer>& out) {
  out.clear();
  Result r;
  if (Status s = run("SELECT DISTINCT \"uname\" FROM \"__references\" WHERE \"master\" = $1", {upper(master.def.name)}, r,
                     master.def.name);
      !s.ok())
    return s;
  std::vector<std::string> unames;
  for (int i = 0; i < PQntuples(r.get()); ++i) unames.emplace_back(PQgetvalue(r.get(), i, 0));
  for (const std::string& uname : unames) {
    const Table* child = nullptr;
    if (Status s = find(uname, child); !s.ok()) return s;
    for (const Reference& ref : child->def.references)
      if (sameName(ref.master, master.def.name)) out.push_back({child, &ref});
  }
  return Status::Ok();
}

Status PgStore::referring(const Referrer& r, const Key& key, std::vector<Row>& out) {
  out.clear();
  const Table& c = *r.table;
  Params params;
  std::string where;
  for (size_t i = 0; i < r.ref->fields.size() && i < key.size(); ++i) {
    const int f = fieldIndex(c.def, r.ref->fields[i]);
    const FieldDef& fd = c.def.fields[static_cast<size_t>(f)];
    where += (i ? " AND " : "") + c.cols[static_cast<size_t>(f)] + " = " + params.add(paramText(fd, key[i]), columnType(fd.type));
  }
  return readRows(c, "SELECT " + c.columns + " FROM " + c.name + " WHERE " + where + " ORDER BY " + c.keyList, params, out);
}

Status PgStore::doom(const Table& t, const Key& key, int depth, std::vector<Doomed>& doomed) {
  if (depth > kMaxRuleDepth)
    return Status::Fail(err::StorageFailure, "The rules between the tables reach more than " + std::to_string(kMaxRuleDepth) +
                                                 " tables deep (table " + quoted(t.def.name) + ")");
  std::vector<Referrer> refs;
  Status st = referrers(t, refs);
  for (size_t i = 0; st.ok() && i < refs.size(); ++i) {
    std::vector<Row> rows;
    if (st = referring(refs[i], key, rows); !st.ok() || rows.empty()) continue;
    const Table& child = *refs[i].table;
    if (refs[i].ref->onDelete == OnDelete::Restrict) {
      std::vector<Row> master;
      Params params;
      std::string where = keyWhere(t, key, params);
      readRows(t, "SELECT " + t.columns + " FROM " + t.name + " WHERE " + where, params, master);
      return {Error{err::Referred, refusalText(*refs[i].ref, t.def, master.empty() ? Row() : master.front(),
                                               child.def.name, rows.size())}};
    }
    for (const Row& row : rows) {
      Key k = keyOf(child.def, row);
      bool known = false;
      for (const Doomed& d : doomed) known = known || (d.table == &child && d.key == k);
      if (known) continue;
      if (st = doom(child, k, depth + 1, doomed); !st.ok()) return st;
      doomed.push_back({&child, k});
    }
  }
  return st;
}

Status PgStore::removeUnderRules(const Table& t, const Key& k) {
  // One transaction. The master record's rule lock, exclusive, keeps a
  // record that would refer to it from being written meanwhile (every such
  // write takes it shared); it is taken in a statement of its own, before
  // the records that go with it are read, so that those reads see every
  // write that held it.
  if (Status s = simple("BEGIN", t.def.name); !s.ok()) return s;
  auto rollback = [this](Status failed) {
    simple("ROLLBACK");
    return failed;
  };
  Params params;
  std::string g = guard(t, {k}, params);
  g += " AND pg_try_advisory_xact_lock(" + params.add(std::to_string(ruleLock(t.def.name, keyParams(t, k))), "bigint") + ")";
  Result r;
  if (Status s = run("SELECT " + g, params.values, r, t.def.name); !s.ok()) return rollback(s);
  if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0) return rollback({recordLocked(t.def.name)});
  std::vector<Doomed> doomed;
  if (Status s = doom(t, k, 0, doomed); !s.ok()) return rollback(s);
  if (!doomed.empty()) {
    // Every record that goes with it, as a write of it would: refused while
    // another user holds one.
    Params locks;
    std::string all = "true";
    for (const Doomed& d : doomed) {
      all += " AND " + guard(*d.table, {d.key}, locks);
      all += " AND pg_try_advisory_xact_lock(" +
             locks.add(std::to_string(ruleLock(d.table->def.name, keyParams(*d.table, d.key))), "bigint") + ")";
    }
    if (Status s = run("SELECT " + all, locks.values, r, t.def.name); !s.ok()) return rollback(s);
    if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0)
      return rollback(Status::Fail(err::RecordLocked, "The record of " + quoted(t.def.name) +
                                                          " cannot be deleted now: a record of " +
                                                          quoted(doomed.front().table->def.name) +
                                                          " that would be deleted with it is locked by another user"));
  }
  doomed.push_back({&t, k});
  for (const Doomed& d : doomed) {
    Params one;
    std::string where = keyWhere(*d.table, d.key, one);
    if (Status s = run("DELETE FROM " + d.table->name + " WHERE " + where, one.values, r, d.table->def.name); !s.ok())
      return rollback(s);
    const long n = std::atol(PQcmdTuples(r.get()));
    if (n == 0) return rollback({noRecord(d.table->def.name)});
    if (n != 1)
      return rollback(Status::Fail(err::StorageFailure, "A write of one record of table " + quoted(d.table->def.name) +
                                                            " would have changed " + std::to_string(n) +
                                                            " records; nothing was changed"));
  }
  for (auto& [id, hold] : held_) hold.known = false;  // records read under a hold may be gone
  if (Status s = simple("COMMIT", t.def.name); !s.ok()) return rollback(s);
  return Status::Ok();
}

Status PgStore::changeReferredKey(const Table& t, const Key& old, const Row& row, const std::vector<Referrer>& refs) {
  if (Status s = simple("BEGIN", t.def.name); !s.ok()) return s;
  auto rollback = [this](Status failed) {
    simple("ROLLBACK");
    return failed;
  };
  Params params;
  Result r;
  if (Status s = run("SELECT pg_try_advisory_xact_lock(" +
                         params.add(std::to_string(ruleLock(t.def.name, keyParams(t, old))), "bigint") + ")",
                     params.values, r, t.def.name);
      !s.ok())
    return rollback(s);
  if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0) return rollback({recordLocked(t.def.name)});
  for (const Referrer& ref : refs) {
    std::vector<Row> rows;
    if (Status s = referring(ref, old, rows); !s.ok()) return rollback(s);
    if (!rows.empty()) return rollback({referred(t.def.name, ref.table->def.name, rows.size(), true)});
  }
  // Nothing refers to it: the plain update, inside this transaction.
  Key key = keyOf(t.def, row);
  std::vector<Key> keys{old, key};
  Params write;
  std::string g = guard(t, keys, write) + ruleGuard(t, row, write), set;
  for (size_t i = 0; i < row.size(); ++i)
    set += (i ? ", " : "") + t.cols[i] + " = " + write.add(paramText(t.def.fields[i], row[i]), columnType(t.def.fields[i].type));
  const int first = static_cast<int>(write.values.size()) + 1;
  std::string named = keyWhere(t, old, write);
  long n = 0;
  forget(t, keys);
  Status st = this->write(t, g,
                          "UPDATE " + t.name + " SET " + set + " FROM g WHERE g.ok AND g.n = 1 AND " +
                              t.keyCondition(Placeholders::Dollar, first, t.name),
                          write, n, named);
  if (st.ok() && n == 0) st = {noRecord(t.def.name)};
  if (!st.ok()) return rollback(st);
  if (Status s = simple("COMMIT", t.def.name); !s.ok()) return rollback(s);
  return Status::Ok();
}

Status PgStore::insert(const std::string& table, const Row& row) {
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  Row r;
  if (Status s = fitRow(t->def, row, r); !s.ok()) return s;
  Key key = keyOf(t->def, r);
  if (Status s = ready(); !s.ok()) return s;
  if (Status s = lostHold(*t, {key}); !s.ok()) return s;
  Params params;
  std::string g = guard(*t, {key}, params) + ruleGuard(*t, r, params), values;
  values += paramList(t->def, r, params);
  long n = 0;
  forget(*t, {key});
  return write(*t, g, "INSERT INTO " + t->name + " (" + t->columns + ") SELECT " + values + " FROM g WHERE g.ok", params, n);
}

Status PgStore::update(const std::string& table, const Key& oldKey, const Row& row) {
  bool wrote = false;
  return updateRecord(table, oldKey, row, false, wrote);
}

Status PgStore::updateAndUnlock(const std::string& table, const Key& oldKey, const Row& row, bool& wrote) {
  return updateRecord(table, oldKey, row, true, wrote);
}

Status PgStore::updateRecord(const std::string& table, const Key& oldKey, const Row& row, bool andUnlock, bool& wrote) {
  wrote = false;
  const Table* t = nullptr;
  Key old;
  Status st = findKey(table, oldKey, t, old);
  if (!st.ok()) return st;
  Row r;
  if (Status s = fitRow(t->def, row, r); !s.ok()) return s;
  Key key = keyOf(t->def, r);
  std::vector<Key> keys{old};
  if (!(key == old)) keys.push_back(key);
  if (Status s = ready(); !s.ok()) return s;
  if (Status s = lostHold(*t, keys); !s.ok()) return s;
  // Together only where the unlock gives the server's lock back: the last
  // hold of a record that keeps its key.
  const int64_t id = recordLock(*t, old);
  auto hold = held_.find(id);
  const bool together = andUnlock && key == old && hold != held_.end() && hold->second.count == 1;
  if (andUnlock && !together) {
    if (Status s = updateRecord(table, oldKey, row, false, wrote); !s.ok()) return s;
    return unlock(table, oldKey);
  }
  if (!(key == old)) {
    std::vector<Referrer> refs;
    if (Status s = referrers(*t, refs); !s.ok()) return s;
    if (!refs.empty()) return changeReferredKey(*t, old, r, refs);
  }
  Params params;
  std::string g = guard(*t, keys, params) + ruleGuard(*t, r, params), set;
  for (size_t i = 0; i < r.size(); ++i)
    set += (i ? ", " : "") + t->cols[i] + " = " +
           params.add(paramText(t->def.fields[i], r[i]), columnType(t->def.fields[i].type));
  const int first = static_cast<int>(params.values.size()) + 1;
  std::string named = keyWhere(*t, old, params);
  long n = 0;
  forget(*t, keys);
  std::optional<Then> then;
  if (together) {
    auto [hi, lo] = tableLock(t->def.name);
    then = Then{"SELECT CASE WHEN current_setting('deals.wrote', true) = $1::text THEN pg_advisory_unlock($2::bigint) END, "
                "CASE WHEN current_setting('deals.wrote', true) = $1::text "
                "THEN pg_advisory_unlock_shared($3::integer, $4::integer) END, "
                "CASE WHEN current_setting('deals.wrote', true) = $1::text THEN pg_notify($5::text, $6::text) END",
                {std::to_string(++writes_), std::to_string(id), std::to_string(hi), std::to_string(lo), channel_,
                 lockNotice(t->def.name)},
                std::to_string(writes_), Result()};
    then->params[0] = then->token;
    endWaiting();  // as at any unlock
  }
  st = write(*t, g,
             "UPDATE " + t->name + " SET " + set + " FROM g WHERE g.ok AND g.n = 1 AND " +
                 t->keyCondition(Placeholders::Dollar, first, t->name),
             params, n, named, then ? &*then : nullptr);
  if (st.ok() && n == 0) return {noRecord(t->def.name)};
  if (!st.ok()) return st;
  wrote = true;
  if (!then) return st;
  // The unlock sent with the write.
  if (Status u = hostStatus(conn_, then->out.get(), t->def.name); !u.ok()) return u;
  if (PQntuples(then->out.get()) != 1 || std::strcmp(PQgetvalue(then->out.get(), 0, 0), "t") != 0)
    return Status::Fail(err::StorageFailure, "The lock of the record written could not be given back (table " +
                                                 quoted(t->def.name) + ")");
  held_.erase(id);
  released_[id] = Clock::now();
  return st;
}

const std::string& PgStore::drawStatement(const Table& t, size_t field, bool registering) {
  std::string name = t.def.name;
  name.append(1, '\0').append(std::to_string(field)).append(registering ? "r" : "b");
  auto [it, made] = drawStatements_.try_emplace(std::move(name));
  if (!made) return it->second;
  // The parameters, numbered as increment() gives them: the key, then the
  // rest in this order.
  Params params;
  for (size_t i = 0; i < static_cast<size_t>(t.def.keyCount); ++i) params.add(std::nullopt);
  const std::string keyed = t.keyCondition(Placeholders::Dollar, 1);
  const std::string wait = params.add(std::nullopt, "text");
  const std::string give = params.add(std::nullopt, "boolean");
  const std::string space = params.add(std::nullopt, "integer");
  const std::string waiter = params.add(std::nullopt, "integer");
  const std::string w = space + ", " + waiter;
  const std::string maybe = waiterMaybe(space, waiter);
  // The record's lock shared: it waits for a person's hold and holds up a
  // lock() until the commit, but not another drawer (see increment).
  std::string locks = "pg_advisory_xact_lock_shared(" + params.add(std::nullopt, "bigint");
  locks += ") IS NOT NULL AND pg_advisory_xact_lock_shared(" + params.add(std::nullopt, "integer");
  locks += ", " + params.add(std::nullopt, "integer") + ") IS NOT NULL";
  std::string notice = "pg_notify(" + params.add(std::nullopt, "text");
  notice += ", " + params.add(std::nullopt, "text") + ")";
  const std::string& c = t.cols[field];
  const std::string count = "UPDATE " + t.name + " SET " + c + " = COALESCE(" + c + ", 0) + 1";
  const std::string counts = "(" + c + " IS NULL OR (" + c + " >= 0 AND " + c + " < 9007199254740992 AND " + c +
                             " = trunc(" + c + ")))";
  std::string& sql = it->second;
  if (!registering) {
    // Before the row, in subqueries evaluated once (see increment): the
    // guard, then the bound, giving way and the locks.
    sql = count + " WHERE " + keyed + " AND (SELECT true FROM " + t.name + " WHERE " + keyed +
          ") AND (SELECT CASE WHEN set_config('lock_timeout', " + wait + ", true) IS NULL THEN false WHEN " + give +
          " AND " + maybe + " THEN false ELSE " + locks + " END) AND " + counts + " RETURNING " + notice +
          " IS NULL, " + t.columns;
    return sql;
  }
  const std::string enrol = params.add(std::nullopt, "boolean");
  const std::string unenrol = params.add(std::nullopt, "boolean");
  sql = "WITH e AS MATERIALIZED (SELECT CASE WHEN " + enrol + " THEN pg_try_advisory_lock_shared(" + w +
        ") ELSE false END AS enrolled), "
        "g AS MATERIALIZED (SELECT CASE "
        "WHEN " + give + " AND " + registeredWaiter(space, waiter) + " THEN 'w' "
        "WHEN set_config('lock_timeout', " + wait + ", true) IS NULL THEN 'r' WHEN " + locks + " THEN 'l' "
        "ELSE 'r' END AS got, (SELECT count(*) FROM " + t.name + " WHERE " + keyed + ") AS n FROM e), "
        "w AS (" + count + " FROM g WHERE g.got = 'l' AND g.n = 1 AND " + keyed + " AND " + counts +
        " RETURNING " + t.columns + ", true AS wrote), "
        "notice AS (SELECT " + notice + " FROM w) "
        "SELECT g.got, g.n, (SELECT count(*) FROM notice), CASE WHEN g.got <> 'l' THEN e.enrolled WHEN " + unenrol +
        " OR e.enrolled THEN pg_advisory_unlock_shared(" + w + ") ELSE false END, w.* FROM g CROSS JOIN e LEFT JOIN w "
        "ON true";
  return sql;
}

Status PgStore::readGivingWay(const Table& t, const Key& k, Row& out, bool& found, bool& registered) {
  found = registered = false;
  Params params;
  const std::string space = params.add(std::to_string(kWaiterSpace), "integer");
  const std::string waiter = params.add(std::to_string(waiterKey(recordLock(t, k))), "integer");
  std::string where = keyWhere(t, k, params);
  Result r;
  if (Status s = run("SELECT " + waiterRegistered(space, waiter) + ", " + t.columns + " FROM " + t.name + " WHERE " +
                         where,
                     params.values, r, t.def.name);
      !s.ok())
    return s;
  if (PQntuples(r.get()) == 0) return Status::Ok();
  found = true;
  registered = std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
  out = toRow(t, r.get(), 0, 1);
  return Status::Ok();
}

Status PgStore::increment(const std::string& table, const Key& key, size_t field, Row& row, bool& wrote) {
  wrote = false;
  row.clear();
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  // A key field (counting it up would move the record) or a field of
  // another type goes the general way.
  if (field < static_cast<size_t>(t->def.keyCount) || field >= t->def.fields.size() ||
      t->def.fields[field].type != FieldType::Number)
    return Store::increment(table, key, field, row, wrote);
  if (Status s = ready(); !s.ok()) return s;
  if (Status s = lostHold(*t, {k}); !s.ok()) return s;
  // In order: the waiter rule as lock() follows it (the registration,
  // giving way), the statement's lock_timeout of kHandOverWait, the
  // record's lock and its table's lock, both shared, for this statement
  // only, waited for up to the same bound; then the update of the value +
  // 1 where it can be counted on, which waits for the row as the raw update
  // does (so drawers queue on the row, and a hand-over between them costs
  // no more than the raw update's); then its notice and the record as
  // written. A user who holds the record (a person editing it) makes the
  // statement fail after the bound, nothing written; a lock() waits for
  // the draw's commit, a draw still queued for the row included, so its
  // first read sees the number drawn. Shared, because the row keeps
  // drawers apart: exclusively, the record's lock would queue drawers on
  // itself, which hands the counter over more slowly than the row does
  // (docs/postgres.md). A record this user holds is let through by its own
  // lock and keeps its hold.
  //
  // Two statement texts. Nearly every draw has no registration to make or
  // give back: then one UPDATE does it all. What comes before the row is
  // in two subqueries of its condition that name no column of the row, so
  // the server evaluates them once, before it waits for the row: the guard
  // (SELECT true ...), which fails the statement, nothing changed, when
  // the key names more than one record; then a CASE that sets the bound,
  // gives way when the waiter key is taken, and takes the locks. The rest
  // of a condition is evaluated again, every function in it, when the row
  // changed while the draw waited for it, which at every hand-over between
  // drawers falls in the time the counter is held: with eight drawers the
  // locks and the giving way there cost about 5 % of the throughput. No
  // row means nothing was written (a read then tells why, and whether the
  // key was taken by a registered waiter or only by another user asking).
  // With a registration (a user refused this record for a while), CTEs keep
  // the rule's order: the registration first, giving way, the bound, the
  // locks, the records the key names (g.n must be 1), the update, the
  // registration given back. The CTEs and the count cost about a third of
  // the raw update's time in the server, so the common draw goes without.
  const int64_t id = recordLock(*t, k);
  const bool holding = held_.count(id) > 0;
  if (holding) endWaiting();
  const Clock::time_point now = Clock::now();
  std::erase_if(released_, [&](const auto& r) { return now - r.second >= RecordLocks::kRelockWindow; });
  const bool mine = !holding && waitingFor_ == id;
  bool giveWay = !holding && !mine && released_.count(id);
  const bool enrol = mine && !registered_ && now - waitingSince_ >= RecordLocks::kPatience;
  const bool unenrol = mine && registered_;
  auto [hi, lo] = tableLock(t->def.name);
  const bool bookkeeping = enrol || unenrol;
  // The parameters in the order drawStatement numbers them.
  std::vector<Param> params;
  params.reserve(k.size() + 11);
  for (size_t i = 0; i < k.size(); ++i) params.push_back(paramText(t->def.fields[i], k[i]));
  params.push_back(std::to_string(RecordLocks::kHandOverWait.count()));
  const size_t giveWayAt = params.size();
  params.push_back(std::string(giveWay ? "true" : "false"));
  params.push_back(std::to_string(kWaiterSpace));
  params.push_back(std::to_string(waiterKey(id)));
  params.push_back(std::to_string(id));
  params.push_back(std::to_string(hi));
  params.push_back(std::to_string(lo));
  params.push_back(channel_);
  params.push_back(t->def.name);
  if (bookkeeping) {
    params.push_back(std::string(enrol ? "true" : "false"));
    params.push_back(std::string(unenrol ? "true" : "false"));
  }
  if (holding) forget(*t, {k});
  Result r;
  // What the statement did: 'l' it went through (and `written` tells
  // whether it wrote), 'w' it gave way, 'r' it was refused after the wait.
  char got = 'r';
  bool written = false, read = false, found = false, waitedOut = false;
  int first = 0;  // the result's column of the record's first field
  for (bool again = true; again;) {
    again = false;
    st = run(drawStatement(*t, field, bookkeeping), params, r, t->def.name);
    waitedOut = !st.ok() && r && PQstatus(conn_) == CONNECTION_OK && waitRefusal(r.get());
    const char* sqlstate = !st.ok() && r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (!bookkeeping && sqlstate && std::strcmp(sqlstate, "21000") == 0)
      return Status::Fail(err::StorageFailure, "A write of one record of table " + quoted(t->def.name) +
                                                   " would have changed more than one record; nothing was changed");
    if (!st.ok() && !waitedOut) return st;
    if (!waitedOut) {
      if (bookkeeping) {
        if (PQntuples(r.get()) != 1)
          return Status::Fail(err::StorageFailure, "The database gave no answer (table " + quoted(t->def.name) + ")");
        got = PQgetvalue(r.get(), 0, 0)[0];
        if (long named = std::atol(PQgetvalue(r.get(), 0, 1)); named > 1)
          return Status::Fail(err::StorageFailure, "A write of one record of table " + quoted(t->def.name) +
                                                       " would have changed " + std::to_string(named) +
                                                       " records; nothing was changed");
        written = got == 'l' && !PQgetisnull(r.get(), 0, PQnfields(r.get()) - 1);  // w's column "wrote"
        first = 4;
      } else {
        got = 'l';
        written = PQntuples(r.get()) == 1;
        first = 1;
      }
    }
    // One UPDATE tells only that it wrote nothing: when it was to give way,
    // a record that is there with a value it counts up means it found the
    // waiter key taken. The read tells whether by a registered waiter (it
    // gave way) or only by another user asking at that instant: then it
    // draws again, without asking.
    if (got == 'l' && !written && !bookkeeping && giveWay) {
      bool registered = false;
      if (Status s = readGivingWay(*t, k, row, found, registered); !s.ok()) return s;
      read = true;
      if (found && countable(row[field])) {
        if (registered) {
          got = 'w';
        } else {
          giveWay = false;
          params[giveWayAt] = "false";
          read = found = false;
          row.clear();
          again = true;
        }
      }
    }
  }
  if (got != 'l') {
    // Refused: as a refused lock().
    if (!mine) {
      endWaiting();
      waitingFor_ = id;
      waitingSince_ = now;
    }
    if (enrol) registered_ = waitedOut || std::strcmp(PQgetvalue(r.get(), 0, 3), "t") == 0;
    row.clear();
    if (got == 'w') return {recordLocked(t->def.name, k, {})};
    bool other = false;
    std::string holder;
    holderOf(id, t->def.name, other, holder);
    return {recordLocked(t->def.name, k, holder)};
  }
  // Granted (and let go at the statement's commit): as lock() and unlock().
  if (!holding) {
    if (unenrol) registered_ = false;  // given back in the statement
    endWaiting();
    released_[id] = Clock::now();
  }
  if (written) {
    wrote = true;
    ++stamp_;
    row = toRow(*t, r.get(), 0, first);
    return Status::Ok();
  }
  // Nothing written: the record is gone, or its value cannot be counted up.
  if (!read)
    if (Status s = get(table, k, row, found); !s.ok()) return s;
  if (!found) return {noRecord(t->def.name)};
  return {notCountable()};
}

Status PgStore::remove(const std::string& table, const Key& key) {
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  if (Status s = ready(); !s.ok()) return s;
  if (Status s = lostHold(*t, {k}); !s.ok()) return s;
  std::vector<Referrer> refs;
  if (Status s = referrers(*t, refs); !s.ok()) return s;
  if (!refs.empty()) return removeUnderRules(*t, k);
  Params params;
  std::string g = guard(*t, {k}, params);
  const int first = static_cast<int>(params.values.size()) + 1;
  std::string named = keyWhere(*t, k, params);
  long n = 0;
  forget(*t, {k});
  st = write(*t, g,
             "DELETE FROM " + t->name + " USING g WHERE g.ok AND g.n = 1 AND " +
                 t->keyCondition(Placeholders::Dollar, first, t->name),
             params, n, named);
  if (st.ok() && n == 0) return {noRecord(t->def.name)};
  return st;
}

Status PgStore::empty(const std::string& table) {
  const Table* t = nullptr;
  Status st = find(table, t);
  if (!st.ok()) return st;
  std::vector<Referrer> refs;
  if (Status s = referrers(*t, refs); !s.ok()) return s;
  for (const Referrer& ref : refs) {
    const Table& c = *ref.table;
    std::string fields;
    for (const std::string& f : ref.ref->fields) fields += (fields.empty() ? "" : ", ") + c.cols[static_cast<size_t>(fieldIndex(c.def, f))];
    Result r;
    if (Status s = run("SELECT count(*) FROM " + c.name + " WHERE (" + fields + ") IN (SELECT " + t->keyList + " FROM " +
                           t->name + ")",
                       {}, r, c.def.name);
        !s.ok())
      return s;
    const long n = std::atol(PQgetvalue(r.get(), 0, 0));
    if (n > 0)
      return Status::Fail(err::Referred, "The records of " + quoted(t->def.name) + " cannot all be deleted: " +
                                             std::to_string(n) + (n == 1 ? " record of " : " records of ") +
                                             quoted(c.def.name) + (n == 1 ? " refers" : " refer") + " to them");
  }
  auto [hi, lo] = tableLock(t->def.name);
  Params params;
  std::string g = "pg_try_advisory_xact_lock(" + params.add(std::to_string(hi), "integer");
  g += ", " + params.add(std::to_string(lo), "integer") + ")";
  long n = 0;
  for (auto& [id, hold] : held_) hold.known = false;  // a lock id does not name its table
  return write(*t, g, "DELETE FROM " + t->name + " USING g WHERE g.ok", params, n);
}

Status PgStore::lock(const std::string& table, const Key& key) {
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  if (Status s = ready(); !s.ok()) return s;
  int64_t id = recordLock(*t, k);
  if (auto it = held_.find(id); it != held_.end()) {
    ++it->second.count;
    endWaiting();
    return Status::Ok();
  }
  const Clock::time_point now = Clock::now();
  std::erase_if(released_, [&](const auto& r) { return now - r.second >= RecordLocks::kRelockWindow; });
  const bool mine = waitingFor_ == id;  // this user is waiting for this record
  const bool giveWay = !mine && released_.count(id);
  const bool enrol = mine && !registered_ && now - waitingSince_ >= RecordLocks::kPatience;
  const bool unenrol = mine && registered_;
  // In order: this user's registration as the record's waiter, once it
  // has waited long enough (taken first, so that it stays when the attempt
  // is refused, and given back in the statement when the lock is granted);
  // giving way to a registered waiter (asked only on a quick re-lock); the
  // record's lock for the statement, waited for up to kHandOverWait (the
  // server's lock_timeout, for this statement's transaction only: a holder
  // who lets go hands it over at once, in the server's queue order; after
  // the bound the statement fails with "lock_not_available" and holds
  // nothing); the table's shared lock; the record's lock for the session,
  // which this statement's own lock lets through. CASE keeps that order.
  // The record is read by a second statement sent with the first: its
  // snapshot is taken once the lock is held, so it sees every write
  // committed before.
  auto [hi, lo] = tableLock(t->def.name);
  Params read;
  std::string where = keyWhere(*t, k, read);
  Result locked, row;
  st = runPair("WITH e AS MATERIALIZED (SELECT CASE WHEN $7::boolean "
               "THEN pg_try_advisory_lock_shared($5::integer, $6::integer) ELSE false END AS enrolled), "
               "a AS MATERIALIZED (SELECT CASE "
               "WHEN $4::boolean AND " + registeredWaiter("$5::integer", "$6::integer") + " THEN 'w' "
               "WHEN set_config('lock_timeout', $9::text, true) IS NULL THEN 'r' "
               "WHEN pg_advisory_xact_lock($3::bigint) IS NULL THEN 'r' "
               "WHEN NOT pg_try_advisory_lock_shared($1::integer, $2::integer) THEN 'r' "
               "WHEN pg_try_advisory_lock($3::bigint) THEN 'l' "
               "WHEN pg_advisory_unlock_shared($1::integer, $2::integer) THEN 'r' ELSE 'r' END AS got FROM e) "
               "SELECT a.got, CASE WHEN a.got <> 'l' THEN e.enrolled WHEN $8::boolean OR e.enrolled "
               "THEN pg_advisory_unlock_shared($5::integer, $6::integer) ELSE false END, "
               "CASE WHEN a.got = 'l' THEN pg_notify($10::text, $11::text) END FROM a, e",
               {std::to_string(hi), std::to_string(lo), std::to_string(id), giveWay ? "true" : "false",
                std::to_string(kWaiterSpace), std::to_string(waiterKey(id)), enrol ? "true" : "false",
                unenrol ? "true" : "false", std::to_string(RecordLocks::kHandOverWait.count()), channel_,
                lockNotice(t->def.name)},
               locked, "SELECT " + t->columns + " FROM " + t->name + " WHERE " + where, read.values, row, t->def.name);
  const bool answered = locked && PQresultStatus(locked.get()) == PGRES_TUPLES_OK && PQntuples(locked.get()) == 1;
  // Refused after the wait (or as one side of a deadlock the server broke):
  // the statement failed before it took anything but the registration.
  const bool waitedOut = !answered && locked && PQstatus(conn_) == CONNECTION_OK && waitRefusal(locked.get());
  const char got = answered ? PQgetvalue(locked.get(), 0, 0)[0] : waitedOut ? 'r' : '?';
  if (got == 'l') {
    Hold& hold = held_[id];
    hold.count = 1;
    lost_.erase(id);
    hold.known = st.ok();  // a failed read leaves the lock held and get() to the server
    hold.found = hold.known && PQntuples(row.get()) > 0;
    if (hold.found) hold.row = toRow(*t, row.get(), 0);
    if (unenrol) registered_ = false;  // given back in the statement
    endWaiting();
    released_.erase(id);
    return Status::Ok();
  }
  if (got == '?') return st.ok() ? hostStatus(conn_, locked.get(), t->def.name) : st;
  // Refused: this user waits for this record (and no longer for another).
  if (!mine) {
    endWaiting();
    waitingFor_ = id;
    waitingSince_ = now;
  }
  // After a failed statement the registration is not known: counted as
  // made, so that it is given back (giving back one not made does nothing).
  if (enrol) registered_ = waitedOut || std::strcmp(PQgetvalue(locked.get(), 0, 1), "t") == 0;
  if (got == 'w') return {recordLocked(t->def.name, k, {})};  // free, but given way: nobody holds it
  bool other = false;
  std::string holder;
  holderOf(id, t->def.name, other, holder);  // the message's detail only: a failure names nobody
  return {recordLocked(t->def.name, k, holder)};
}

void PgStore::endWaiting() {
  if (registered_ && waitingFor_) {
    Result r;  // a failure leaves it to the connection's end
    run("SELECT pg_advisory_unlock_shared($1::integer, $2::integer)",
        {std::to_string(kWaiterSpace), std::to_string(waiterKey(*waitingFor_))}, r, {});
  }
  registered_ = false;
  waitingFor_.reset();
}

Status PgStore::unlock(const std::string& table, const Key& key) {
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  if (Status s = ready(); !s.ok()) return s;
  endWaiting();
  int64_t id = recordLock(*t, k);
  if (lost_.erase(id))
    return Status::Fail(err::NotLocked, "The lock of this record was lost with the connection to the database (table " +
                                            quoted(t->def.name) + ")");
  auto it = held_.find(id);
  if (it == held_.end()) return {notLocked(t->def.name)};
  if (--it->second.count > 0) return Status::Ok();
  held_.erase(it);
  released_[id] = Clock::now();
  auto [hi, lo] = tableLock(t->def.name);
  Result r;
  return run("SELECT pg_advisory_unlock($3::bigint), pg_advisory_unlock_shared($1::integer, $2::integer), "
             "pg_notify($4::text, $5::text)",
             {std::to_string(hi), std::to_string(lo), std::to_string(id), channel_, lockNotice(t->def.name)}, r,
             t->def.name);
}

Status PgStore::lockedByOther(const std::string& table, const Key& key, bool& locked) {
  std::string holder;
  return lockHolder(table, key, locked, holder);
}

Status PgStore::holderOf(int64_t id, std::string_view table, bool& locked, std::string& holder) {
  locked = false;
  holder.clear();
  // A one-number advisory lock shows its high half as classid and its low
  // half as objid, with objsubid 1; the holder's connection is in
  // pg_stat_activity under the same pid.
  uint64_t u = static_cast<uint64_t>(id);
  Result r;
  Status st = run("SELECT a.application_name, a.usename FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
                  "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 AND "
                  "l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) AND "
                  "l.classid = $1::oid AND l.objid = $2::oid AND l.pid <> pg_backend_pid() LIMIT 1",
                  {std::to_string(u >> 32), std::to_string(u & 0xffffffffu)}, r, table);
  if (!st.ok() || PQntuples(r.get()) == 0) return st;
  locked = true;
  std::string app = PQgetisnull(r.get(), 0, 0) ? "" : PQgetvalue(r.get(), 0, 0);
  if (app.rfind(kHolderPrefix, 0) == 0 && app.size() > kHolderPrefix.size())
    holder = decodeHolder(std::string_view(app).substr(kHolderPrefix.size()));
  else if (!PQgetisnull(r.get(), 0, 1))
    holder = PQgetvalue(r.get(), 0, 1);  // a connection that names no holder: its database role
  return st;
}

Status PgStore::lockHolder(const std::string& table, const Key& key, bool& locked, std::string& holder) {
  locked = false;
  holder.clear();
  const Table* t = nullptr;
  Key k;
  Status st = findKey(table, key, t, k);
  if (!st.ok()) return st;
  if (Status s = ready(); !s.ok()) return s;
  int64_t id = recordLock(*t, k);
  if (held_.count(id)) return Status::Ok();
  return holderOf(id, t->def.name, locked, holder);
}

// stripScheme: "postgresql:key=value..." or "postgres:key=value..." ->
// "key=value..."; URIs and plain key=value strings are libpq's own and pass
// unchanged.
std::string stripScheme(const std::string& location) {
  for (const std::string scheme : {"postgresql:", "postgres:"})
    if (location.rfind(scheme, 0) == 0 && location.compare(scheme.size(), 2, "//") != 0)
      return location.substr(scheme.size());
  return location;
}

}  // namespace

std::string pgTarget(const std::string& conninfo) {
  char* errmsg = nullptr;
  PQconninfoOption* opts = PQconninfoParse(stripScheme(conninfo).c_str(), &errmsg);
  PQfreemem(errmsg);  // may quote the string itself: never shown
  if (!opts) return kUnreadable;
  std::string out;
  for (const char* key : {"host", "hostaddr", "port", "dbname", "user", "service"}) {
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      if (std::strcmp(o->keyword, key) != 0 || !o->val || !*o->val) continue;
      if (!out.empty()) out += ' ';
      out.append(key).append("=").append(o->val);
    }
  }
  PQconninfoFree(opts);
  return out.empty() ? "(from the PG environment)" : out;
}

std::unique_ptr<Store> openPgStore(const std::string& conninfo, Error& error) {
  std::string target = pgTarget(conninfo);
  if (target == kUnreadable) {  // libpq's own text would quote the string
    error = Error{err::StorageFailure, "Cannot open the PostgreSQL database: the connection string cannot be read"};
    return nullptr;
  }
  std::string info = stripScheme(conninfo);
  const char* keys[] = {"dbname", "fallback_application_name", nullptr};
  const char* values[] = {info.c_str(), "deals", nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (!c) {
    error = Error{err::StorageFailure, "Cannot open the PostgreSQL database (" + target + "): out of memory"};
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    error = Error{err::StorageFailure,
                  "Cannot open the PostgreSQL database (" + target + "): " + firstLine(PQerrorMessage(c))};
    PQfinish(c);
    return nullptr;
  }
  auto store = std::make_unique<PgStore>(c);
  if (Status s = store->init(); !s.ok()) {
    error = s.error;
    return nullptr;
  }
  return store;
}

}  // namespace host
