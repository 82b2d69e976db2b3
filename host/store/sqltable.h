// The SQL side of a table, one for the engines that speak SQL (SQLite,
// PostgreSQL): the quoted names made once from a table's definition, its key
// as a condition, the key a keyed operation works on, and the tables an
// engine knows by name. What differs between the engines is a parameter:
// how a name is quoted and how a statement numbers its parameters.
//
// Owns nothing outside itself; an engine keeps one SqlTables and hands out
// pointers into it, valid as long as it lives. Threads: an SqlTables is its
// store's, used by one thread at a time as the store is; the functions are
// safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/store/store.h"

namespace host {

// How a statement numbers its parameters: "?1" (SQLite) or "$1" (PostgreSQL).
enum class Placeholders { Question, Dollar };

// placeholder: parameter `n` (from 1) in `style`.
std::string placeholder(Placeholders style, int n);

// quoteName: `name` as an SQL identifier: in double quotes, each double quote
// doubled.
std::string quoteName(std::string_view name);

struct SqlTable {
  TableDef def;
  std::string name;               // the quoted table name
  std::vector<std::string> cols;  // each quoted field name, in field order
  std::string columns;            // "a", "b", ...
  std::string keyList;            // "k1", "k2" (the key in ascending order)
  std::string keyListDesc;        // "k1" DESC, "k2" DESC

  // keyCondition: the key columns (of `alias`, when given) equal to the
  // parameters `first`, `first` + 1, ...: "k1" = ?3 AND "k2" = ?4.
  std::string keyCondition(Placeholders style, int first, std::string_view alias = {}) const;
  // fullKey: `key` fitted to the key fields (host/store/schema.h). Fails
  // with err::BadValue when a value does not fit or `key` does not give
  // every key field.
  Status fullKey(const Key& key, Key& out) const;
};

// SqlJoined: a scan of a table with tables read along (Store::scanWith) as
// SQL pieces. The scanned table keeps its own name; its columns are named
// `prefix` + column; the tables read along are "j1", "j2", ..., each joined
// by its whole key (LEFT JOIN: a row that names no record still comes).
struct SqlJoined {
  std::string prefix;   // "\"DEA-INV.DB\"."
  std::string columns;  // every column of the scanned table, then of each joined one
  std::string from;     // "\"T\" LEFT JOIN \"L\" AS j1 ON j1.\"k\" = \"T\".\"f\" ..."
  // orderBy: the scanned table's key, qualified, ascending or descending.
  std::string orderBy(const SqlTable& base, bool forward) const;
};

// sqlJoined: `base` with each of `along` joined, the key fields of
// along[j].first equal to the fields of `base` at the positions
// along[j].second (one per key field, in key order).
SqlJoined sqlJoined(const SqlTable& base, const std::vector<std::pair<const SqlTable*, std::vector<int>>>& along);

// sqlTable: `def` with its names quoted by `quote`.
SqlTable sqlTable(TableDef def, const std::function<std::string(std::string_view)>& quote);

// The tables an engine knows, by name without regard to case.
class SqlTables {
 public:
  // reload: the engine reads its catalog again for the table named `uname`
  // (upper case), adopting what it finds.
  using Reload = std::function<Status(const std::string& uname)>;

  // find: the table `name`. A name not known yet is looked for once more
  // through `reload` (the table may have been made since, by this user or
  // another). err::TableNotFound when there is none.
  Status find(const std::string& name, const Reload& reload, const SqlTable*& out);
  // findKey: `find` and `fullKey` together, as every keyed operation begins.
  Status findKey(const std::string& name, const Key& key, const Reload& reload, const SqlTable*& t, Key& k);
  // findAlong: the tables of `along` (Store::scanWith) with the positions
  // of their fields in `base`, for sqlJoined, in `out`. err::TableNotFound
  // or err::FieldNotFound for a name that is not there. `joinable` false
  // (and `out` empty) when a join would not compare as a key read does: a
  // table with another number of key fields than `fields`, or a field of
  // another type than the key field it gives.
  Status findAlong(const SqlTable& base, const std::vector<Along>& along, const Reload& reload,
                   std::vector<std::pair<const SqlTable*, std::vector<int>>>& out, bool& joinable);
  // adopt: `t` is the table of its name from now on, unless one of that
  // name is known already: tables are never altered, so it stays, and so
  // does every pointer to it.
  void adopt(SqlTable t);
  // names: the name of every table known, as created, in no order.
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, std::unique_ptr<SqlTable>> tables_;  // by upper-cased name
};

}  // namespace host
