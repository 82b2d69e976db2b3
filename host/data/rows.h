// sameValues: whether two rows (or keys) hold the same values, as
// `operator==` of std::vector<Value> tells, but cheaper for what rows and
// keys mostly hold: short text. Text is compared eight bytes at a time in
// place (no call of memcmp, no visit of the variant); numbers, logicals and
// blanks are compared by Value's own `==`.
//
// The data model and the table frames compare rows and keys many times a
// move (is this the record kept? the record standing? the row shown?).
//
// Threads: a pure function.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/value.h"

namespace host {

// sameBytes: whether the `n` bytes at `a` and at `b` are the same.
inline bool sameBytes(const char* a, const char* b, size_t n) {
  auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
      if (word(a + i) != word(b + i)) return false;
    return i == n || word(a + n - 8) == word(b + n - 8);  // the last bytes, overlapping
  }
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// sameValue: `a == b`, text compared in place.
inline bool sameValue(const Value& a, const Value& b) {
  const std::string* s = a.stringIf();
  const std::string* t = b.stringIf();
  if (s || t) return s && t && s->size() == t->size() && sameBytes(s->data(), t->data(), s->size());
  return a == b;
}

// sameValues: `a == b` for two rows or keys.
inline bool sameValues(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameValue(a[i], b[i])) return false;
  return true;
}

}  // namespace host
