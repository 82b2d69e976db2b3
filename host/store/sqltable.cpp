// The SQL side of a table (host/store/sqltable.h).
#include "host/store/sqltable.h"

#include "host/store/schema.h"

namespace host {

std::string placeholder(Placeholders style, int n) {
  return (style == Placeholders::Question ? "?" : "$") + std::to_string(n);
}

std::string quoteName(std::string_view name) {
  std::string q = "\"";
  // A name such as a"b comes out as "a""b"; a single inner quote would end the identifier early
  // and leave the rest to be read as SQL.
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

std::string SqlTable::keyCondition(Placeholders style, int first, std::string_view alias) const {
  std::string out;
  // The alias goes in as given, unquoted, so it must already be valid SQL. With Dollar, `first` 3,
  // alias j1 and a key of two fields a and b, the result is j1."a" = $3 AND j1."b" = $4.
  std::string prefix = alias.empty() ? std::string() : std::string(alias) + ".";
  for (int i = 0; i < def.keyCount; ++i)
    out += (i ? " AND " : "") + prefix + cols[i] + " = " + placeholder(style, first + i);
  return out;
}

Status SqlTable::fullKey(const Key& key, Key& out) const {
  Status st = fitKey(def, key, out);
  // The count is checked apart from the fit: with a field left out, keyCondition would still name
  // a parameter for it that has no value.
  if (st.ok() && out.size() != static_cast<size_t>(def.keyCount))
    return Status::Fail(err::BadValue, "The key of \"" + def.name + "\" has " + std::to_string(def.keyCount) +
                                           " fields, not " + std::to_string(key.size()));
  return st;
}

SqlJoined sqlJoined(const SqlTable& base, const std::vector<std::pair<const SqlTable*, std::vector<int>>>& along) {
  SqlJoined out;
  out.prefix = base.name + ".";
  for (size_t i = 0; i < base.cols.size(); ++i) out.columns += (i ? ", " : "") + out.prefix + base.cols[i];
  out.from = base.name;
  for (size_t j = 0; j < along.size(); ++j) {
    const SqlTable& t = *along[j].first;
    // Numbering by position keeps the columns apart even when the same table is read along twice
    // through different fields.
    const std::string alias = "j" + std::to_string(j + 1);
    // Joined columns follow those of `base` in the order of `along`, so a result row is split by
    // column counts: with 4 columns in `base` and 3 in j1, those of j2 start at index 7.
    for (const std::string& c : t.cols) out.columns += ", " + alias + "." + c;
    out.from += " LEFT JOIN " + t.name + " AS " + alias + " ON ";
    for (size_t k = 0; k < along[j].second.size(); ++k)
      out.from += (k ? " AND " : "") + alias + "." + t.cols[k] + " = " + out.prefix +
                  base.cols[static_cast<size_t>(along[j].second[k])];
  }
  return out;
}

std::string SqlJoined::orderBy(const SqlTable& base, bool forward) const {
  std::string out;
  // In SQL, DESC applies only to the column it follows, so a backward scan needs it after each key
  // column.
  for (int i = 0; i < base.def.keyCount; ++i)
    out += (i ? ", " : "") + prefix + base.cols[static_cast<size_t>(i)] + (forward ? "" : " DESC");
  return out;
}

SqlTable sqlTable(TableDef def, const std::function<std::string(std::string_view)>& quote) {
  SqlTable t;
  t.def = std::move(def);
  t.name = quote(t.def.name);
  for (size_t i = 0; i < t.def.fields.size(); ++i) {
    std::string q = quote(t.def.fields[i].name);
    std::string sep = i ? ", " : "";
    t.columns += sep + q;
    if (static_cast<int>(i) < t.def.keyCount) {
      t.keyList += sep + q;
      t.keyListDesc += sep + q + " DESC";
    }
    t.cols.push_back(std::move(q));
  }
  return t;
}

Status SqlTables::find(const std::string& name, const Reload& reload, const SqlTable*& out) {
  std::string uname = upper(name);
  auto it = tables_.find(uname);
  if (it == tables_.end()) {
    if (Status st = reload(uname); !st.ok()) return st;
    it = tables_.find(uname);
    if (it == tables_.end()) return {tableNotFound(name)};
  }
  // The map holds the tables through unique_ptr, so this address survives a rehash when later
  // tables are adopted.
  out = it->second.get();
  return Status::Ok();
}

Status SqlTables::findKey(const std::string& name, const Key& key, const Reload& reload, const SqlTable*& t, Key& k) {
  Status st = find(name, reload, t);
  return st.ok() ? t->fullKey(key, k) : st;
}

Status SqlTables::findAlong(const SqlTable& base, const std::vector<Along>& along, const Reload& reload,
                            std::vector<std::pair<const SqlTable*, std::vector<int>>>& out, bool& joinable) {
  out.clear();
  joinable = true;
  for (const Along& a : along) {
    const SqlTable* t = nullptr;
    if (Status st = find(a.table, reload, t); !st.ok()) return st;
    std::vector<int> cols;
    for (const std::string& f : a.fields) {
      int c = fieldIndex(base.def, f);
      if (c < 0) return {fieldNotFound(base.def.name, f)};
      cols.push_back(c);
    }
    joinable = joinable && cols.size() == static_cast<size_t>(t->def.keyCount);
    // The count test above comes first and keeps k inside the key fields of `t`. Once `joinable`
    // is false it stays so, but the outer loop goes on, so an unknown name in a later entry is
    // still reported.
    for (size_t k = 0; joinable && k < cols.size(); ++k)
      joinable = base.def.fields[static_cast<size_t>(cols[k])].type == t->def.fields[k].type;
    out.emplace_back(t, std::move(cols));
  }
  if (!joinable) out.clear();
  return Status::Ok();
}

void SqlTables::adopt(SqlTable t) {
  std::string uname = upper(t.def.name);
  // When the name is known, try_emplace leaves the old entry alone and the new table is dropped.
  tables_.try_emplace(uname, std::make_unique<SqlTable>(std::move(t)));
}

std::vector<std::string> SqlTables::names() const {
  std::vector<std::string> out;
  for (const auto& [uname, t] : tables_) out.push_back(t->def.name);
  return out;
}

}  // namespace host
