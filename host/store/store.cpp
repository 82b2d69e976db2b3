// openStore: the choice of engine for a database location.
#include "host/store/store.h"

#include <map>
#include <mutex>
#include <optional>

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
  return "ALPHA";
}

namespace {

struct Schemes {
  std::mutex mutex;
  std::map<std::string, StoreOpener> openers;
};
Schemes& schemes() {
  static Schemes s;
  return s;
}

}  // namespace

bool isPostgresLocation(const std::string& location) {
  if (location.rfind("postgresql:", 0) == 0 || location.rfind("postgres:", 0) == 0) return true;
  static const char* const keywords[] = {"host=", "hostaddr=", "dbname=", "user=", "port=", "service="};
  for (const char* k : keywords) {
    for (size_t at = location.find(k); at != std::string::npos; at = location.find(k, at + 1)) {
      if (at == 0 || location[at - 1] == ' ') return true;
    }
  }
  return false;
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
    stop = at.empty() ? Key{} : keyOf(def, at.front());
  }
  bool passed = !stop;
  constexpr int kPage = 1000;
  Key from;
  while (true) {
    std::vector<Row> rows;
    if (!(st = scan(table, match, from, false, Direction::Forward, kPage, rows)).ok()) return st;
    for (const Row& r : rows) {
      if (!passed && keyOf(def, r) == *stop) passed = true;
      ++total;
      if (!passed) ++ahead;
    }
    if (static_cast<int>(rows.size()) < kPage) return Status::Ok();
    from = keyOf(def, rows.back());
  }
}

std::unique_ptr<Store> openStore(const std::string& location, Error& error) {
  if (location.empty()) {
    error = Error{err::StorageFailure, "No database location is set"};
    return nullptr;
  }
  size_t colon = location.find(':');
  if (colon != std::string::npos && colon > 0) {
    StoreOpener opener;
    {
      Schemes& s = schemes();
      std::lock_guard<std::mutex> hold(s.mutex);
      auto it = s.openers.find(location.substr(0, colon));
      if (it != s.openers.end()) opener = it->second;
    }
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
  if (opener) s.openers[scheme] = std::move(opener);
  else s.openers.erase(scheme);
}

}  // namespace host
