// The PostgreSQL engine behind the table contract (host/store/store.h), for
// databases shared by users on several machines.
//
// One `Store` is one libpq connection, so every host session is its own
// database session (two sessions in one process are two users). Each
// operation is one autocommitted statement: nothing is held open while a
// user edits, and a write is committed before it returns.
//
// Tables: a catalog of our own (the tables `__catalog`, one row per field,
// and `__references`, one row per rule between tables, laid out as the
// SQLite engine's, in the connection's current schema) holds each TableDef
// (host/store/catalog.h); a table is a real
// table of the same name with its key as PRIMARY KEY and an index per
// indexed field. Names from callers are matched against the catalog without
// regard to case, and only the catalog's spelling reaches SQL, as a quoted
// identifier; every value is a bound parameter.
//
// Record locks: session-level advisory locks on a 64-bit hash of (schema,
// table, key). The server drops them when the holder unlocks or its
// connection ends, so a crashed client never leaves a record locked. Who
// holds a lock is the server's knowledge: the holder's connection carries
// "deals:" and its holder name (Store::setHolder) as its application_name,
// read beside pg_locks from pg_stat_activity (its database role where a
// connection names no holder).
//
// Threads: a Store is one user's, used by one thread at a time (its
// session's); openPgStore and pgTarget may be called from any thread.
//
// Secrets: the password never comes from the project. libpq reads it from
// ~/.pgpass, PGPASSWORD or a service file; error texts name only host, port,
// database and user.
#pragma once

#include <memory>
#include <string>

#include "host/store/store.h"

namespace host {

// openPgStore: a connection to the PostgreSQL database named by `conninfo`:
// a libpq key=value string ("host=/run/pg dbname=deals"), a URI
// ("postgresql://server/deals"), or "postgresql:" followed by a key=value
// string (an empty one takes everything from the PG* environment). Creates
// the catalog when the database has none. Null with `error` set
// (err::StorageFailure, a text without secrets) when it cannot connect.
std::unique_ptr<Store> openPgStore(const std::string& conninfo, Error& error);

// pgTarget: a description of the database `conninfo` names that is safe to
// show ("host=/run/pg port=5432 dbname=deals user=ann"): never a password or
// any other option. "(unreadable connection string)" when it cannot be read.
std::string pgTarget(const std::string& conninfo);

}  // namespace host
