// openStore: the choice of engine for a database location.
#include "host/store/store.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <string_view>
#include <mutex>
#include <optional>
#include <thread>

#include "host/store/schema.h"

#include "host/store/store_sqlite.h"
#if HOST_WITH_POSTGRES
#include "host/store/pg_store.h"
#endif

namespace host {

const char* fieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::Alpha: return "ALPHA";
    case FieldType::Number: return "NUMBER";
    case FieldType::LongInt: return "LONGINT";
    case FieldType::Logical: return "LOGICAL";
    case FieldType::Memo: return "MEMO";
    case FieldType::FmtMemo: return "FMTMEMO";
    case FieldType::Graphic: return "GRAPHIC";
    case FieldType::OLE: return "OLEOBJ";
  }
  // Reached only by a value outside the enumerators, which is then reported as ALPHA.
  return "ALPHA";
}

uint64_t Store::waitForChange(uint64_t, int timeoutMs) {
  // The clamp turns a negative timeout into no wait and 5000 into 1000. `since` is ignored: the
  // call sleeps its full time even if a change comes earlier.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(timeoutMs, 0, 1000)));
  return changeStamp();
}

namespace {

struct Schemes {
  std::mutex mutex;
  std::map<std::string, StoreOpener> openers;
};
Schemes& schemes() {
  // A function-local static is built at the first call, so a scheme can be registered even during
  // the static initialization of another source file.
  static Schemes s;
  return s;
}

}  // namespace

namespace {

// The keywords of libpq's connection strings.
constexpr std::string_view kPgKeywords[] = {
    "application_name", "channel_binding", "client_encoding", "connect_timeout", "dbname",
    "fallback_application_name", "gssdelegation", "gssencmode", "gsslib", "host", "hostaddr", "keepalives",
    "keepalives_count", "keepalives_idle", "keepalives_interval", "krbsrvname", "load_balance_hosts", "options",
    "passfile", "password", "port", "replication", "require_auth", "requirepeer", "requiressl", "service",
    "ssl_max_protocol_version", "ssl_min_protocol_version", "sslcert", "sslcertmode", "sslcompression", "sslcrl",
    "sslcrldir", "sslkey", "sslpassword", "sslrootcert", "sslmode", "sslsni", "target_session_attrs",
    "tcp_user_timeout", "user"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// isKeywordString: `s` is, as a whole, libpq's "keyword = value ..." form:
// one or more pairs whose keywords libpq knows, each value a word or a
// single-quoted text (with \' and \\ inside).
bool isKeywordString(std::string_view s) {
  // Each round of the loop reads one keyword, its equals sign and its value. "host=db
  // dbname=deals" gives two pairs and is accepted; "/tmp/a=b" fails at once, since "/tmp/a" is no
  // known keyword. An empty or blank string ends with no pairs and is refused.
  size_t i = 0;
  int pairs = 0;
  auto skipSpace = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  while (true) {
    skipSpace();
    if (i == s.size()) return pairs > 0;
    size_t start = i;
    while (i < s.size() && s[i] != '=' && !isSpace(s[i])) ++i;
    std::string_view keyword = s.substr(start, i - start);
    if (std::find(std::begin(kPgKeywords), std::end(kPgKeywords), keyword) == std::end(kPgKeywords)) return false;
    skipSpace();
    if (i == s.size() || s[i] != '=') return false;
    ++i;
    // Space after the equals sign is skipped too, so "host= user=ann" is one pair whose value is
    // "user=ann", while "host=" at the end counts as a pair with an empty value.
    skipSpace();
    if (i < s.size() && s[i] == '\'') {
      for (++i;; ++i) {
        if (i >= s.size()) return false;  // the quote is never closed
        // A backslash takes the next character with it, so \' does not close the text.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        else if (s[i] == '\'') break;
      }
      ++i;
    } else {
      while (i < s.size() && !isSpace(s[i])) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
      }
    }
    ++pairs;
  }
}

}  // namespace

bool isPostgresLocation(const std::string& location) {
  if (location.rfind("postgresql:", 0) == 0 || location.rfind("postgres:", 0) == 0) return true;
  return isKeywordString(location);
}

Status Store::scanWith(const std::string& table, const Match& match, const Key& from, bool inclusive, Direction dir,
                       int limit, const std::vector<Along>& along, std::vector<Row>& out,
                       std::vector<std::vector<Row>>& alongRows) {
  alongRows.clear();
  Status st = scan(table, match, from, inclusive, dir, limit, out);
  if (!st.ok()) return st;
  TableDef def;
  std::vector<TableDef> defs(along.size());
  std::vector<std::vector<int>> cols(along.size());
  if (!(st = describe(table, def)).ok()) return st;
  for (size_t j = 0; j < along.size(); ++j) {
    if (!(st = describe(along[j].table, defs[j])).ok()) return st;
    for (const std::string& f : along[j].fields) {
      int c = fieldIndex(def, f);
      if (c < 0) return {fieldNotFound(def.name, f)};
      cols[j].push_back(c);
    }
  }
  auto failed = [&](Status s) {
    out.clear();
    alongRows.clear();
    return s;
  };
  // Every row gets its slots up front, left empty, so the `continue` below already yields the
  // empty row that means "no record".
  alongRows.assign(out.size(), std::vector<Row>(along.size()));
  for (size_t i = 0; i < out.size(); ++i)
    for (size_t j = 0; j < along.size(); ++j) {
      Key key;
      bool blank = false;
      for (int c : cols[j]) {
        blank = blank || !out[i][c].isAssigned();
        key.push_back(out[i][c]);
      }
      Key fitted;
      // A blank or unfitting value counts as a reference to nothing and is not an error. The size
      // test also keeps a partial key from reaching `get`, which needs the whole primary key.
      if (blank || !fitKey(defs[j], key, fitted).ok() || fitted.size() != static_cast<size_t>(defs[j].keyCount)) continue;
      bool found = false;
      if (!(st = get(along[j].table, fitted, alongRows[i][j], found)).ok()) return failed(st);
      if (!found) alongRows[i][j].clear();
    }
  return Status::Ok();
}

Status Store::updateAndUnlock(const std::string& table, const Key& oldKey, const Row& row, bool& wrote) {
  wrote = false;
  Status st = update(table, oldKey, row);
  if (!st.ok()) return st;
  // Set between the two steps, so that a caller seeing a failure can tell a refused update (false)
  // from a failed unlock after a done one (true).
  wrote = true;
  return unlock(table, oldKey);
}

bool countable(const Value& v) {
  if (!v.isAssigned()) return true;
  if (!v.isNumber()) return false;
  const double d = v.toNumber();
  // The bound is 2^53. The largest value accepted, 9007199254740991, counts up to exactly 2^53,
  // but from there adding 1 to a double no longer changes it.
  return std::isfinite(d) && d == std::floor(d) && d >= 0 && d < 9007199254740992.0;
}

Error notCountable() {
  return {err::BadValue, "The field to count up does not hold a whole number from 0 to 9007199254740991"};
}

Status countedUp(std::string_view table, bool found, const Row& row, size_t field, Row& next) {
  if (!found) return {noRecord(table)};
  if (field >= row.size() || !countable(row[field])) return {notCountable()};
  // Both checks come before this copy, which keeps `next` untouched on failure and leaves `row` as
  // it was read.
  next = row;
  next[field] = Value(next[field].toNumber() + 1);
  return Status::Ok();
}

Status Store::increment(const std::string& table, const Key& key, size_t field, Row& row, bool& wrote) {
  wrote = false;
  row.clear();
  // The lock comes before the read: otherwise two users could both read 7 and both store 8, losing
  // one count.
  Status st = lock(table, key);
  if (!st.ok()) return st;
  bool found = false;
  st = get(table, key, row, found);
  Row next;
  if (st.ok()) st = countedUp(table, found, row, field, next);
  if (st.ok()) {
    st = updateAndUnlock(table, key, next, wrote);
    // `row` takes the new values only once they are stored; after a refused update it still shows
    // the record as read.
    if (wrote) row = std::move(next);
    // With `wrote` true and a failed status, the unlock has already been tried inside
    // updateAndUnlock, so it is not repeated. Every other failure after the lock falls through to
    // the unlock below, which gives back the one hold taken here.
    if (st.ok() || wrote) return st;
  }
  unlock(table, key);  // the failure's own status is the one told
  return st;
}

Status Store::count(const std::string& table, const Match& match, const Key& before, int64_t& total, int64_t& ahead) {
  total = ahead = 0;
  TableDef def;
  Status st = describe(table, def);
  if (!st.ok()) return st;
  // The first record not before `before`: counting stops adding to `ahead` there.
  std::optional<Key> stop;
  if (!before.empty()) {
    std::vector<Row> at;
    if (!(st = scan(table, match, before, true, Direction::Forward, 1, at)).ok()) return st;
    // If no row lies at or after `before`, `stop` is set to an empty key. No row's key equals
    // that, so `passed` stays false and all rows count as ahead. An unset `stop`, by contrast,
    // means `before` was empty and none do.
    stop = at.empty() ? Key{} : keyOf(def, at.front());
  }
  bool passed = !stop;
  constexpr int kPage = 1000;
  Key from;
  while (true) {
    std::vector<Row> rows;
    if (!(st = scan(table, match, from, false, Direction::Forward, kPage, rows)).ok()) return st;
    for (const Row& r : rows) {
      // The test precedes the counting, so the stop row itself is not ahead: with keys 1, 3, 5 and
      // `before` 4, `stop` is 5, `total` 3 and `ahead` 2.
      if (!passed && keyOf(def, r) == *stop) passed = true;
      ++total;
      if (!passed) ++ahead;
    }
    // A short page is the last one. With exactly 1000 matching rows the first page is full, and a
    // second, empty scan ends the loop.
    if (static_cast<int>(rows.size()) < kPage) return Status::Ok();
    // The next scan starts after this key, not at it, so no row is counted twice across pages.
    from = keyOf(def, rows.back());
  }
}

std::unique_ptr<Store> openStore(const std::string& location, Error& error) {
  if (location.empty()) {
    error = Error{err::StorageFailure, "No database location is set"};
    return nullptr;
  }
  size_t colon = location.find(':');
  // Registered schemes are looked up first and so win over the built-in PostgreSQL prefixes. A
  // prefix nobody registered is no error: the location goes on whole to the tests below.
  if (colon != std::string::npos && colon > 0) {
    StoreOpener opener;
    {
      Schemes& s = schemes();
      std::lock_guard<std::mutex> hold(s.mutex);
      auto it = s.openers.find(location.substr(0, colon));
      if (it != s.openers.end()) opener = it->second;
    }
    // The opener is a copy called after the mutex is released, so it may itself call openStore or
    // registerStoreScheme; the mutex is not recursive, and holding it here would deadlock.
    if (opener) return opener(location.substr(colon + 1), error);
  }
  if (isPostgresLocation(location)) {
#if HOST_WITH_POSTGRES
    return openPgStore(location, error);
#else
    error = Error{err::StorageFailure, "This build has no PostgreSQL engine"};
    return nullptr;
#endif
  }
  return openSqliteStore(location, error);
}

void registerStoreScheme(const std::string& scheme, StoreOpener opener) {
  Schemes& s = schemes();
  std::lock_guard<std::mutex> hold(s.mutex);
  // A store already opened through an earlier opener is unaffected; only later openStore calls see
  // the replacement or the removal.
  if (opener) s.openers[scheme] = std::move(opener);
  else s.openers.erase(scheme);
}

}  // namespace host
