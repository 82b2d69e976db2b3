// The sample database: the tables that the tab-stop form and the deals form
// work on, filled with readable deals, investors and the links between them,
// so that the program opens on something to look at with no set-up.
//
// The tables, in the form's field order:
//   DEALS.DB     "Deal Index" A15 (key), "Industry" A20, "Region" A20,
//                "Deal Type" A20, "Amount" N, "Dealname" A40, "Notes" FmtMemo
//   DEA-INV.DB   "Deal Index" A15, "Investor Index" A15 (both key),
//                "Investor Type" A20
//   INVESTOR.DB  "Investor Index" A15 (key), "City" A20, "Phone" A20,
//                "Investor" A40
//   NEXTID.DB    "Counter" A10 (key), "Next ID" N: one record, the last
//                number used by a key
//
// Keys are composed as the library composes them, in upper case: the first
// six letters of the title's first word and the first three of its second,
// filled with "0", then the number in six digits ("ACME00HOL000042").
// Among the deals are one with no investors and deals with more investors
// than the tab-stop form's detail table frame shows (7 rows).
//
// Nothing here keeps state; the store stays the caller's.
#pragma once

#include <string>
#include <vector>

#include "host/core/error.h"
#include "host/store/store.h"

namespace appforms {

inline constexpr const char* DealsTable = "DEALS.DB";
inline constexpr const char* LinksTable = "DEA-INV.DB";
inline constexpr const char* InvestorsTable = "INVESTOR.DB";
inline constexpr const char* NextIdTable = "NEXTID.DB";

// The definitions of the four sample tables.
host::TableDef dealsTableDef();
host::TableDef linksTableDef();
host::TableDef investorsTableDef();
host::TableDef nextIdTableDef();

// One deal of the sample data, with the keys of its investors in the order
// of their links (key order).
struct SampleDeal {
  std::string key;
  std::string name;
  std::vector<std::string> investors;
};

// sampleDeals: the sample deals in key order (the order a table frame shows
// them); sampleInvestors: key and name of every sample investor, in key
// order. The same data every time.
const std::vector<SampleDeal>& sampleDeals();
const std::vector<std::pair<std::string, std::string>>& sampleInvestors();

// sampleKey: the key composed from `title` and `number` ("Acme Holdings",
// 42 -> "ACME00HOL000042").
std::string sampleKey(const std::string& title, int number);

// ensureSampleDatabase: creates each of the four tables that `store` lacks
// and fills it with its sample records; tables that exist are left as they
// are, records and all. Calling it again changes nothing. Returns true when
// every table exists afterwards; false with `error` set when a table could
// not be described, created or filled (the tables created before the
// failure stay).
bool ensureSampleDatabase(host::Store& store, host::Error& error);

// ensureSampleDatabase: the same on the database at `location` (a directory,
// created when missing, or a PostgreSQL connection string; see
// host::openStore). False with `error` set when it cannot be opened.
bool ensureSampleDatabase(const std::string& location, host::Error& error);

}  // namespace appforms
