// The engines' catalog, read and checked against the stored tables.
//
// Every engine keeps the definitions of its tables in a catalog table of its
// own ("__catalog", one row per field; its rules between tables in
// "__references", one row per rule) and takes every name it puts into
// SQL from there, so a catalog that lies about a table (a key count beyond
// its fields, a field the stored table lacks, a type the stored values do
// not have, a key that is not the stored table's primary key) would make
// reads and writes go wrong in ways no user can see coming. An engine reads
// its catalog rows and the columns of its stored tables as they are, and
// `readCatalog` turns them into definitions or refuses them with a text
// that says what is wrong.
//
// Nothing here touches an engine: a pure function of its arguments, so it
// can be driven with any rows at all. Threads: safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "host/core/value.h"
#include "host/store/store.h"

namespace host {

// CatalogRow: one row of "__catalog" as stored; a NULL is an unassigned
// value. Numbers may come as numbers or as their decimal text.
struct CatalogRow {
  Value uname;     // the table's name in upper case
  Value pos;       // the field's position, from 0
  Value tname;     // the table's name as created
  Value field;     // the field's name
  Value type;      // fieldTypeName of its type
  Value size;      // characters, for Alpha
  Value keyCount;  // the table's key count, on every row of the table
  Value indexed;   // whether the field is indexed (a number or a logical)
};

// ReferenceRow: one row of "__references", a rule between tables (see
// Reference in host/store/store.h) as stored; a NULL is an unassigned value.
struct ReferenceRow {
  Value uname;    // the referring table's name in upper case
  Value ref;      // the rule's number within that table, from 0
  Value master;   // the master table's name in upper case
  Value fields;   // the referring fields' positions, from 0: "0" or "0,1"
  Value rule;     // "RESTRICT" or "CASCADE"
  Value refusal;  // Reference::refusal ("" for none)
};

// referenceRows: the rows that keep the rules of `def`.
std::vector<ReferenceRow> referenceRows(const TableDef& def);

// StoredColumn: one column of a stored table as the engine reports it.
struct StoredColumn {
  std::string table;    // the stored table's name
  std::string name;     // the column's name
  std::string type;     // its declared type, as the engine names it
  int keyPosition = 0;  // its place in the primary key from 1; 0 when not in it
};

// CatalogEngine: how an engine names things.
struct CatalogEngine {
  // columnType: the declared type of a column that holds a field of type t
  // ("REAL", "double precision"); compared without regard to case.
  const char* (*columnType)(FieldType t) = nullptr;
  // namesFoldCase: whether the engine takes names without regard to ASCII
  // case (SQLite) or exactly (PostgreSQL's quoted names).
  bool namesFoldCase = true;
};

// readCatalog: the definitions that `rows` give (in the order of the tables'
// first rows) with the rules that `references` give them, each checked on
// its own and against `columns`, the columns of the stored tables (columns
// of tables the rows do not name are ignored); a rule must name tables of
// the catalog and fit its master's key. Fails with err::StorageFailure,
// `out` empty, and a text that names the table and says what is wrong.
Status readCatalog(const std::vector<CatalogRow>& rows, const std::vector<ReferenceRow>& references,
                   const std::vector<StoredColumn>& columns, const CatalogEngine& engine, std::vector<TableDef>& out);

}  // namespace host
