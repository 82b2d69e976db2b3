// The PostgreSQL engine behind the table contract (host/store.h), for
// databases shared by users on several machines.
#pragma once

#include <memory>
#include <string>

#include "host/store.h"

namespace host {

// openPgStore: a connection to the PostgreSQL database named by `conninfo`
// (a libpq connection string or URI; the password comes from the standard
// password file or environment, never from the project). Null with `error`
// set when the connection fails.
std::unique_ptr<Store> openPgStore(const std::string& conninfo, Error& error);

}  // namespace host
