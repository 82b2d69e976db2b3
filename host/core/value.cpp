// Values of the host: conversions and name comparison.
#include "host/core/value.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/core/error.h"

namespace host {

std::string Value::toString() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* b = std::get_if<bool>(&v_)) return *b ? "True" : "False";
  if (auto* d = std::get_if<double>(&v_)) {
    double x = *d;
    // Whole numbers below 1e15 have at most 15 digits and fit the buffer; 1e15 itself takes the
    // other format and reads "1e+15".
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f", x);
      return buf;
    }
    char buf[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 reads "0.3".
    std::snprintf(buf, sizeof buf, "%.15g", x);
    return buf;
  }
  return "";
}

double Value::toNumber() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v_)) {
    const char* begin = s->c_str();
    char* end = nullptr;
    double x = std::strtod(begin, &end);
    // strtod leaves end at begin when it finds no number, as for empty text.
    if (end == begin) return 0;
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // Only white space may follow the number: "12 " gives 12, but "12kg" gives 0, not 12.
    return *end ? 0 : x;
  }
  return 0;
}

bool Value::toLogical() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  if (auto* d = std::get_if<double>(&v_)) return *d != 0;
  // Text is not parsed as a number here: "1" is false, although the number 1 is true.
  if (auto* s = std::get_if<std::string>(&v_)) return sameName(*s, "True") || sameName(*s, "Yes");
  return false;
}

void unassignedVariable() {
  endHandler(Error{err::Unassigned, "variable has not been assigned a value"});
}

bool sameName(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] within bounds in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && foldName(a[i]) != foldName(b[i])) return false;
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // std::toupper requires a value in unsigned char's range, hence the cast. It maps single bytes
  // by the C locale, unlike utf8Upper, which maps whole characters.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace host
