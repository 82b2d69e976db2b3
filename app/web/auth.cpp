/*
 * Decides who may sign in: checks names and passwords against fixed limits, keeps one row per user
 * in a table reached through a store, and makes repeated failures wait. Clear passwords become
 * hashes before they reach the store, and `check` compares a typed password with the stored hash.
 * The methods of `Users` that touch the table call `ensureTable` first, so none depends on an
 * earlier call. Tokens and hashes come from libsodium, which has to be initialised before use. The
 * throttle keeps its counts in memory under its own mutex, so they start afresh with the process.
 */
#include "app/web/auth.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "app/frontend/screen.h"
#include "host/core/error.h"

namespace web {

namespace {

// The name is the key by which get, remove and update find a row. The hash is the second value,
// read back as `row[1]`, so the order of the fields matters.
constexpr const char* kNameField = "Name";
constexpr const char* kHashField = "Password Hash";

// sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static keeps
// the first result, so a failure lasts as long as the process.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

host::Status fail(int code, std::string text) { return host::Status::Fail(code, std::move(text)); }

// dummyHash: a hash of a random password, checked against for unknown
// names so that they cost the same time as known ones.
const std::string& dummyHash() {
  // Hashed once, under the same cost limits as the users' own hashes. A change of those limits in
  // hashPassword must reach both.
  static const std::string hash = [] {
    std::string h;
    hashPassword(randomToken(), h);
    return h;
  }();
  return hash;
}

}  // namespace

bool validUserName(const std::string& name, std::string& error) {
  std::u32string chars = frontend::utf8Chars(name);
  if (chars.empty() || chars.size() > 64) {
    error = "A user name has from 1 to 64 characters";
    return false;
  }
  if (chars.front() == U' ' || chars.back() == U' ') {
    error = "A user name may not begin or end with a space";
    return false;
  }
  for (char32_t c : chars) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFFFD) {
      error = "A user name may not hold control characters";
      return false;
    }
  }
  return true;
}

bool validPassword(const std::string& password, std::string& error) {
  // The lower limit counts characters and the upper one bytes: 600 two-byte letters are enough
  // characters but take 1200 bytes, so they fail.
  if (frontend::utf8Chars(password).size() < 8) {
    error = "A password has at least 8 characters";
    return false;
  }
  if (password.size() > 1024) {
    error = "A password has at most 1024 bytes";
    return false;
  }
  return true;
}

bool hashPassword(const std::string& password, std::string& hash) {
  if (!sodiumReady()) return false;
  char out[crypto_pwhash_STRBYTES];
  // Each call draws a new salt, so the same password gives a different text every time. Hashes can
  // only be compared through passwordMatches. On failure `hash` is left as it was.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return false;
  hash = out;
  sodium_memzero(out, sizeof out);
  return true;
}

bool passwordMatches(const std::string& hash, const std::string& password) {
  // A stored value must leave room for its closing null within STRBYTES; an empty or longer one
  // counts as no match.
  if (!sodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string randomToken() {
  sodiumReady();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool sameSecret(const std::string& a, const std::string& b) {
  // sodium_memcmp takes one length for both sides, so the sizes must agree first. Two empty
  // strings do not match; otherwise a missing token would equal a missing cookie.
  if (!sodiumReady() || a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

host::Status Users::ensureTable() {
  host::TableDef def;
  host::Status s = store_.describe(table_, def);
  if (s.ok()) return s;
  // Only a missing table leads to creating one; another error, such as a failed read, goes back to
  // the caller unchanged.
  if (s.error.code != host::err::TableNotFound) return s;
  def = host::TableDef{table_,
                       {{kNameField, host::FieldType::Alpha, 64}, {kHashField, host::FieldType::Alpha, 255}},
                       1,
                       {}};
  s = store_.create(def);
  if (!s.ok()) {
    // Another process may have made it at the same moment.
    host::TableDef again;
    if (store_.describe(table_, again).ok()) return host::Status::Ok();
  }
  return s;
}

host::Status Users::add(const std::string& name, const std::string& password) {
  std::string error;
  if (!validUserName(name, error) || !validPassword(password, error)) return fail(host::err::BadValue, error);
  host::Status s = ensureTable();
  if (!s.ok()) return s;
  host::Row row;
  bool found = false;
  // Looking first spares the slow hashing for a name already taken. Another process may still
  // insert the name in between, so the insert's key violation gives the same message.
  s = store_.get(table_, {host::Value(name)}, row, found);
  if (!s.ok()) return s;
  if (found) return fail(host::err::KeyViolation, "The user \"" + name + "\" exists already");
  std::string hash;
  if (!hashPassword(password, hash)) return fail(host::err::StorageFailure, "The password could not be hashed");
  s = store_.insert(table_, {host::Value(name), host::Value(hash)});
  if (!s.ok() && s.error.code == host::err::KeyViolation)
    return fail(host::err::KeyViolation, "The user \"" + name + "\" exists already");
  return s;
}

host::Status Users::remove(const std::string& name) {
  host::Status s = ensureTable();
  if (!s.ok()) return s;
  s = store_.remove(table_, {host::Value(name)});
  if (!s.ok() && s.error.code == host::err::NoRecord) return fail(host::err::NoRecord, "There is no user \"" + name + "\"");
  return s;
}

host::Status Users::setPassword(const std::string& name, const std::string& password) {
  std::string error;
  if (!validPassword(password, error)) return fail(host::err::BadValue, error);
  host::Status s = ensureTable();
  if (!s.ok()) return s;
  host::Row row;
  bool found = false;
  s = store_.get(table_, {host::Value(name)}, row, found);
  if (!s.ok()) return s;
  if (!found) return fail(host::err::NoRecord, "There is no user \"" + name + "\"");
  std::string hash;
  if (!hashPassword(password, hash)) return fail(host::err::StorageFailure, "The password could not be hashed");
  return store_.update(table_, {host::Value(name)}, {host::Value(name), host::Value(hash)});
}

bool Users::check(const std::string& name, const std::string& password) {
  std::string error;
  host::Row row;
  bool found = false;
  // The conditions run in order and stop at the first failure; the size test guards `row[1]`. A
  // store error ends in the same refusal as a wrong password.
  if (validUserName(name, error) && ensureTable().ok() && store_.get(table_, {host::Value(name)}, row, found).ok() &&
      found && row.size() > 1)
    return passwordMatches(row[1].toString(), password);
  passwordMatches(dummyHash(), password);
  return false;
}

bool Users::any() {
  if (!ensureTable().ok()) return false;
  bool empty = true;
  return store_.isEmpty(table_, empty).ok() && !empty;
}

std::chrono::milliseconds Throttle::wait(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  // The wait is rounded up, so a remainder under one millisecond does not read as zero and let the
  // key in early.
  if (it == entries_.end() || it->second.until <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(it->second.until - now);
}

void Throttle::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Old keys are dropped only once the table has grown past 4096. An hour is longer than the
  // longest wait of 300 s, so no running wait is lost.
  if (entries_.size() > 4096) {
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.last > std::chrono::hours(1); });
  }
  Entry& e = entries_[key];
  e.failures = std::min(e.failures + 1, 64);
  e.last = now;
  int over = e.failures - free_;
  if (over > 0) {
    // With `free_` at 3, the fourth failure has `over` 1 and waits 1 s, the twelfth waits 1 << 8 =
    // 256 s, and the thirteenth would wait 512 s but is held to 300. The inner limit keeps the
    // shift in range.
    auto delay = std::chrono::seconds(std::min<int64_t>(int64_t{1} << std::min(over - 1, 30), 300));
    e.until = now + delay;
  }
}

void Throttle::succeeded(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(key);
}

}  // namespace web
