// The `deals` program's commands for the browser front end:
//
//   deals serve [--db LOCATION [--create]] [--listen ADDRESS:PORT]
//               [--tls CERT KEY] [--insecure-http] [--max-sessions N]
//               [--idle SECONDS]
//   deals users add|remove|passwd NAME [--db LOCATION [--create]]
//
// A directory named with --db must hold a database already, as for the
// terminal, unless --create asks for a new one.
//
// `serve` listens on 127.0.0.1:8080 unless told otherwise; on an address
// other than loopback it needs --tls, or --insecure-http, which it warns
// about on start. It prints the address it serves on and runs until SIGINT
// or SIGTERM, then ends every tab the way F10 does.
// `users add` and `users passwd` read the password from the terminal without
// echo (twice), or one line from standard input when it is not a terminal;
// never from the command line.
#pragma once

#include <iosfwd>
#include <string>

#include "app/web/server.h"

namespace web {

// parseServe: the options after "serve". False with `error` set for an
// unknown option, a bad value, or a non-loopback address without --tls or
// --insecure-http.
bool parseServe(int argc, const char* const* argv, ServeOptions& out, std::string& error);

// isLoopback: `address` is 127.x.x.x, ::1 or localhost.
bool isLoopback(const std::string& address);

// runServe / runUsers: the commands; `argv[0]` is the command's own name
// ("serve", "users"). Return the exit code (0 done, 1 could not start or
// carry out, 2 a bad option).
int runServe(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int runUsers(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace web
