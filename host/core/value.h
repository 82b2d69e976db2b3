// Values of the host: field values, property values and script variables.
//
// A `Value` may hold nothing (`isAssigned()` false) until something sets it:
// a fresh script variable, an empty table field and a property that was never
// written all read as unassigned. `Var<T>` is the typed form used for script
// variables (`String`, `Number`, `Logical`, `SmallInt`, `LongInt`); reading a
// `Var` that holds nothing ends the running handler with a host error, as
// reading an unassigned variable does in a script.
//
// Values are plain data: copy them freely. Not thread-safe beyond that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace host {

class Value {
 public:
  Value() = default;
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(int64_t i) : v_(static_cast<double>(i)) {}
  Value(bool b) : v_(b) {}

  // isAssigned: true iff the value holds a string, number or logical.
  bool isAssigned() const { return !std::holds_alternative<std::monostate>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isNumber() const { return std::holds_alternative<double>(v_); }
  bool isLogical() const { return std::holds_alternative<bool>(v_); }

  // toString: the value as text. "" when unassigned; whole numbers without
  // a fraction ("42"); logicals as "True"/"False".
  std::string toString() const;
  // toNumber: numbers as they are, numeric text parsed, logicals as 1/0;
  // 0 when unassigned or not numeric.
  double toNumber() const;
  // toLogical: logicals as they are; "True"/"Yes" (any case) or a non-zero
  // number is true; everything else false.
  bool toLogical() const;

  // stringIf: the text held, for editing it in place; null when the value
  // holds no string.
  std::string* stringIf() { return std::get_if<std::string>(&v_); }
  const std::string* stringIf() const { return std::get_if<std::string>(&v_); }

  // Equality compares kind and content; two unassigned values are equal.
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, std::string, double, bool> v_;
};

// Var<T>: a typed script variable that may hold nothing.
template <class T>
class Var {
 public:
  Var() = default;
  Var(T v) : v_(std::move(v)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, T>>>
  Var(U&& v) : v_(T(std::forward<U>(v))) {}

  bool isAssigned() const { return v_.has_value(); }
  // value: the held value. REQUIRES isAssigned(); otherwise ends the running
  // handler with the host error "variable has not been assigned a value".
  const T& value() const;
  // valueOr: the held value, or `fallback` when unassigned.
  T valueOr(T fallback) const { return v_ ? *v_ : std::move(fallback); }
  void clear() { v_.reset(); }
  Var& operator=(T v) { v_ = std::move(v); return *this; }

  friend bool operator==(const Var& a, const Var& b) { return a.v_ == b.v_; }

 private:
  std::optional<T> v_;
};

using String = Var<std::string>;
using Number = Var<double>;
using Logical = Var<bool>;
using SmallInt = Var<int16_t>;
using LongInt = Var<int32_t>;

// Throws the handler-ending host error for an unassigned variable.
[[noreturn]] void unassignedVariable();

template <class T>
const T& Var<T>::value() const {
  if (!v_) unassignedVariable();
  return *v_;
}

// foldName: a name's byte with ASCII letters in lower case, for comparing
// names without regard to case; other bytes stay as they are.
inline unsigned char foldName(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Case-insensitive comparison of object, table and field names.
bool sameName(std::string_view a, std::string_view b);
std::string upper(std::string_view s);
std::string lower(std::string_view s);

}  // namespace host
