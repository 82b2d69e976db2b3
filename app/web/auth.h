// Who may come in: the users of the browser front end, their passwords, the
// random tokens of sign-ins, and the slowing down of failed sign-ins.
//
// Users are kept in the table USERS.DB of the database itself (either
// engine), one row per user: the name and a salted, slow hash of the
// password (libsodium's crypto_pwhash_str, Argon2id, with its salt and
// limits inside the hash text). A password is never stored, logged or shown
// in the clear; there is no built-in account: the server lets nobody in
// until `deals users add` made a user.
//
// Ownership: `Users` works through a Store it is given and owns nothing.
// Thread rule: `Users` is used by one thread at a time (its store is one
// connection); `Throttle` and the free functions are safe from any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "host/store/store.h"

namespace web {

// The table of users and its fields.
inline constexpr const char* kUsersTable = "USERS.DB";

// validUserName: a name of 1 to 64 characters, no control characters, no
// space at either end. False with `error` set otherwise.
bool validUserName(const std::string& name, std::string& error);
// validPassword: at least 8 characters (UTF-8 characters), at most 1024
// bytes. False with `error` set otherwise.
bool validPassword(const std::string& password, std::string& error);

// hashPassword: the salted slow hash of `password` as text. False when the
// machine has not the memory for it.
bool hashPassword(const std::string& password, std::string& hash);
// passwordMatches: `password` is the one `hash` was made from. Slow on
// purpose (as slow as hashPassword).
bool passwordMatches(const std::string& hash, const std::string& password);

// randomToken: 32 bytes from the system's secure random source, as 64 hex
// digits.
std::string randomToken();
// sameSecret: `a` equals `b`, compared in a time that does not depend on
// where they differ.
bool sameSecret(const std::string& a, const std::string& b);

class Users {
 public:
  // `table` is the table the users are kept in (tests give one of their own).
  explicit Users(host::Store& store, std::string table = kUsersTable) : store_(store), table_(std::move(table)) {}

  // ensureTable: makes USERS.DB when the database has none.
  host::Status ensureTable();
  // add: a new user; fails (nothing written) for a bad name or password or
  // when the user exists.
  host::Status add(const std::string& name, const std::string& password);
  // remove: the user is gone; fails when there is none.
  host::Status remove(const std::string& name);
  // setPassword: the user's password is now `password`; fails when there is
  // no such user or the password is too short.
  host::Status setPassword(const std::string& name, const std::string& password);
  // check: `name` is a user and `password` is theirs. As slow for an
  // unknown name as for a known one, so the time tells nothing.
  bool check(const std::string& name, const std::string& password);
  // any: the database has at least one user.
  bool any();

 private:
  host::Store& store_;
  std::string table_;
};

// Throttle: failed sign-ins slowed down per key (an address, a user name).
// The first `free` failures of a key cost nothing; after that each failure
// doubles the wait before the key may try again (1 s, 2 s, 4 s, ... up to 5
// minutes). A success clears the key. Keys not seen for an hour are
// forgotten, so the table stays small.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Throttle(int free = 3) : free_(free) {}

  // wait: how long `key` must still wait before its next try (zero: it may
  // try now).
  std::chrono::milliseconds wait(const std::string& key, Clock::time_point now = Clock::now());
  void failed(const std::string& key, Clock::time_point now = Clock::now());
  void succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point until{};
    Clock::time_point last{};
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  int free_;
};

}  // namespace web
