// openStore: the choice of engine for a database location.
#include "host/store.h"

#include "host/store_sqlite.h"
#if HOST_WITH_POSTGRES
#include "host/pg_store.h"
#endif

namespace host {

// Catalog rows keep these texts and typeOf compares them exactly, so changing one makes every
// stored catalog that uses it fail as holding an unknown type.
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

// A PostgreSQL connection string: a URI, or libpq's key=value form.
bool isPostgres(const std::string& location) {
  // A search that starts backwards from position 0 can match only at the start, so the two URI
  // forms count as prefixes. The key=value pairs may come in any order, so those are looked for
  // anywhere.
  return location.rfind("postgresql:", 0) == 0 || location.rfind("postgres://", 0) == 0 ||
         location.find("host=") != std::string::npos || location.find("dbname=") != std::string::npos;
}

}  // namespace

std::unique_ptr<Store> openStore(const std::string& location, Error& error) {
  if (location.empty()) {
    error = Error{err::StorageFailure, "No database location is set"};
    return nullptr;
  }
  // This test comes first because the SQLite engine takes whatever is left, and would otherwise be
  // handed a connection string.
  if (isPostgres(location)) {
#if HOST_WITH_POSTGRES
    return openPgStore(location, error);
#else
    error = Error{err::StorageFailure, "This build has no PostgreSQL engine"};
    return nullptr;
#endif
  }
  return openSqliteStore(location, error);
}

}  // namespace host
