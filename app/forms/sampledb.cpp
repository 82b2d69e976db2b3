// The sample database (see sampledb.h).
#include "app/forms/sampledb.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "host/core/utf8.h"

namespace appforms {

using host::FieldDef;
using host::FieldType;
using host::Row;
using host::TableDef;
using host::Value;

// Rows are filled by position, so the field order here must match dealRows. The 1 after the fields
// is the key count: keyOf takes that many leading fields as the key.
TableDef dealsTableDef() {
  return TableDef{DealsTable,
                  {FieldDef{"Deal Index", FieldType::Alpha, 15}, FieldDef{"Industry", FieldType::Alpha, 20},
                   FieldDef{"Region", FieldType::Alpha, 20}, FieldDef{"Deal Type", FieldType::Alpha, 20},
                   FieldDef{"Amount", FieldType::Number, 0}, FieldDef{"Dealname", FieldType::Alpha, 40},
                   FieldDef{"Notes", FieldType::FmtMemo, 0}},
                  1,
                  {"Dealname"}};
}

TableDef linksTableDef() {
  // The key count of 2 makes deal and investor together the key, so one investor can be linked to
  // many deals but only once to each.
  return TableDef{LinksTable,
                  {FieldDef{"Deal Index", FieldType::Alpha, 15}, FieldDef{"Investor Index", FieldType::Alpha, 15},
                   FieldDef{"Investor Type", FieldType::Alpha, 20}},
                  2,
                  {"Investor Index"},
                  // A deal's links go with the deal; a linked investor stays.
                  {{DealsTable, {"Deal Index"}, host::OnDelete::Cascade},
                   {InvestorsTable, {"Investor Index"}, host::OnDelete::Restrict,
                    "The investor \"{Investor}\" is linked to {count} deal{s} and cannot be deleted"}}};
}

TableDef investorsTableDef() {
  return TableDef{InvestorsTable,
                  {FieldDef{"Investor Index", FieldType::Alpha, 15}, FieldDef{"City", FieldType::Alpha, 20},
                   FieldDef{"Phone", FieldType::Alpha, 20}, FieldDef{"Investor", FieldType::Alpha, 40}},
                  1,
                  {"Investor"}};
}

TableDef nextIdTableDef() {
  return TableDef{NextIdTable, {FieldDef{"Counter", FieldType::Alpha, 10}, FieldDef{"Next ID", FieldType::Number, 0}},
                  1, {}};
}

// Only the first two words count. "Tidewater Bank" with 7 gives "Tidewa", "Ban" and "000007", and
// upper case is applied last: "TIDEWABAN000007". An empty title gives nine zeros before the
// number.
std::string sampleKey(const std::string& title, int number) {
  std::istringstream words(title);
  std::string first, second;
  words >> first >> second;
  // Cut and filled by characters, as the library composes keys.
  std::string key(host::utf8Prefix(first, 6));
  // The prefix holds at most six characters, so the subtraction cannot wrap below zero. "Acme"
  // gets two zeros, "Baysid" none.
  key.append(6 - host::utf8Length(key), '0');
  std::string part = second.empty() ? "000" : std::string(host::utf8Prefix(second, 3));
  part.append(3 - host::utf8Length(part), '0');
  key += part;
  std::string digits = std::to_string(number);
  // The test keeps the unsigned subtraction from wrapping. A number of more than six digits is
  // kept whole, which makes the key longer; numberInKey accepts that too.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  key += digits;
  return host::utf8Upper(key);
}

namespace {

// An investor's place in kInvestors fixes both its number (place + 1, counting from 0) and the
// index by which deals refer to it. Inserting or moving an entry changes keys and links, while
// appending leaves the existing ones alone.
struct InvestorSeed {
  const char* name;
  const char* city;
  const char* phone;
};

// Investors draw the numbers 1 to 20, deals 42 onwards.
const InvestorSeed kInvestors[] = {
    {"Northwind Capital Partners", "Boston", "617-555-0110"},
    {"Oakmont Pension Fund", "Pittsburgh", "412-555-0121"},
    {"Pinecrest Family Office", "Denver", "303-555-0132"},
    {"Quarry Lane Ventures", "Austin", "512-555-0143"},
    {"Redwood Endowment Trust", "San Francisco", "415-555-0154"},
    {"Silverline Insurance Co", "Hartford", "860-555-0165"},
    {"Tidewater Bank", "Norfolk", "757-555-0176"},
    {"Union Square Investors", "New York", "212-555-0187"},
    {"Valley Forge Capital", "Philadelphia", "215-555-0198"},
    {"Westbrook Holdings", "Chicago", "312-555-0109"},
    {"Yellowstone Partners", "Bozeman", "406-555-0111"},
    {"Zephyr Growth Fund", "Seattle", "206-555-0122"},
    {"Atlas Mutual", "Omaha", "402-555-0133"},
    {"Beacon Hill Trust", "Boston", "617-555-0144"},
    {"Cobalt Asset Management", "Dallas", "214-555-0155"},
    {"Driftwood Angels", "San Diego", "619-555-0166"},
    {"Ember Capital", "Atlanta", "404-555-0177"},
    {"Foxglove Foundation", "Portland", "503-555-0188"},
    {"Glacier Peak Fund", "Anchorage", "907-555-0199"},
    {"Hawthorn Family Trust", "Richmond", "804-555-0100"},
};

// The indexes in `investors` count from 0 and must lie within kInvestors, since buildDeals uses
// them unchecked. An empty list makes a deal without links.
struct DealSeed {
  const char* name;
  const char* industry;
  const char* region;
  const char* type;
  double amount;
  std::vector<int> investors;  // indexes into kInvestors
  const char* notes;
};

// A deal's number is kFirstDealNumber plus its place here, so the twelve entries take 42 to 53.
// Inserting one in the middle renumbers those after it.
const DealSeed kDeals[] = {
    {"Acme Holdings Recapitalisation", "Manufacturing", "Northeast", "Recapitalisation", 12500000, {0, 3, 7, 12},
     "Lead: Northwind.\nClosing expected in the second quarter."},
    {"Bayside Marina Development", "Real Estate", "West", "Development", 48000000,
     {1, 2, 4, 5, 8, 10, 13, 15, 18},
     "Nine investors; the syndicate is full.\nEnvironmental review passed."},
    {"Cedar Ridge Apartments", "Real Estate", "Southeast", "Acquisition", 9750000, {6, 19},
     "Two local investors."},
    {"Delta Freight Logistics", "Transport", "South", "Growth Equity", 3200000, {},
     "No investors yet: the deal is being marketed."},
    {"Evergreen Solar Farm", "Energy", "Southwest", "Project Finance", 61000000,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
     "Twelve investors in two tranches."},
    {"Falcon Software Buyout", "Technology", "West", "Buyout", 27000000, {16}, "Single sponsor."},
    {"Granite Quarry Acquisition", "Materials", "Midwest", "Acquisition", 14300000, {9, 12, 14}, ""},
    {"Harbor View Hotel", "Hospitality", "Northeast", "Refinancing", 22800000, {2, 5, 8, 11, 14, 17, 19},
     "Exactly seven investors."},
    {"Ironwood Timberlands", "Forestry", "Northwest", "Acquisition", 18400000, {3, 10, 13, 16, 18}, ""},
    {"Juniper Medical Offices", "Healthcare", "Southeast", "Development", 15600000, {0, 4, 6, 9, 11, 13, 15, 17},
     "Eight investors."},
    {"Keystone Bridge Refinancing", "Infrastructure", "Northeast", "Refinancing", 40000000, {},
     "Awaiting the state's approval before investors are approached."},
    {"Lakeshore Retail Center", "Real Estate", "Midwest", "Acquisition", 11200000, {1, 7, 12, 14, 16, 19},
     ""},
};

// Must stay above the number of investors, so that no deal shares a number with an investor and
// lastNumberUsed is the highest number of both.
constexpr int kFirstDealNumber = 42;

// The list stays in the order of kInvestors, because buildDeals looks investors up in it by their
// index there.
std::vector<std::pair<std::string, std::string>> buildInvestors() {
  std::vector<std::pair<std::string, std::string>> out;
  int number = 1;
  for (const InvestorSeed& s : kInvestors) out.emplace_back(sampleKey(s.name, number++), s.name);
  return out;
}

// Numbers are given in seed order before the deals are sorted, so sorting moves whole entries and
// leaves their keys alone.
std::vector<SampleDeal> buildDeals() {
  const auto& investors = sampleInvestors();
  std::vector<SampleDeal> out;
  int number = kFirstDealNumber;
  for (const DealSeed& s : kDeals) {
    SampleDeal d{sampleKey(s.name, number++), s.name, {}};
    // Turns a seed index into a key: the 16 of "Falcon Software Buyout" is "Ember Capital", number
    // 17, hence "EMBER0CAP000017".
    for (int i : s.investors) d.investors.push_back(investors[static_cast<size_t>(i)].first);
    std::sort(d.investors.begin(), d.investors.end());
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(), [](const SampleDeal& a, const SampleDeal& b) { return a.key < b.key; });
  return out;
}

// 42 + 12 - 1 = 53 with the present deals; it follows kDeals when deals are added.
int lastNumberUsed() { return kFirstDealNumber + static_cast<int>(std::size(kDeals)) - 1; }

// Stops at the first row the store refuses and hands on its error; rows inserted before it are not
// taken back.
bool insertAll(host::Store& store, const std::string& table, const std::vector<Row>& rows, host::Error& error) {
  for (const Row& r : rows) {
    host::Status st = store.insert(table, r);
    if (!st.ok()) {
      error = st.error;
      return false;
    }
  }
  return true;
}

// Composes the keys again from the same seeds and numbers as buildDeals. The two must number
// alike, or the links would point at deals that do not exist.
std::vector<Row> dealRows() {
  std::vector<Row> rows;
  int number = kFirstDealNumber;
  for (const DealSeed& s : kDeals) {
    rows.push_back(Row{Value(sampleKey(s.name, number++)), Value(s.industry), Value(s.region), Value(s.type),
                       Value(s.amount), Value(s.name), Value(s.notes)});
  }
  return rows;
}

// The investor with the lowest key becomes the "Lead", whatever the order in the seed. "Cedar
// Ridge Apartments" lists 6 and 19: HAWTHOFAM000020 sorts before TIDEWABAN000007 and is the lead.
// A deal without investors adds no row.
std::vector<Row> linkRows() {
  std::vector<Row> rows;
  for (const SampleDeal& d : sampleDeals()) {
    bool lead = true;
    for (const std::string& inv : d.investors) {
      rows.push_back(Row{Value(d.key), Value(inv), Value(lead ? "Lead" : "Co-investor")});
      lead = false;
    }
  }
  return rows;
}

// Numbers from 1 in seed order, as buildInvestors does, so that the keys used by the links are
// found in this table.
std::vector<Row> investorRows() {
  std::vector<Row> rows;
  int number = 1;
  for (const InvestorSeed& s : kInvestors) {
    rows.push_back(Row{Value(sampleKey(s.name, number++)), Value(s.city), Value(s.phone), Value(s.name)});
  }
  return rows;
}

std::vector<Row> nextIdRows() { return {Row{Value("MAIN"), Value(lastNumberUsed())}}; }

bool createTable(host::Store& store, const TableDef& def, const std::vector<Row>& rows, host::Error& error) {
  host::Status st = store.create(def);
  if (!st.ok()) {
    error = st.error;
    return false;
  }
  return insertAll(store, def.name, rows, error);
}

// The shorter of key count and row length is taken, so a short row gives a short key instead of
// reading past its end.
host::Key keyOf(const TableDef& def, const Row& row) {
  return host::Key(row.begin(), row.begin() + std::min<std::ptrdiff_t>(def.keyCount, static_cast<std::ptrdiff_t>(row.size())));
}

// Gives the position of the field, or -1 when the table lacks it; repairCounter tests for that
// before it uses the index.
int fieldIndex(const TableDef& def, const std::string& field) {
  for (size_t i = 0; i < def.fields.size(); ++i)
    if (host::sameName(def.fields[i].name, field)) return static_cast<int>(i);
  return -1;
}

bool hasTable(const std::vector<std::string>& names, const std::string& table) {
  for (const std::string& n : names)
    if (host::sameName(n, table)) return true;
  return false;
}

// numberInKey: the number at the end of a key composed as the library
// composes keys: nine characters (six of the first word, three of the
// second), then six or more digits. False for any other key.
bool numberInKey(const std::string& key, double& number) {
  // The prefix is cut by characters but its size is in bytes, so a key with accented letters is
  // still split in the right place. A key of nine characters or fewer leaves no digits and is
  // refused below.
  const std::string_view digits = std::string_view(key).substr(host::utf8Prefix(key, 9).size());
  // Fifteen digits at most stay below 2^53, so the double holds the number exactly.
  if (digits.size() < 6 || digits.size() > 15) return false;
  // With digits alone left, std::stod meets no sign, point or exponent: "ACME00HOL000042" gives
  // 42, while "ACME00HOL00004A" is refused.
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  number = std::stod(std::string(digits));
  return true;
}

// highestNumberInUse: the highest number at the end of a key in an
// alphanumeric key field of any table but the counter's.
bool highestNumberInUse(host::Store& store, const std::vector<std::string>& names, double& highest,
                        host::Error& error) {
  highest = 0;
  for (const std::string& name : names) {
    if (host::sameName(name, NextIdTable)) continue;
    TableDef def;
    // A failure here is not tested at once: the loop then skips the scan and reports this status
    // through the same check.
    host::Status st = store.describe(name, def);
    std::vector<Row> rows;
    host::Key from;
    do {
      // Reads batches of up to 1000 rows, each going on from the last key of the one before. The
      // loop ends on an empty batch, so 2500 rows take four scans.
      if (st.ok()) st = store.scan(name, {}, from, false, host::Direction::Forward, 1000, rows);
      if (!st.ok()) {
        error = st.error;
        return false;
      }
      for (const Row& row : rows) {
        for (int i = 0; i < def.keyCount; ++i) {
          double n = 0;
          // Key fields of other types and unset values are passed over. In the links table both
          // key fields are looked at.
          if (def.fields[static_cast<size_t>(i)].type == FieldType::Alpha && row[static_cast<size_t>(i)].isString() &&
              numberInKey(row[static_cast<size_t>(i)].toString(), n))
            highest = std::max(highest, n);
        }
      }
      // An empty `from` starts a table at its beginning, so it is declared anew for each table and
      // moved on after each batch.
      if (!rows.empty()) from = keyOf(def, rows.back());
    } while (!rows.empty());
  }
  return true;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
// buildDeals calls this function, which makes the investors ready before any deal needs them.
const std::vector<std::pair<std::string, std::string>>& sampleInvestors() {
  static const auto investors = buildInvestors();
  return investors;
}

const std::vector<SampleDeal>& sampleDeals() {
  static const auto deals = buildDeals();
  return deals;
}

bool ensureSampleDatabase(host::Store& store, host::Error& error) {
  std::vector<std::string> names;
  host::Status st = store.tables(names);
  if (!st.ok()) {
    error = st.error;
    return false;
  }
  if (names.empty()) {
    // The links refer to investors and deals, so both of those tables come first. The chain stops
    // at the first failure and keeps its error. Tables already made remain, so a later call no
    // longer finds the database empty and reports the missing ones instead.
    return createTable(store, investorsTableDef(), investorRows(), error) &&
           createTable(store, dealsTableDef(), dealRows(), error) &&
           createTable(store, linksTableDef(), linkRows(), error) &&
           createTable(store, nextIdTableDef(), nextIdRows(), error);
  }
  std::string missing;
  bool counterMissing = false;
  // Only the presence of the tables is checked, not their fields or records.
  for (const char* table : {InvestorsTable, DealsTable, LinksTable, NextIdTable}) {
    if (hasTable(names, table)) continue;
    missing += std::string(missing.empty() ? "" : ", ") + "\"" + table + "\"";
    // The conversion to std::string compares the text; two plain pointers would compare addresses.
    counterMissing = counterMissing || std::string(table) == NextIdTable;
  }
  if (missing.empty()) return true;
  error = host::Error{host::err::TableNotFound,
                      "The database has no table " + missing +
                          "; it holds other tables, so no sample data was added" +
                          (counterMissing ? " (--repair-counter makes the counter again, above the highest number in use)"
                                          : "")};
  return false;
}

// Finds the highest number in use, makes the counter's table or record if there is none, and
// otherwise corrects the record under its lock. With 53 in use, a counter of 60 stays, while 12,
// 12.5 or -1 becomes 53.
bool repairCounter(host::Store& store, double& value, host::Error& error) {
  value = 0;
  std::vector<std::string> names;
  host::Status st = store.tables(names);
  double highest = 0;
  if (!st.ok()) {
    error = st.error;
    return false;
  }
  // This runs before the lock is taken. A draw made in the meantime has raised the counter, which
  // is read again under the lock, and the larger of the two wins.
  if (!highestNumberInUse(store, names, highest, error)) return false;
  auto failed = [&](const host::Status& s) {
    error = s.error;
    return false;
  };
  if (!hasTable(names, NextIdTable)) {
    if (st = store.create(nextIdTableDef()); !st.ok()) return failed(st);
  }
  std::vector<Row> rows;
  // One row is enough, since the table holds a single record. Its own key is used further on, so
  // it need not be "MAIN".
  st = store.scan(NextIdTable, {}, {}, false, host::Direction::Forward, 1, rows);
  if (st.error.code == host::err::BadValue) {
    // A record that cannot even be read (text in the number): it goes, and
    // a new one takes its place. Emptying is refused while another user
    // holds the record.
    if (st = store.empty(NextIdTable); !st.ok()) return failed(st);
    // Leads into the insert below, as for a table that was empty from the start.
    rows.clear();
  } else if (!st.ok()) {
    return failed(st);
  }
  // Without a record there is nothing to lock. In a database where no key carries a number the new
  // counter starts at 0.
  if (rows.empty()) {
    value = highest;
    st = store.insert(NextIdTable, Row{Value("MAIN"), Value(highest)});
    return st.ok() ? true : failed(st);
  }
  // Under the counter's record lock, so that no draw comes in between.
  TableDef def;
  // The definition comes from the store, not from nextIdTableDef, so the key and "Next ID" are
  // found where this table really has them.
  if (st = store.describe(NextIdTable, def); !st.ok()) return failed(st);
  const host::Key key = keyOf(def, rows.front());
  // From here to the unlock there must be no early return, or the record would stay locked;
  // failures are kept in `st` until then.
  if (st = store.lock(NextIdTable, key); !st.ok()) return failed(st);
  Row row;
  bool found = false;
  // Read again under the lock, because the row from the scan may have changed since.
  st = store.get(NextIdTable, key, row, found);
  if (st.ok() && found) {
    const int f = fieldIndex(def, "Next ID");
    const Value current = f >= 0 ? row[static_cast<size_t>(f)] : Value();
    // The -1 stands for a missing field or a value that is no number, and fails the test for a
    // usable counter.
    const double d = current.isNumber() ? current.toNumber() : -1;
    // Infinity equals its own floor, so it needs the separate finite test. From 2^53 on a double
    // cannot hold every whole number, and adding 1 could be lost.
    const bool counts = std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 9007199254740992.0;
    value = counts ? std::max(d, highest) : highest;
    if (f < 0) st = host::Status::Fail(host::err::FieldNotFound, "The counter table has no field \"Next ID\"");
    else if (!(counts && value == d)) {
      // Only the counter's field is replaced; the rest of the record is written back as read. A
      // counter that is already right causes no write.
      row[static_cast<size_t>(f)] = Value(value);
      st = store.update(NextIdTable, key, row);
    }
  } else if (st.ok()) {
    // The record was there for the scan but was deleted before the lock was obtained.
    st = host::Status::Fail(host::err::NoRecord, "The counter record went away while it was repaired");
  }
  store.unlock(NextIdTable, key);
  return st.ok() ? true : failed(st);
}

// Directories, parents included, are made only for a file location, and one that exists already is
// no error. The store opened here is owned by this call and released on return, after the tables
// have been checked or filled.
bool ensureSampleDatabase(const std::string& location, host::Error& error) {
  if (!host::isPostgresLocation(location)) {
    std::error_code ec;
    std::filesystem::create_directories(location, ec);
    if (ec) {
      error = host::Error{host::err::StorageFailure, "cannot create the database directory " + location};
      return false;
    }
  }
  std::unique_ptr<host::Store> store = host::openStore(location, error);
  if (!store) return false;
  return ensureSampleDatabase(*store, error);
}

}  // namespace appforms
