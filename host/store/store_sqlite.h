// The SQLite engine behind the table contract (host/store/store.h): the tables of
// one database directory on one machine.
//
// Files in the directory: "tables.db" (the tables, WAL journal,
// synchronous=FULL so that a committed write is durable), "tables.db.locks"
// (the record locks), "tables.db.waiters" (who has waited long for a
// record, so that a lock goes to them first) and "tables.db.holders" (who
// holds a record; all three host/store/locks.h). Each table is an SQL
// table of the same name whose primary key is its leading `keyCount` fields;
// the definitions are kept in the engine's own catalog tables: "__catalog"
// (one row per field) and "__references" (one row per rule between tables,
// Reference).
// Every name a caller gives is first found in the catalog (without regard to
// case), and SQL text is made only from the catalog's names, quoted; values
// are always bound parameters.
//
// Ownership: the returned Store owns one SQLite connection (with its cache of
// prepared statements) and one description of the lock file, so it is one
// user. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "host/store/store.h"

namespace host {

inline constexpr const char* kSqliteFile = "tables.db";
inline constexpr const char* kLockFile = "tables.db.locks";

// openSqliteStore: the database in `directory` (the directory and the files
// are created when missing). Null with `error` (err::StorageFailure) when it
// cannot be opened.
std::unique_ptr<Store> openSqliteStore(const std::string& directory, Error& error);

}  // namespace host
