// The catalog reader (see catalog.h): rows grouped by table, each table
// checked on its own (every value present and of its kind, positions 0 to
// n - 1 once each, one name and one key count, a definition that could be
// created), then against its stored columns (every field stored with its
// type, no column left out, the key fields exactly the primary key).
#include "host/store/catalog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "host/store/schema.h"

namespace host {

namespace {

std::string quoted(std::string_view s) {
  std::string q(1, '"');
  q.append(s);
  q += '"';
  return q;
}

// Each refusal in this reader is built here, so all of them carry the same error code and name a
// table.
Status unsound(std::string_view table, const std::string& why) {
  return Status::Fail(err::StorageFailure, "The database's catalog does not describe its tables: table " +
                                               quoted(table) + ": " + why);
}

// An empty string is a value and passes; only an unassigned value or one of another kind gives
// nothing. A rule without a refusal text relies on this.
std::optional<std::string> textOf(const Value& v) {
  if (!v.isAssigned() || !v.isString()) return std::nullopt;
  return v.toString();
}

// wholeOf: a whole number given as a number, a logical or decimal text.
std::optional<long long> wholeOf(const Value& v) {
  if (!v.isAssigned()) return std::nullopt;
  if (v.isLogical()) return v.toLogical() ? 1 : 0;
  if (v.isString()) {
    const std::string s = v.toString();
    if (s == "t" || s == "true") return 1;
    if (s == "f" || s == "false") return 0;
    // Twelve characters at most keep the result far inside long long.
    if (s.empty() || s.size() > 12) return std::nullopt;
    // Digits after an optional minus sign and nothing else ("-" alone is no
    // number: it must not end the program).
    long long whole = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), whole);
    // from_chars succeeds on a leading number and stops, so "12x" would read as 12 without the
    // test that the whole text was used.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return whole;
  }
  const double d = v.toNumber();
  // The range is tested before the cast, since casting a double that does not fit the integer type
  // is undefined. A fraction such as 1.5 differs from its floor and is refused.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e12) return std::nullopt;
  return static_cast<long long>(d);
}

std::optional<FieldType> typeOf(const std::string& name) {
  // Comparing against fieldTypeName keeps the spellings in one place, but a new field type must
  // also join this list or its rows are refused.
  for (FieldType t : {FieldType::Alpha, FieldType::Number, FieldType::LongInt, FieldType::Logical, FieldType::Memo,
                      FieldType::FmtMemo, FieldType::Graphic, FieldType::OLE})
    if (name == fieldTypeName(t)) return t;
  return std::nullopt;
}

bool sameText(std::string_view a, std::string_view b, bool foldCase) { return foldCase ? sameName(a, b) : a == b; }

// A table as its rows give it, before it is checked against its columns.
struct Gathered {
  TableDef def;
  // Kept the same length as def.fields; empty means that no row of the table has been taken yet.
  std::vector<bool> seen;  // positions given
};

// gather: the rows of one table into `g`; the first fault found.
Status gather(const CatalogRow& r, const std::string& uname, Gathered& g) {
  auto tname = textOf(r.tname);
  auto field = textOf(r.field);
  auto type = textOf(r.type);
  auto pos = wholeOf(r.pos), size = wholeOf(r.size), keyCount = wholeOf(r.keyCount), indexed = wholeOf(r.indexed);
  // Errors name the table as created when that name can be read, and by its upper-case name
  // otherwise.
  const std::string& shown = tname ? *tname : uname;
  if (!tname || !field || !type || !pos || !size || !keyCount || !indexed)
    return unsound(shown, "a row of its fields has no value, or a value of the wrong kind, in a column");
  if (upper(*tname) != uname) return unsound(shown, "its rows disagree on its name");
  auto t = typeOf(*type);
  if (!t) return unsound(shown, "the field " + quoted(*field) + " has an unknown type " + quoted(*type));
  // The first row sets the name and key count that later rows must repeat. It also makes `seen`
  // non-empty below, and a row that fails before that ends the whole read.
  if (g.seen.empty()) {
    g.def.name = *tname;
    g.def.keyCount = static_cast<int>(*keyCount);
  } else if (g.def.name != *tname || g.def.keyCount != *keyCount) {
    return unsound(shown, "its rows disagree on its name or its key");
  }
  // The bound on the position also limits the resize below, so one bad row cannot ask for a huge
  // definition. 4095 is the last position taken, and 1048576 the largest size.
  if (*pos < 0 || *pos >= 4096 || *size < 0 || *size > 1 << 20) return unsound(shown, "a field's position or size is out of range");
  const size_t p = static_cast<size_t>(*pos);
  // Rows may come in any order of position. A first row at position 2 makes three slots, with 0
  // and 1 unseen until their own rows fill them; readCatalog refuses the table if they stay so.
  if (p >= g.seen.size()) {
    g.seen.resize(p + 1, false);
    g.def.fields.resize(p + 1);
  }
  // Positions count from 0 in the catalog but from 1 in the message.
  if (g.seen[p]) return unsound(shown, "two fields take the position " + std::to_string(p + 1));
  g.seen[p] = true;
  g.def.fields[p] = FieldDef{*field, *t, static_cast<int>(*size)};
  // Indexes are listed in the order of the rows, not of the positions.
  if (*indexed) g.def.indexes.push_back(*field);
  return Status::Ok();
}

// Compares both ways: the first loop finds a column for each field, the second a field for each
// column. Either alone would miss a difference on the other side.
Status checkStored(const TableDef& def, const std::vector<const StoredColumn*>& stored, const CatalogEngine& engine) {
  if (stored.empty()) return unsound(def.name, "it is not among the stored tables");
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    const StoredColumn* c = nullptr;
    for (const StoredColumn* s : stored)
      if (sameText(s->name, f.name, engine.namesFoldCase)) c = s;
    if (!c) return unsound(def.name, "the field " + quoted(f.name) + " is missing from the stored table");
    const char* want = engine.columnType(f.type);
    if (!sameName(c->type, want))
      return unsound(def.name, "the field " + quoted(f.name) + " is of type " + fieldTypeName(f.type) +
                                   ", but its column is stored as " + quoted(c->type) + ", not " + quoted(want));
    const bool inKey = static_cast<int>(i) < def.keyCount;
    // The order within the key counts, not just membership. With a key count of 2, the fields at
    // 0, 1 and 2 must have key positions 1, 2 and 0.
    if (c->keyPosition != (inKey ? static_cast<int>(i) + 1 : 0))
      return unsound(def.name, "its key (the first " + std::to_string(def.keyCount) +
                                   " fields) is not the stored table's primary key");
  }
  for (const StoredColumn* s : stored) {
    bool listed = false;
    for (const FieldDef& f : def.fields) listed = listed || sameText(s->name, f.name, engine.namesFoldCase);
    if (!listed) return unsound(def.name, "the stored table has a column " + quoted(s->name) + " that it does not list");
  }
  return Status::Ok();
}

}  // namespace

// The inverse of addReference: names go out in upper case, as that function looks them up, and the
// referring fields as positions.
std::vector<ReferenceRow> referenceRows(const TableDef& def) {
  std::vector<ReferenceRow> out;
  for (size_t i = 0; i < def.references.size(); ++i) {
    const Reference& r = def.references[i];
    std::string fields;
    // Fields at positions 0 and 2 become "0,2".
    for (const std::string& f : r.fields) fields += (fields.empty() ? "" : ",") + std::to_string(fieldIndex(def, f));
    out.push_back(ReferenceRow{upper(def.name), static_cast<int>(i), upper(r.master), fields,
                               r.onDelete == OnDelete::Cascade ? "CASCADE" : "RESTRICT", r.refusal});
  }
  return out;
}

namespace {

// addReference: the rule of `r` into the definition it belongs to.
Status addReference(const ReferenceRow& r, std::map<std::string, TableDef*>& defs) {
  auto uname = textOf(r.uname), master = textOf(r.master), fields = textOf(r.fields), rule = textOf(r.rule),
       refusal = textOf(r.refusal);
  auto number = wholeOf(r.ref);
  // Tested before the lookup below, because operator[] on a missing name would insert a null
  // pointer that is then dereferenced. The master's name is tested first for the same reason.
  if (!uname || !defs.count(*uname)) return unsound(uname ? *uname : "?", "a rule names a table the catalog does not hold");
  TableDef& def = *defs[*uname];
  if (!master || !fields || !rule || !refusal || !number)
    return unsound(def.name, "a row of its rules has no value, or a value of the wrong kind, in a column");
  if (!defs.count(*master)) return unsound(def.name, "its rule names the master table " + quoted(*master) + " that the catalog does not hold");
  const TableDef& m = *defs[*master];
  // The rule takes the master's name as created, not the upper-case form in the row.
  Reference ref{m.name, {}, OnDelete::Restrict, *refusal};
  if (*rule == "CASCADE") ref.onDelete = OnDelete::Cascade;
  else if (*rule != "RESTRICT") return unsound(def.name, "its rule towards " + quoted(m.name) + " is of an unknown kind " + quoted(*rule));
  size_t at = 0;
  // With "0,2" the loop reads "0", moves to 2, reads "2" with the end standing in for a comma, and
  // stops at 4. The `<=` gives an empty text or a trailing comma one more pass with an empty
  // piece, which wholeOf refuses.
  while (at <= fields->size()) {
    size_t comma = std::min(fields->find(',', at), fields->size());
    std::optional<long long> p = wholeOf(Value(fields->substr(at, comma - at)));
    if (!p || *p < 0 || *p >= static_cast<long long>(def.fields.size()))
      return unsound(def.name, "its rule towards " + quoted(m.name) + " names a field it does not have");
    ref.fields.push_back(def.fields[static_cast<size_t>(*p)].name);
    at = comma + 1;
  }
  // Added before the checks so that defFault judges the definition with the rule in it. A fault
  // ends the read, so the altered definition never reaches the caller.
  def.references.push_back(std::move(ref));
  if (std::string fault = defFault(def); !fault.empty()) return unsound(def.name, fault);
  if (std::string fault = referenceFault(def, def.references.back(), m); !fault.empty()) return unsound(def.name, fault);
  return Status::Ok();
}

}  // namespace

Status readCatalog(const std::vector<CatalogRow>& rows, const std::vector<ReferenceRow>& references,
                   const std::vector<StoredColumn>& columns, const CatalogEngine& engine, std::vector<TableDef>& out) {
  // Emptied first and filled only at the very end, so a failure on the way leaves no partial
  // result.
  out.clear();
  std::vector<std::string> order;
  std::map<std::string, Gathered> tables;
  for (const CatalogRow& r : rows) {
    auto uname = textOf(r.uname);
    if (!uname) return unsound("?", "a row of the catalog names no table");
    // The rows of one table need not be adjacent. The map sorts by name, so `order` keeps the
    // sequence of first rows.
    auto [it, fresh] = tables.try_emplace(*uname);
    if (fresh) order.push_back(*uname);
    if (Status st = gather(r, *uname, it->second); !st.ok()) return st;
  }
  std::vector<TableDef> defs;
  for (const std::string& uname : order) {
    Gathered& g = tables[uname];
    // An unseen slot holds a default field that no row gave, so this runs before the definition is
    // checked.
    for (bool given : g.seen)
      if (!given) return unsound(g.def.name, "the positions of its fields leave a gap");
    if (std::string fault = defFault(g.def); !fault.empty()) return unsound(g.def.name, fault);
    std::vector<const StoredColumn*> stored;
    for (const StoredColumn& c : columns)
      if (sameText(c.table, g.def.name, engine.namesFoldCase)) stored.push_back(&c);
    if (Status st = checkStored(g.def, stored, engine); !st.ok()) return st;
    defs.push_back(std::move(g.def));
  }
  std::map<std::string, TableDef*> byName;
  // These pointers lead into `defs`, which must not grow from here on, or they would dangle.
  for (TableDef& d : defs) byName[upper(d.name)] = &d;
  // Rules wait until every table is known, since a rule may name a master whose rows come later.
  for (const ReferenceRow& r : references)
    if (Status st = addReference(r, byName); !st.ok()) return st;
  out = std::move(defs);
  return Status::Ok();
}

}  // namespace host
