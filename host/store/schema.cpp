/*
 * Turns table definitions, rows and keys into either an accepted form or a worded refusal, without
 * reaching any storage. Definitions are judged by functions that return a fault text, empty when
 * nothing is wrong, which checkDef wraps into a Status. Values go through fitValue, which converts
 * one value to its field's type; fitRow and fitKey apply it position by position, relying on the
 * key being the leading fields of a table. The remaining functions word the errors. No state
 * outlives a call, so results travel only through return values and the out parameters.
 */
#include "host/store/schema.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

namespace host {

namespace {

// Adds the quotes without escaping any inside the text, which suits messages but not SQL.
std::string quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  q.append(s);
  q += '"';
  return q;
}

// The loop variable must be unsigned: where char is signed, the bytes of UTF-8 letters would be
// negative and pass for control characters.
bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Characters of UTF-8 text: bytes that do not continue a sequence.
size_t characters(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. The letter é,
  // bytes C3 A9, thus counts once.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Accepts the text only when the whole of it, blanks and tabs at the ends aside, is one finite
// number. `out` is untouched on failure.
bool parseNumber(std::string_view text, double& out) {
  std::string t = trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  double d = std::strtod(t.c_str(), &end);
  // For "12abc" strtod stops after two characters, short of the end, and the text is refused.
  // isfinite refuses "inf" and "nan", which strtod reads as numbers.
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(d)) return false;
  out = d;
  return true;
}

Status badValue(const FieldDef& f, std::string_view why) {
  return Status::Fail(err::BadValue, "The value does not fit the field " + quoted(f.name) + ": " + std::string(why));
}

}  // namespace

int fieldIndex(const TableDef& def, std::string_view field) {
  for (size_t i = 0; i < def.fields.size(); ++i)
    if (sameName(def.fields[i].name, field)) return static_cast<int>(i);
  return -1;
}

// Returns the first fault met, so the order of the tests decides the text. Rules are checked only
// against this table; comparing them with the master's key needs its definition and is left to
// referenceFault.
std::string defFault(const TableDef& def) {
  if (def.name.empty() || hasControl(def.name)) return "the name is empty or holds control characters";
  if (def.name.rfind("__", 0) == 0) return "names beginning with \"__\" are reserved";
  if (def.fields.empty()) return "a table needs at least one field";
  if (def.keyCount < 1 || def.keyCount > static_cast<int>(def.fields.size()))
    return "the key must be made of 1 to " + std::to_string(def.fields.size()) + " leading fields";
  std::set<std::string> seen;
  for (const FieldDef& f : def.fields) {
    if (f.name.empty() || hasControl(f.name)) return "a field name is empty or holds control characters";
    // Folding to upper case makes "Name" and "NAME" the same field, in keeping with fieldIndex,
    // which could only ever find the first of the two.
    if (!seen.insert(upper(f.name)).second) return "the field " + quoted(f.name) + " is defined twice";
    if (f.type == FieldType::Alpha && f.size < 1) return "the alphanumeric field " + quoted(f.name) + " needs a size";
  }
  for (const std::string& ix : def.indexes)
    if (fieldIndex(def, ix) < 0) return "the index names no field " + quoted(ix);
  for (const Reference& r : def.references) {
    if (r.master.empty() || r.fields.empty()) return "a rule needs a master table and the fields that refer to it";
    // Holds positions rather than names, so one field given in two spellings still counts as a
    // repeat.
    std::set<int> used;
    for (const std::string& f : r.fields) {
      int i = fieldIndex(def, f);
      if (i < 0) return "the rule towards " + quoted(r.master) + " names no field " + quoted(f);
      if (!used.insert(i).second) return "the rule towards " + quoted(r.master) + " names " + quoted(f) + " twice";
    }
  }
  return {};
}

// Pairs the fields by position: the first field of the rule with the first key field of the
// master, and so on. Only types are compared, so Alpha fields of different sizes match. `master`
// must itself have a valid keyCount.
std::string referenceFault(const TableDef& def, const Reference& ref, const TableDef& master) {
  if (ref.fields.size() != static_cast<size_t>(master.keyCount))
    return "the rule towards " + quoted(master.name) + " needs " + std::to_string(master.keyCount) +
           " field(s), one per key field of it, not " + std::to_string(ref.fields.size());
  // The count test above keeps `i` within the master's key fields.
  for (size_t i = 0; i < ref.fields.size(); ++i) {
    int f = fieldIndex(def, ref.fields[i]);
    if (f < 0) return "the rule towards " + quoted(master.name) + " names no field " + quoted(ref.fields[i]);
    if (def.fields[f].type != master.fields[i].type)
      return "the field " + quoted(ref.fields[i]) + " is of type " + fieldTypeName(def.fields[f].type) +
             ", but the key field " + quoted(master.fields[i].name) + " of " + quoted(master.name) + " is of type " +
             fieldTypeName(master.fields[i].type);
  }
  return {};
}

std::string refusalText(const Reference& ref, const TableDef& master, const Row& masterRow,
                        std::string_view referring, size_t count) {
  // A rule without a text of its own gets the standard wording.
  if (ref.refusal.empty()) return referred(master.name, referring, count, false).text;
  std::string out;
  const std::string& t = ref.refusal;
  // Replaces placeholders in one pass: with a count of 2, "{count} order{s}" gives "2 orders".
  // Inserted values are not scanned again, so braces in a record's data stay as they are.
  for (size_t i = 0; i < t.size();) {
    size_t close = t[i] == '{' ? t.find('}', i) : std::string::npos;
    // An ordinary character, or a brace that is never closed, is copied as it stands.
    if (close == std::string::npos) {
      out += t[i++];
      continue;
    }
    std::string_view name(t.data() + i + 1, close - i - 1);
    int f = fieldIndex(master, name);
    // "count" and "s" are matched exactly and win over master fields of the same name; other names
    // are looked up without regard to case. A placeholder that matches nothing is kept, braces
    // included.
    if (name == "count") out += std::to_string(count);
    else if (name == "s") out += count == 1 ? "" : "s";
    else if (f >= 0 && static_cast<size_t>(f) < masterRow.size()) out += masterRow[static_cast<size_t>(f)].toString();
    else out.append(t, i, close - i + 1);
    i = close + 1;
  }
  return out;
}

Error referred(std::string_view master, std::string_view referring, size_t count, bool keyChange) {
  return {err::Referred, std::string(keyChange ? "The key of the record of " : "The record of ") + quoted(master) +
                             (keyChange ? " cannot change: " : " cannot be deleted: ") + std::to_string(count) +
                             (count == 1 ? " record of " : " records of ") + quoted(referring) +
                             (count == 1 ? " refers" : " refer") + " to it"};
}

Status checkDef(const TableDef& def) {
  std::string fault = defFault(def);
  if (fault.empty()) return Status::Ok();
  return Status::Fail(err::BadValue, "Cannot create table " + quoted(def.name) + ": " + fault);
}

// `in` and `out` must be different objects, because `out` is cleared before `in` is read.
Status fitValue(const FieldDef& field, const Value& in, Value& out) {
  // Text ends at a NUL byte on some engines: refused everywhere, so that a
  // value is kept whole or not at all. Bytes (Graphic, OLE) may hold any.
  static constexpr std::string_view noNul = "text cannot hold a NUL character";
  out = Value();
  // Blank is decided before the type, so "" clears a field of any type. Text of spaces is not
  // blank: Alpha keeps it, while Number refuses it.
  if (!in.isAssigned() || (in.isString() && in.toString().empty())) return Status::Ok();
  switch (field.type) {
    case FieldType::Alpha: {
      std::string s = in.toString();
      if (s.find('\0') != std::string::npos) return badValue(field, noNul);
      // The limit counts characters, not bytes, and a size below 1 sets none.
      if (field.size > 0 && characters(s) > static_cast<size_t>(field.size))
        return badValue(field, "longer than " + std::to_string(field.size) + " characters");
      out = Value(std::move(s));
      return Status::Ok();
    }
    case FieldType::Number:
    case FieldType::LongInt: {
      double d = 0;
      if (in.isNumber() || in.isLogical()) {
        d = in.toNumber();
      } else if (!parseNumber(in.toString(), d)) {
        return badValue(field, "not a number");
      }
      // The range is tested while the value is still a double, so nothing wraps. 2.5 fails because
      // its floor is 2, and 2147483648 is one past the top.
      if (field.type == FieldType::LongInt &&
          (d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0))
        return badValue(field, "not a whole number in the range of a long integer");
      out = Value(d);
      return Status::Ok();
    }
    case FieldType::Logical: {
      if (in.isLogical()) {
        out = in;
      } else if (in.isNumber()) {
        out = Value(in.toNumber() != 0);
      } else {
        // " yes " becomes "YES" and is true. The text "1" is refused, although the number 1 is
        // accepted above.
        std::string s = upper(trim(in.toString()));
        if (s == "TRUE" || s == "YES") out = Value(true);
        else if (s == "FALSE" || s == "NO") out = Value(false);
        else return badValue(field, "not a logical value");
      }
      return Status::Ok();
    }
    case FieldType::Memo:
    case FieldType::FmtMemo:
      if (in.toString().find('\0') != std::string::npos) return badValue(field, noNul);
      out = Value(in.toString());
      return Status::Ok();
    case FieldType::Graphic:
    case FieldType::OLE:
      out = Value(in.toString());
      return Status::Ok();
  }
  return badValue(field, "unknown field type");
}

// Stops at the first value that does not fit, leaving `out` partly filled, so use it only when the
// status is Ok. `row` and `out` must be different objects.
Status fitRow(const TableDef& def, const Row& row, Row& out) {
  out.clear();
  if (row.size() != def.fields.size())
    return Status::Fail(err::BadValue, "A record of " + quoted(def.name) + " has " + std::to_string(def.fields.size()) +
                                           " fields, not " + std::to_string(row.size()));
  out.resize(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    Status st = fitValue(def.fields[i], row[i], out[i]);
    if (!st.ok()) return st;
    // Tests the fitted value rather than the given one, so that "" in a key field also counts as
    // missing.
    if (static_cast<int>(i) < def.keyCount && !out[i].isAssigned())
      return Status::Fail(err::BadValue, "The key field " + quoted(def.fields[i].name) + " of " + quoted(def.name) +
                                             " has no value");
  }
  return Status::Ok();
}

// Fewer values than key fields are accepted, and so are blank ones, unlike in fitRow; a caller
// that needs a complete key must check that itself.
Status fitKey(const TableDef& def, const Key& key, Key& out) {
  out.clear();
  if (key.size() > static_cast<size_t>(def.keyCount))
    return Status::Fail(err::BadValue, "The key of " + quoted(def.name) + " has " + std::to_string(def.keyCount) +
                                           " fields, not " + std::to_string(key.size()));
  out.resize(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    Status st = fitValue(def.fields[i], key[i], out[i]);
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

Key keyOf(const TableDef& def, const Row& row) {
  // Clamped at both ends, so a short row gives a short key and a negative keyCount an empty one.
  size_t n = std::min(row.size(), static_cast<size_t>(std::max(def.keyCount, 0)));
  return Key(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
}

Error tableNotFound(std::string_view table) { return {err::TableNotFound, "Table " + quoted(table) + " does not exist"}; }

Error fieldNotFound(std::string_view table, std::string_view field) {
  return {err::FieldNotFound, "Field " + quoted(field) + " does not exist in table " + quoted(table)};
}

// Shares its code with other storage failures, so only the text tells it apart.
Error tableExists(std::string_view table) { return {err::StorageFailure, "Table " + quoted(table) + " already exists"}; }

Error keyViolation(std::string_view table) {
  return {err::KeyViolation, "Key violation: table " + quoted(table) + " already has a record with this key"};
}

Error recordLocked(std::string_view table) {
  return {err::RecordLocked, "The record is locked by another user (table " + quoted(table) + ")"};
}

Error recordLocked(std::string_view table, const Key& key, std::string_view holder) {
  std::string record;
  // Key values "ACME" and "7" give "ACME", "7", each in its own quotes. A blank first value still
  // adds its quotes, so the comma before the next is not lost.
  for (const Value& v : key) record += (record.empty() ? "" : ", ") + quoted(v.toString());
  std::string who = holder.empty() ? std::string() : ", " + std::string(holder);
  return {err::RecordLocked, "The record " + record + " is locked by another user" + who + " (table " + quoted(table) + ")"};
}

Error notLocked(std::string_view table) {
  return {err::NotLocked, "The record is not locked by this user (table " + quoted(table) + ")"};
}

Error noRecord(std::string_view table) { return {err::NoRecord, "There is no such record in table " + quoted(table)}; }

}  // namespace host
