// The PostgreSQL engine: one libpq connection per Store (see pg_store.h).
//
// Design note: the connection and the locks it holds.
//   OPEN --a statement fails with the connection gone--> BROKEN
//   BROKEN --next operation [reconnect]--> OPEN (prepared statements
//          forgotten; every lock this user held is moved to `lost_`)
//   A lock is HELD (in `held_`, granted by the server) from lock() to
//   unlock(). When the connection breaks the server has already dropped
//   it: the record is LOST until this user's unlock() forgets it. While a
//   record is LOST, writes of it fail (err::RecordLocked): another user may
//   have taken and changed it since, so a write would overwrite their work
//   (for the next-ID counter: hand out a number twice).
// Guarantees: every statement autocommits (a write is durable before it
// returns, with the server's synchronous commit); no transaction spans two
// calls; create() is one transaction.
#include "host/pg_store.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace host {
namespace {

constexpr const char* kCatalog = "deals_catalog";
constexpr const char* kCatalogFields = "deals_catalog_fields";
constexpr const char* kUnreadable = "(unreadable connection string)";
// A longer name would be cut by the server, and the table would then not bear the name that the
// catalog records. The limit counts bytes.
constexpr size_t kMaxIdentifier = 63;  // the server's NAMEDATALEN - 1
// A lock of the two-key form (its own key space) serialising the first
// creation of the catalog between users.
constexpr const char* kCatalogLock = "SELECT pg_advisory_xact_lock(20260, 1)";

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;
using Param = std::optional<std::string>;  // nullopt: SQL NULL

// safeTarget: host, port, database and user of a live connection.
std::string safeTarget(PGconn* c) {
  // Built from single values of the connection and not from the connection string, so a password
  // does not reach an error text; blank values are left out.
  std::string out;
  auto add = [&out](const char* key, const char* v) {
    if (!v || !*v) return;
    if (!out.empty()) out += ' ';
    out += key;
    out += '=';
    out += v;
  };
  add("host", PQhost(c));
  add("port", PQport(c));
  add("dbname", PQdb(c));
  add("user", PQuser(c));
  return out;
}

// firstLine: a libpq message without its trailing newline and detail lines.
std::string firstLine(const char* msg) {
  std::string s = msg ? msg : "";
  auto nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

// The one place where PostgreSQL results become host errors. `r` is the
// result of a statement on `c` (null when libpq could not even send it);
// `table` names the table the statement was about ("" for none).
Status hostStatus(PGconn* c, const PGresult* r, const std::string& table) {
  ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return Status::Ok();
  // Tested before the SQLSTATE, because a broken connection may leave no result, or a result
  // without a code.
  if (PQstatus(c) == CONNECTION_BAD)
    return Status::Fail(err::StorageFailure,
                        "Lost the connection to the PostgreSQL database (" + safeTarget(c) + ")");
  const char* code = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string sqlstate = code ? code : "";
  std::string primary = firstLine(r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : PQerrorMessage(c));
  if (primary.empty()) primary = firstLine(PQerrorMessage(c));
  std::string in = table.empty() ? "" : " in table " + table;
  // The code decides what callers can act on: a unique violation becomes err::KeyViolation, which
  // create() turns into "already exists" for its catalog row, and the whole class 22 (data
  // exceptions) becomes err::BadValue. Whatever is not listed ends as err::StorageFailure with the
  // server's primary message.
  if (sqlstate == "23505") return Status::Fail(err::KeyViolation, "Key violation" + in);
  if (sqlstate == "23502") return Status::Fail(err::BadValue, "A key field is blank" + in);
  if (sqlstate.rfind("22", 0) == 0) return Status::Fail(err::BadValue, "Value does not fit" + in + ": " + primary);
  if (sqlstate == "42P01") return Status::Fail(err::TableNotFound, "Table " + table + " does not exist");
  return Status::Fail(err::StorageFailure, "The PostgreSQL database failed" + in + ": " + primary);
}

// FNV-1a, 64 bits: the same on every machine and build.
struct Fnv {
  uint64_t h = 14695981039346656037ull;
  void add(std::string_view s) {
    for (unsigned char ch : s) {
      h ^= ch;
      h *= 1099511628211ull;
    }
  }
  // Passes the character with an explicit length of one, so a zero byte is hashed as well;
  // lockId() uses one to mark a blank key field.
  void add(char ch) { add(std::string_view(&ch, 1)); }
};

// to_chars without a precision gives the shortest text that reads back as the same double, such as
// 0.1 for 0.1 and 42 for 42.0. The three special values are spelled as the server reads them. The
// text also feeds lockId(), so its form must stay the same between all users of one database.
std::string numberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

bool parseNumber(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  // The whole text must be consumed: "12x" stops after two of three characters and is refused, as
  // is text with a zero byte inside.
  return end == s.c_str() + s.size();
}

bool textType(FieldType t) { return t == FieldType::Alpha || t == FieldType::Memo || t == FieldType::FmtMemo; }
bool binaryType(FieldType t) { return t == FieldType::Graphic || t == FieldType::OLE; }

// The "C" collation compares text byte by byte, so key order and the range comparisons of scan()
// do not change with the database's locale.
const char* columnType(FieldType t) {
  switch (t) {
    case FieldType::Alpha:
    case FieldType::Memo:
    case FieldType::FmtMemo: return "text COLLATE \"C\"";
    case FieldType::Number: return "double precision";
    case FieldType::LongInt: return "integer";
    case FieldType::Logical: return "boolean";
    case FieldType::Graphic:
    case FieldType::OLE: return "bytea";
  }
  return "text";
}

constexpr FieldType kAllTypes[] = {FieldType::Alpha,   FieldType::Number,  FieldType::LongInt,
                                   FieldType::Logical, FieldType::Memo,    FieldType::FmtMemo,
                                   FieldType::Graphic, FieldType::OLE};

// One table as this connection knows it: its definition and the pieces of
// SQL that name it (quoted identifiers from the catalog only).
struct Table {
  TableDef def;
  std::string ident;              // "DEALS.DB", quoted
  std::vector<std::string> cols;  // quoted column names, in table order
  std::string selectList;         // "a","b","c"
  std::string keyRow;             // ("a","b")
  std::string orderAsc, orderDesc;

  int fieldIndex(std::string_view name) const {
    for (size_t i = 0; i < def.fields.size(); ++i)
      if (sameName(def.fields[i].name, name)) return static_cast<int>(i);
    return -1;
  }
};

// Record operations share one path: table() supplies the definition and the quoted names,
// toParam() fits the values to the field types, and run() executes the SQL. Record values travel
// as parameters, apart from the SQL text, so only quoted identifiers are built into it. insert(),
// update() and remove() also pass through writable() before they send their statement.
class PgStore final : public Store {
 public:
  PgStore(PGconn* c) : conn_(c) {}
  ~PgStore() override { PQfinish(conn_); }

  Status init();

  Status describe(const std::string& table, TableDef& out) override;
  Status create(const TableDef& def) override;
  Status scan(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir,
              int limit, std::vector<Row>& out) override;
  Status locate(const std::string& table, const Match& match, const std::string& field, const Value& value,
                Row& out, bool& found) override;
  Status get(const std::string& table, const Key& key, Row& out, bool& found) override;
  Status isEmpty(const std::string& table, bool& empty) override;
  Status insert(const std::string& table, const Row& row) override;
  Status update(const std::string& table, const Key& oldKey, const Row& row) override;
  Status remove(const std::string& table, const Key& key) override;
  Status empty(const std::string& table) override;
  Status lock(const std::string& table, const Key& key) override;
  Status unlock(const std::string& table, const Key& key) override;
  Status lockedByOther(const std::string& table, const Key& key, bool& locked) override;

 private:
  // ready: reconnects a broken connection (see the design note).
  Status ready();
  // run: executes `sql` (prepared once per connection) with text parameters.
  Status run(const std::string& sql, const std::vector<Param>& params, Result& out, const std::string& table);
  // simple: a statement without parameters (DDL and transaction control).
  Status simple(const std::string& sql, const std::string& table = "");
  std::string ident(const std::string& name) const;

  Status table(const std::string& name, const Table*& out);
  Status toParam(const Table& t, const FieldDef& f, const Value& v, Param& out) const;
  Status keyParams(const Table& t, const Key& key, std::vector<Param>& out) const;
  Status matchWhere(const Table& t, const Match& m, std::string& where, std::vector<Param>& params) const;
  Row toRow(const Table& t, const PGresult* r, int row) const;
  int64_t lockId(const Table& t, const std::vector<Param>& key) const;
  // writable: err::RecordLocked when another user holds the record or this
  // user's lock on it was lost with a broken connection.
  Status writable(const Table& t, const std::vector<Param>& key);
  Status otherHolds(int64_t id, bool& locked);

  PGconn* conn_;
  // Read once by init() and mixed into each lock id, so that tables of the same name in two
  // schemas of one database do not share locks.
  std::string schema_;
  // Filled by table() and not refreshed, so a definition stays as first read for the life of the
  // store. Map nodes do not move, which keeps the `Table` pointers handed out valid while more
  // tables are added.
  std::map<std::string, Table> tables_;                     // by upper-cased name
  std::unordered_map<std::string, std::string> prepared_;  // sql -> statement name
  int nextStatement_ = 0;
  std::set<int64_t> held_;  // locks the server holds for this user
  std::set<int64_t> lost_;  // locks dropped with a broken connection, not yet unlocked
};

Status PgStore::ready() {
  // PQstatus tells only what libpq has noticed so far, without asking the server. So the statement
  // during which the connection drops fails, and the reset happens at the next operation; the
  // failed statement is not sent again from here.
  if (PQstatus(conn_) == CONNECTION_OK) return Status::Ok();
  PQreset(conn_);
  // The new server session knows none of the old prepared statements, so the cache must be emptied
  // or run() would name statements that do not exist.
  prepared_.clear();
  // Done before the status test, so that a failed reset also stops writes under the old locks. The
  // insert adds to the locks lost in earlier breaks that are not yet unlocked.
  lost_.insert(held_.begin(), held_.end());
  held_.clear();
  if (PQstatus(conn_) != CONNECTION_OK)
    return Status::Fail(err::StorageFailure,
                        "Cannot reach the PostgreSQL database (" + safeTarget(conn_) + "): " +
                            firstLine(PQerrorMessage(conn_)));
  PQsetClientEncoding(conn_, "UTF8");
  return Status::Ok();
}

// Callers may read `out` only after an Ok status: when connecting or preparing fails it is left as
// it was. Parameter types are inferred by the server from the SQL, which is why some statements
// cast theirs, as in `$1::bigint`.
Status PgStore::run(const std::string& sql, const std::vector<Param>& params, Result& out,
                    const std::string& table) {
  // This must come before the lookup, since a reconnect empties `prepared_`.
  if (Status s = ready(); !s.ok()) return s;
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    std::string name = "deals_" + std::to_string(++nextStatement_);
    Result r(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
    if (Status s = hostStatus(conn_, r.get(), table); !s.ok()) return s;
    it = prepared_.emplace(sql, name).first;
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  out.reset(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                           nullptr, 0));
  return hostStatus(conn_, out.get(), table);
}

Status PgStore::simple(const std::string& sql, const std::string& table) {
  if (Status s = ready(); !s.ok()) return s;
  Result r(PQexec(conn_, sql.c_str()));
  return hostStatus(conn_, r.get(), table);
}

std::string PgStore::ident(const std::string& name) const {
  char* q = PQescapeIdentifier(conn_, name.data(), name.size());
  // When libpq cannot quote the name (invalid encoding, no memory) the result is an empty
  // identifier, which the server refuses, so the statement fails instead of naming something else.
  std::string s = q ? q : "\"\"";
  PQfreemem(q);
  return s;
}

Status PgStore::init() {
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);  // nothing is logged
  PQsetClientEncoding(conn_, "UTF8");
  Result r;
  if (Status s = run("SELECT current_schema(), to_regclass($1) IS NOT NULL", {std::string(kCatalog)}, r, "");
      !s.ok())
    return s;
  if (PQgetisnull(r.get(), 0, 0))
    return Status::Fail(err::StorageFailure, "The PostgreSQL database (" + safeTarget(conn_) +
                                                 ") has no schema to keep tables in (see search_path)");
  schema_ = PQgetvalue(r.get(), 0, 0);
  // Both catalog tables are created in one transaction, so the presence of the first stands for
  // both.
  if (std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0) return Status::Ok();

  if (Status s = simple("BEGIN"); !s.ok()) return s;
  // CREATE TABLE IF NOT EXISTS can still fail when two sessions run it at the same moment. The
  // lock makes the second one wait and then find the tables; it ends with the transaction, on
  // COMMIT and ROLLBACK alike.
  Status s = simple(kCatalogLock);
  if (s.ok())
    s = simple(std::string("CREATE TABLE IF NOT EXISTS ") + kCatalog +
               " (name_key text COLLATE \"C\" PRIMARY KEY, name text NOT NULL, key_count integer NOT NULL)");
  if (s.ok())
    s = simple(std::string("CREATE TABLE IF NOT EXISTS ") + kCatalogFields + " (name_key text COLLATE \"C\" NOT NULL REFERENCES " +
               kCatalog +
               " ON DELETE CASCADE, position integer NOT NULL, name text NOT NULL, type text NOT NULL, "
               "size integer NOT NULL, indexed boolean NOT NULL, PRIMARY KEY (name_key, position))");
  if (s.ok()) s = simple("COMMIT");
  if (!s.ok()) simple("ROLLBACK");
  return s;
}

Status PgStore::table(const std::string& name, const Table*& out) {
  std::string key = upper(name);
  if (auto it = tables_.find(key); it != tables_.end()) {
    out = &it->second;
    return Status::Ok();
  }
  Result r;
  // The order by position matters: the key is the first `key_count` fields, and toRow() reads the
  // columns by the same index.
  if (Status s = run(std::string("SELECT c.name, c.key_count, f.name, f.type, f.size, f.indexed FROM ") + kCatalog +
                         " c JOIN " + kCatalogFields + " f USING (name_key) WHERE c.name_key = $1 ORDER BY f.position",
                     {key}, r, name);
      !s.ok())
    return s;
  // A name that is not found is not remembered, so a table created later, by create() or by
  // another user, is found on the next call.
  if (PQntuples(r.get()) == 0) return Status::Fail(err::TableNotFound, "Table " + name + " does not exist");

  Table t;
  t.def.name = PQgetvalue(r.get(), 0, 0);
  t.def.keyCount = std::atoi(PQgetvalue(r.get(), 0, 1));
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    FieldDef f;
    f.name = PQgetvalue(r.get(), i, 2);
    std::string type = PQgetvalue(r.get(), i, 3);
    for (FieldType ft : kAllTypes)
      if (type == fieldTypeName(ft)) f.type = ft;
    f.size = std::atoi(PQgetvalue(r.get(), i, 4));
    if (std::strcmp(PQgetvalue(r.get(), i, 5), "t") == 0) t.def.indexes.push_back(f.name);
    t.def.fields.push_back(f);
  }
  // Quoted from the catalog's spelling and not the caller's, since quoted names are case-sensitive
  // on the server.
  t.ident = ident(t.def.name);
  for (size_t i = 0; i < t.def.fields.size(); ++i) {
    t.cols.push_back(ident(t.def.fields[i].name));
    if (i) t.selectList += ", ";
    t.selectList += t.cols[i];
  }
  t.keyRow = "(";
  for (int i = 0; i < t.def.keyCount; ++i) {
    std::string sep = i ? ", " : "";
    t.keyRow += sep + t.cols[i];
    t.orderAsc += sep + t.cols[i];
    t.orderDesc += sep + t.cols[i] + " DESC";
  }
  t.keyRow += ")";
  out = &tables_.emplace(key, std::move(t)).first->second;
  return Status::Ok();
}

// Turns a host value into the text form of the column's type; an empty Param is SQL NULL. Writes
// and searches both go through here, so a filter value is converted just as the stored one was.
// Lock ids are built from the result too: the number 42 and the text "42" in a Number key both
// become 42 and name one lock.
Status PgStore::toParam(const Table& t, const FieldDef& f, const Value& v, Param& out) const {
  auto bad = [&](const std::string& why) {
    return Status::Fail(err::BadValue, "Field " + f.name + " of table " + t.def.name + ": " + why);
  };
  out.reset();
  if (!v.isAssigned()) return Status::Ok();
  if (textType(f.type)) {
    out = v.toString();
    return Status::Ok();
  }
  if (binaryType(f.type)) {
    static const char* hex = "0123456789abcdef";
    std::string bytes = v.toString(), s = "\\x";
    for (unsigned char ch : bytes) {
      s += hex[ch >> 4];
      s += hex[ch & 15];
    }
    out = std::move(s);
    return Status::Ok();
  }
  if (f.type == FieldType::Logical) {
    out = v.toLogical() ? "true" : "false";
    return Status::Ok();
  }
  double d = 0;
  if (v.isNumber() || v.isLogical()) {
    d = v.toNumber();
  } else {
    std::string s = v.toString();
    if (s.empty()) return Status::Ok();  // blank text: a blank number
    if (!parseNumber(s, d)) return bad("\"" + s + "\" is not a number");
  }
  if (f.type == FieldType::LongInt) {
    // A fraction is refused here and not left for the server to judge. NaN fails the first test,
    // as it is unequal to itself; the infinities pass it and fail the range.
    if (d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) return bad(numberText(d) + " is not a long integer");
  }
  out = numberText(d);
  return Status::Ok();
}

// Fits a complete key, one value per key field in table order. scan() accepts a shorter one and
// fits its values itself.
Status PgStore::keyParams(const Table& t, const Key& key, std::vector<Param>& out) const {
  if (key.size() != static_cast<size_t>(t.def.keyCount))
    return Status::Fail(err::BadValue, "Table " + t.def.name + " has a key of " + std::to_string(t.def.keyCount) +
                                           " field(s), not " + std::to_string(key.size()));
  out.clear();
  for (size_t i = 0; i < key.size(); ++i) {
    Param p;
    if (Status s = toParam(t, t.def.fields[i], key[i], p); !s.ok()) return s;
    out.push_back(std::move(p));
  }
  return Status::Ok();
}

// Appends one condition per field, joined by AND, and adds its value to `params`. The placeholder
// number is the size of `params` after the push, so callers may append further conditions and
// parameters afterwards, as scan() does. With no fields `where` stays as it was, and the filter
// restricts nothing.
Status PgStore::matchWhere(const Table& t, const Match& m, std::string& where, std::vector<Param>& params) const {
  if (m.fields.size() != m.values.size())
    return Status::Fail(err::BadValue, "A filter on table " + t.def.name + " needs one value per field");
  for (size_t i = 0; i < m.fields.size(); ++i) {
    int fi = t.fieldIndex(m.fields[i]);
    if (fi < 0) return Status::Fail(err::FieldNotFound, "Table " + t.def.name + " has no field " + m.fields[i]);
    Param p;
    if (Status s = toParam(t, t.def.fields[fi], m.values[i], p); !s.ok()) return s;
    where += where.empty() ? " WHERE " : " AND ";
    // In SQL `= NULL` is never true, so a blank value needs IS NULL. It takes no placeholder:
    // fields a, b, c with b blank give `a = $1 AND b IS NULL AND c = $2`.
    if (!p) {
      where += t.cols[fi] + " IS NULL";
      continue;
    }
    params.push_back(std::move(p));
    where += t.cols[fi] + " = $" + std::to_string(params.size());
  }
  return Status::Ok();
}

// Expects the columns in the order of `selectList` and the results in text format, as run()
// requests them. SQL NULL becomes a default-built Value, which keeps a blank field apart from an
// empty text.
Row PgStore::toRow(const Table& t, const PGresult* r, int row) const {
  Row out;
  out.reserve(t.def.fields.size());
  for (size_t i = 0; i < t.def.fields.size(); ++i) {
    int col = static_cast<int>(i);
    if (PQgetisnull(r, row, col)) {
      out.emplace_back();
      continue;
    }
    const char* text = PQgetvalue(r, row, col);
    FieldType type = t.def.fields[i].type;
    if (textType(type)) {
      out.emplace_back(std::string(text, PQgetlength(r, row, col)));
    } else if (binaryType(type)) {
      size_t n = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
      out.emplace_back(std::string(reinterpret_cast<const char*>(bytes), bytes ? n : 0));
      PQfreemem(bytes);
    } else if (type == FieldType::Logical) {
      out.emplace_back(text[0] == 't');
    } else {
      double d = 0;
      parseNumber(text, d);
      out.emplace_back(d);
    }
  }
  return out;
}

Status PgStore::describe(const std::string& name, TableDef& out) {
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  out = t->def;
  return Status::Ok();
}

// The checks on the definition come before BEGIN, so a bad one starts no transaction. The catalog
// row goes in first: its primary key on the upper-cased name settles which of two users creates
// the table, and the other gets "already exists". The cache is not filled here; table() reads the
// new definition at its first use.
Status PgStore::create(const TableDef& def) {
  auto bad = [&](const std::string& why) { return Status::Fail(err::BadValue, "Cannot create table " + def.name + ": " + why); };
  auto badName = [](const std::string& n) { return n.empty() || n.size() > kMaxIdentifier || n.find('\0') != std::string::npos; };
  if (badName(def.name)) return bad("a table name has 1 to 63 characters");
  if (sameName(def.name, kCatalog) || sameName(def.name, kCatalogFields)) return bad("the name is reserved");
  if (def.fields.empty()) return bad("a table needs fields");
  if (def.keyCount < 1 || def.keyCount > static_cast<int>(def.fields.size()))
    return bad("the key must be 1 to " + std::to_string(def.fields.size()) + " leading fields");
  for (size_t i = 0; i < def.fields.size(); ++i) {
    if (badName(def.fields[i].name)) return bad("a field name has 1 to 63 characters");
    for (size_t j = 0; j < i; ++j)
      if (sameName(def.fields[i].name, def.fields[j].name)) return bad("field " + def.fields[i].name + " appears twice");
  }
  // Indexes become flags by field position, so a field listed twice still gets one index, and a
  // name that matches no field fails before anything is written.
  std::vector<bool> indexed(def.fields.size(), false);
  for (const std::string& ix : def.indexes) {
    size_t i = 0;
    while (i < def.fields.size() && !sameName(def.fields[i].name, ix)) ++i;
    if (i == def.fields.size()) return Status::Fail(err::FieldNotFound, "Table " + def.name + " has no field " + ix);
    indexed[i] = true;
  }

  if (Status s = simple("BEGIN"); !s.ok()) return s;
  // The server refuses further statements after a failed one until the transaction ends, so each
  // error path rolls back; the first error is the one returned.
  auto fail = [this](Status s) {
    simple("ROLLBACK");
    return s;
  };
  Result r;
  Status s = run(std::string("INSERT INTO ") + kCatalog + " (name_key, name, key_count) VALUES ($1, $2, $3)",
                 {upper(def.name), def.name, std::to_string(def.keyCount)}, r, def.name);
  if (s.error.code == err::KeyViolation) return fail(Status::Fail(err::StorageFailure, "Table " + def.name + " already exists"));
  if (!s.ok()) return fail(s);
  std::string cols, keys;
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    s = run(std::string("INSERT INTO ") + kCatalogFields +
                " (name_key, position, name, type, size, indexed) VALUES ($1, $2, $3, $4, $5, $6)",
            {upper(def.name), std::to_string(i), f.name, std::string(fieldTypeName(f.type)), std::to_string(f.size),
             std::string(indexed[i] ? "true" : "false")},
            r, def.name);
    if (!s.ok()) return fail(s);
    cols += ident(f.name) + " " + columnType(f.type) + ", ";
    if (static_cast<int>(i) < def.keyCount) keys += (i ? ", " : "") + ident(f.name);
  }
  s = simple("CREATE TABLE " + ident(def.name) + " (" + cols + "PRIMARY KEY (" + keys + "))", def.name);
  if (s.error.code == err::StorageFailure) s = Status::Fail(err::StorageFailure, "Cannot create table " + def.name + ": " + s.error.text);
  // The key fields follow the indexed field in each index, so records with one value come out of
  // it already in key order, as locate() asks for them.
  for (size_t i = 0; s.ok() && i < def.fields.size(); ++i)
    if (indexed[i]) s = simple("CREATE INDEX ON " + ident(def.name) + " (" + ident(def.fields[i].name) + ", " + keys + ")", def.name);
  if (s.ok()) s = simple("COMMIT", def.name);
  if (!s.ok()) return fail(s);
  return Status::Ok();
}

// Reads up to `limit` records in key order, or all of them when `limit` is zero or less, beginning
// at `from` when it is given. Going backward, the rows come out in descending order.
Status PgStore::scan(const std::string& name, const Match& match, const Key& from, bool inclusive, Direction dir,
                     int limit, std::vector<Row>& out) {
  out.clear();
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  std::string where;
  std::vector<Param> params;
  if (Status s = matchWhere(*t, match, where, params); !s.ok()) return s;
  // `from` may be just the first part of the key. Row comparison goes field by field from the
  // left, so with the key (a, b), (1, 9) comes before (2, 0). With `from` = (5), exclusive and
  // forward, the condition is `("a") > ($1)`: the records with a = 5 are all skipped, whatever
  // their b.
  if (!from.empty()) {
    if (from.size() > static_cast<size_t>(t->def.keyCount))
      return Status::Fail(err::BadValue, "Table " + t->def.name + " has a key of " + std::to_string(t->def.keyCount) + " field(s)");
    std::string lhs = "(", rhs = "(";
    for (size_t i = 0; i < from.size(); ++i) {
      Param p;
      if (Status s = toParam(*t, t->def.fields[i], from[i], p); !s.ok()) return s;
      params.push_back(std::move(p));
      lhs += (i ? ", " : "") + t->cols[i];
      rhs += (i ? ", $" : "$") + std::to_string(params.size());
    }
    const char* op = dir == Direction::Forward ? (inclusive ? " >= " : " > ") : (inclusive ? " <= " : " < ");
    where += (where.empty() ? " WHERE " : " AND ") + lhs + ")" + op + rhs + ")";
  }
  // LIMIT NULL means no limit, so bounded and unbounded reads share one SQL text and one prepared
  // statement.
  params.push_back(limit > 0 ? Param(std::to_string(limit)) : Param());
  std::string sql = "SELECT " + t->selectList + " FROM " + t->ident + where + " ORDER BY " +
                    (dir == Direction::Forward ? t->orderAsc : t->orderDesc) + " LIMIT $" +
                    std::to_string(params.size());
  Result r;
  if (Status s = run(sql, params, r, t->def.name); !s.ok()) return s;
  for (int i = 0; i < PQntuples(r.get()); ++i) out.push_back(toRow(*t, r.get(), i));
  return Status::Ok();
}

Status PgStore::locate(const std::string& name, const Match& match, const std::string& field, const Value& value,
                       Row& out, bool& found) {
  found = false;
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  // The searched field becomes one more condition of the filter, so matchWhere() also handles its
  // conversion and a blank value. The ORDER BY below makes LIMIT 1 return the first match in key
  // order.
  Match m = match;
  m.fields.push_back(field);
  m.values.push_back(value);
  std::string where;
  std::vector<Param> params;
  if (Status s = matchWhere(*t, m, where, params); !s.ok()) return s;
  Result r;
  if (Status s = run("SELECT " + t->selectList + " FROM " + t->ident + where + " ORDER BY " + t->orderAsc + " LIMIT 1",
                     params, r, t->def.name);
      !s.ok())
    return s;
  if (PQntuples(r.get()) == 0) return Status::Ok();
  out = toRow(*t, r.get(), 0);
  found = true;
  return Status::Ok();
}

Status PgStore::get(const std::string& name, const Key& key, Row& out, bool& found) {
  found = false;
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  std::vector<Param> params;
  if (Status s = keyParams(*t, key, params); !s.ok()) return s;
  std::string rhs;
  for (size_t i = 0; i < params.size(); ++i) rhs += (i ? ", $" : "$") + std::to_string(i + 1);
  Result r;
  if (Status s = run("SELECT " + t->selectList + " FROM " + t->ident + " WHERE " + t->keyRow + " = (" + rhs + ")",
                     params, r, t->def.name);
      !s.ok())
    return s;
  if (PQntuples(r.get()) == 0) return Status::Ok();
  out = toRow(*t, r.get(), 0);
  found = true;
  return Status::Ok();
}

Status PgStore::isEmpty(const std::string& name, bool& isEmpty) {
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  Result r;
  if (Status s = run("SELECT NOT EXISTS (SELECT 1 FROM " + t->ident + ")", {}, r, t->def.name); !s.ok()) return s;
  isEmpty = std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
  return Status::Ok();
}

Status PgStore::insert(const std::string& name, const Row& row) {
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  if (row.size() != t->def.fields.size())
    return Status::Fail(err::BadValue, "Table " + t->def.name + " has " + std::to_string(t->def.fields.size()) + " fields");
  std::vector<Param> params;
  for (size_t i = 0; i < row.size(); ++i) {
    Param p;
    if (Status s = toParam(*t, t->def.fields[i], row[i], p); !s.ok()) return s;
    params.push_back(std::move(p));
  }
  std::vector<Param> key(params.begin(), params.begin() + t->def.keyCount);
  // A key can be locked before its record exists, so the new key is tested as well. A duplicate is
  // left to the table's primary key, and hostStatus() reports it as err::KeyViolation.
  if (Status s = writable(*t, key); !s.ok()) return s;
  std::string values;
  for (size_t i = 0; i < params.size(); ++i) values += (i ? ", $" : "$") + std::to_string(i + 1);
  Result r;
  return run("INSERT INTO " + t->ident + " (" + t->selectList + ") VALUES (" + values + ")", params, r, t->def.name);
}

Status PgStore::update(const std::string& name, const Key& oldKey, const Row& row) {
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  if (row.size() != t->def.fields.size())
    return Status::Fail(err::BadValue, "Table " + t->def.name + " has " + std::to_string(t->def.fields.size()) + " fields");
  std::vector<Param> params, old;
  if (Status s = keyParams(*t, oldKey, old); !s.ok()) return s;
  for (size_t i = 0; i < row.size(); ++i) {
    Param p;
    if (Status s = toParam(*t, t->def.fields[i], row[i], p); !s.ok()) return s;
    params.push_back(std::move(p));
  }
  std::vector<Param> newKey(params.begin(), params.begin() + t->def.keyCount);
  if (Status s = writable(*t, old); !s.ok()) return s;
  // When the key changes, the record moves to a key that another user may hold, so both are
  // tested. The comparison is made on fitted values: 42 replaced by "42" in a Number key is no
  // change.
  if (newKey != old)
    if (Status s = writable(*t, newKey); !s.ok()) return s;
  std::string set, rhs;
  for (size_t i = 0; i < t->cols.size(); ++i) set += (i ? ", " : "") + t->cols[i] + " = $" + std::to_string(i + 1);
  // The old key goes after the column values. With three fields and a two-field key, SET uses $1
  // to $3 and WHERE uses $4 and $5.
  for (size_t i = 0; i < old.size(); ++i) {
    params.push_back(old[i]);
    rhs += (i ? ", $" : "$") + std::to_string(params.size());
  }
  Result r;
  if (Status s = run("UPDATE " + t->ident + " SET " + set + " WHERE " + t->keyRow + " = (" + rhs + ")", params, r,
                     t->def.name);
      !s.ok())
    return s;
  // An UPDATE that matches nothing succeeds on the server; the row count is what shows that the
  // record was removed or given another key meanwhile.
  if (std::strcmp(PQcmdTuples(r.get()), "0") == 0)
    return Status::Fail(err::NoRecord, "The record of table " + t->def.name + " no longer exists");
  return Status::Ok();
}

Status PgStore::remove(const std::string& name, const Key& key) {
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  std::vector<Param> params;
  if (Status s = keyParams(*t, key, params); !s.ok()) return s;
  if (Status s = writable(*t, params); !s.ok()) return s;
  std::string rhs;
  for (size_t i = 0; i < params.size(); ++i) rhs += (i ? ", $" : "$") + std::to_string(i + 1);
  Result r;
  if (Status s = run("DELETE FROM " + t->ident + " WHERE " + t->keyRow + " = (" + rhs + ")", params, r, t->def.name);
      !s.ok())
    return s;
  if (std::strcmp(PQcmdTuples(r.get()), "0") == 0)
    return Status::Fail(err::NoRecord, "The record of table " + t->def.name + " no longer exists");
  return Status::Ok();
}

Status PgStore::empty(const std::string& name) {
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  Result r;
  return run("DELETE FROM " + t->ident, {}, r, t->def.name);
}

// Hashes schema, table and key into the 64-bit number that names the record's advisory lock. Users
// exclude each other only if they compute the same number, so a change here must reach all of them
// at once. Two records whose hashes meet share a lock, and one may be reported as locked because
// of the other. The database name is left out, as advisory locks are kept per database.
int64_t PgStore::lockId(const Table& t, const std::vector<Param>& key) const {
  Fnv h;
  h.add(schema_);
  h.add('\x1f');
  h.add(upper(t.def.name));
  for (const Param& p : key) {
    // The separator and the marker keep different keys apart: in hex, a blank field adds 1e 00, an
    // empty text 1e 01, and the text "A" 1e 01 41.
    h.add('\x1e');
    if (p) {
      h.add('\x01');
      h.add(*p);
    } else {
      h.add('\x00');
    }
  }
  return static_cast<int64_t>(h.h);
}

Status PgStore::otherHolds(int64_t id, bool& locked) {
  // pg_locks shows a bigint lock as two halves, the high 32 bits in classid and the low 32 in
  // objid, with objsubid 1. The id 4294967298, which is 2^32 + 2, is found as classid 1 and objid
  // 2. The unsigned type keeps both halves of a negative id non-negative. Looking the lock up,
  // instead of trying to take it, leaves nothing to give back.
  uint64_t u = static_cast<uint64_t>(id);
  Result r;
  if (Status s = run("SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                     "database = (SELECT oid FROM pg_database WHERE datname = current_database()) AND "
                     "classid = $1::oid AND objid = $2::oid AND objsubid = 1 AND pid <> pg_backend_pid())",
                     {std::to_string(u >> 32), std::to_string(u & 0xffffffffu)}, r, "");
      !s.ok())
    return s;
  locked = std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
  return Status::Ok();
}

Status PgStore::writable(const Table& t, const std::vector<Param>& key) {
  // ready() runs first because it moves the locks of a broken connection out of `held_`; tested
  // earlier, `held_` could still name a lock that the server has dropped.
  if (Status s = ready(); !s.ok()) return s;
  int64_t id = lockId(t, key);
  if (held_.count(id)) return Status::Ok();
  if (lost_.count(id))
    return Status::Fail(err::RecordLocked, "The lock on a record of table " + t.def.name +
                                               " was lost with the connection; the record was not written");
  bool locked = false;
  if (Status s = otherHolds(id, locked); !s.ok()) return s;
  if (locked) return Status::Fail(err::RecordLocked, "The record of table " + t.def.name + " is locked by another user");
  return Status::Ok();
}

Status PgStore::lock(const std::string& name, const Key& key) {
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  std::vector<Param> params;
  if (Status s = keyParams(*t, key, params); !s.ok()) return s;
  int64_t id = lockId(*t, params);
  if (Status s = ready(); !s.ok()) return s;
  // Advisory locks stack on the server, where a second grant would need a second unlock. Returning
  // here keeps one grant per record, so `held_` does not count, and one unlock() releases the
  // record however often lock() was called.
  if (held_.count(id)) return Status::Ok();
  Result r;
  if (Status s = run("SELECT pg_try_advisory_lock($1::bigint)", {std::to_string(id)}, r, t->def.name); !s.ok())
    return s;
  if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0)
    return Status::Fail(err::RecordLocked, "The record of table " + t->def.name + " is locked by another user");
  held_.insert(id);
  // A fresh grant ends the LOST state, so writable() lets writes through again. The record may
  // have changed in between, and nothing here reads it anew.
  lost_.erase(id);
  return Status::Ok();
}

Status PgStore::unlock(const std::string& name, const Key& key) {
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  std::vector<Param> params;
  if (Status s = keyParams(*t, key, params); !s.ok()) return s;
  int64_t id = lockId(*t, params);
  if (Status s = ready(); !s.ok()) return s;
  // Forgetting a lost lock still reports err::NotLocked, which tells the caller that the hold did
  // not last until now. After that, writable() judges the record like any other.
  if (lost_.erase(id))
    return Status::Fail(err::NotLocked, "The lock on a record of table " + t->def.name + " was lost with the connection");
  if (!held_.count(id)) return Status::Fail(err::NotLocked, "The record of table " + t->def.name + " is not locked");
  Result r;
  if (Status s = run("SELECT pg_advisory_unlock($1::bigint)", {std::to_string(id)}, r, t->def.name); !s.ok())
    return s;
  // Erased only after the query succeeds; when it fails, the hold stays on record and the caller
  // can try again.
  held_.erase(id);
  return Status::Ok();
}

Status PgStore::lockedByOther(const std::string& name, const Key& key, bool& locked) {
  locked = false;
  const Table* t = nullptr;
  if (Status s = table(name, t); !s.ok()) return s;
  std::vector<Param> params;
  if (Status s = keyParams(*t, key, params); !s.ok()) return s;
  if (Status s = ready(); !s.ok()) return s;
  if (held_.count(lockId(*t, params))) return Status::Ok();
  return otherHolds(lockId(*t, params), locked);
}

// stripScheme: "postgresql:key=value..." -> "key=value..."; URIs and plain
// key=value strings are libpq's own and pass unchanged.
std::string stripScheme(const std::string& location) {
  const std::string scheme = "postgresql:";
  // So "postgresql:dbname=x" becomes "dbname=x". A bare "postgresql:" becomes an empty string,
  // which leaves the settings to libpq's defaults and the PG environment.
  if (location.rfind(scheme, 0) == 0 && location.compare(scheme.size(), 2, "//") != 0)
    return location.substr(scheme.size());
  return location;
}

}  // namespace

// Lists only the six keys named below, so a password in the string is not shown. The parse reports
// what the string itself gives, without defaults, so an empty list means that libpq takes the
// target from elsewhere.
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
      out += std::string(key) + "=" + o->val;
    }
  }
  PQconninfoFree(opts);
  return out.empty() ? "(from the PG environment)" : out;
}

std::unique_ptr<Store> openPgStore(const std::string& conninfo, Error& error) {
  std::string info = stripScheme(conninfo);
  if (pgTarget(conninfo) == kUnreadable) {  // libpq's own text may quote the string
    error = Error{err::StorageFailure, "Cannot open the PostgreSQL database: the connection string cannot be read"};
    return nullptr;
  }
  // With the last argument 1, libpq expands a connection string given as dbname, so the whole
  // string goes in through this one key. The fallback name applies only when neither the string
  // nor the environment gives an application name.
  const char* keys[] = {"dbname", "fallback_application_name", nullptr};
  const char* values[] = {info.c_str(), "deals", nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (!c) {
    error = Error{err::StorageFailure, "Cannot open the PostgreSQL database: out of memory"};
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    error = Error{err::StorageFailure,
                  "Cannot open the PostgreSQL database (" + pgTarget(conninfo) + "): " + firstLine(PQerrorMessage(c))};
    PQfinish(c);
    return nullptr;
  }
  // From here on the store owns `c`, so the return after a failed init() closes it through the
  // destructor.
  auto store = std::make_unique<PgStore>(c);
  if (Status s = store->init(); !s.ok()) {
    error = s.error;
    return nullptr;
  }
  return store;
}

}  // namespace host
