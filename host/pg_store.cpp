#include "host/pg_store.h"

namespace host {

std::unique_ptr<Store> openPgStore(const std::string&, Error& error) {
  error = Error{err::StorageFailure, "the PostgreSQL engine is not built yet"};
  return nullptr;
}

}  // namespace host
