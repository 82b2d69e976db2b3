// Fuzz target: the catalog reader, given any catalog rows, rules between
// tables and stored columns, as a damaged or hostile database file would hold them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/store/catalog.h"
#include "host/store/schema.h"

namespace {

const char* const kTypes[] = {"ALPHA", "NUMBER", "LONGINT", "LOGICAL", "MEMO", "FMTMEMO", "GRAPHIC", "OLEOBJ"};

// One mapping with two uses: the engine handed to readCatalog carries it, and some of the stored
// columns take their declared type from it, so a column can agree with a catalog row.
const char* sqlType(host::FieldType t) {
  switch (t) {
    case host::FieldType::Alpha: return "TEXT";
    case host::FieldType::Number: return "REAL";
    case host::FieldType::LongInt: return "INTEGER";
    case host::FieldType::Logical: return "INTEGER";
    case host::FieldType::Memo:
    case host::FieldType::FmtMemo: return "TEXT";
    case host::FieldType::Graphic:
    case host::FieldType::OLE: return "BLOB";
  }
  // The switch has no default, so the compiler can warn of an enumerator without a case; this
  // return serves a value outside them.
  return "TEXT";
}

// value: a catalog cell: NULL, a number, a small word from `words`, or any
// text.
host::Value value(FuzzedDataProvider& in, const std::vector<std::string>& words) {
  // Once the input is used up the provider gives the low end of each range, here 0, so the
  // remaining cells come out NULL.
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return host::Value();
    case 1: return host::Value(static_cast<double>(in.ConsumeIntegralInRange<int>(-2, 12)));
    case 2: return host::Value(in.ConsumeFloatingPoint<double>());
    // The list must hold at least one word, for with none size() - 1 would wrap round to the
    // largest size_t.
    case 3: return host::Value(words[in.ConsumeIntegralInRange<size_t>(0, words.size() - 1)]);
    default: return host::Value(in.ConsumeRandomLengthString(12));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Both lists hold a name twice in different case, so that clashes by case alone can come up.
  const std::vector<std::string> tables{"DEALS.DB", "deals.db", "NEXTID.DB", "DEA-INV.DB"};
  const std::vector<std::string> fields{"Deal Index", "Dealname", "Next ID", "Counter", "deal index"};
  std::vector<std::string> words(tables);
  words.insert(words.end(), fields.begin(), fields.end());
  words.insert(words.end(), std::begin(kTypes), std::end(kTypes));

  std::vector<host::CatalogRow> rows(in.ConsumeIntegralInRange<size_t>(0, 12));
  for (host::CatalogRow& r : rows) {
    r.uname = value(in, words);
    r.pos = value(in, words);
    r.tname = value(in, words);
    r.field = value(in, words);
    r.type = value(in, words);
    r.size = value(in, words);
    r.keyCount = value(in, words);
    r.indexed = value(in, words);
  }
  std::vector<std::string> ruleWords(words);
  ruleWords.insert(ruleWords.end(), {"RESTRICT", "CASCADE", "0", "0,1", "1,0", ""});
  std::vector<host::ReferenceRow> references(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (host::ReferenceRow& r : references) {
    r.uname = value(in, ruleWords);
    r.ref = value(in, ruleWords);
    r.master = value(in, ruleWords);
    r.fields = value(in, ruleWords);
    r.rule = value(in, ruleWords);
    r.refusal = value(in, ruleWords);
  }
  std::vector<host::StoredColumn> columns(in.ConsumeIntegralInRange<size_t>(0, 12));
  for (host::StoredColumn& c : columns) {
    c.table = tables[in.ConsumeIntegralInRange<size_t>(0, tables.size() - 1)];
    c.name = in.ConsumeBool() ? fields[in.ConsumeIntegralInRange<size_t>(0, fields.size() - 1)]
                              : in.ConsumeRandomLengthString(10);
    // Eight values, 0 to 7, to match the eight types sqlType knows; a longer enum needs a wider
    // range here.
    c.type = in.ConsumeBool() ? sqlType(static_cast<host::FieldType>(in.ConsumeIntegralInRange<int>(0, 7)))
                              : in.ConsumeRandomLengthString(8);
    // Drawn for each column apart, so a table can have two columns at position 1, or a 3 without a
    // 2.
    c.keyPosition = in.ConsumeIntegralInRange<int>(0, 3);
  }
  const host::CatalogEngine engine{sqlType, in.ConsumeBool()};

  // Starts empty because the refusal branch below reads it: a refused catalog must leave no
  // definitions behind, not even those read before the bad row, and must carry an error text.
  std::vector<host::TableDef> defs;
  host::Status st = host::readCatalog(rows, references, columns, engine, defs);
  if (st.ok()) {
    // What the reader accepts is a definition the engines can work with.
    for (const host::TableDef& d : defs)
      if (!host::checkDef(d).ok()) std::abort();
  } else if (!defs.empty() || st.error.text.empty()) {
    std::abort();
  }
  return 0;
}
