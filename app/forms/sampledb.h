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

// ensureSampleDatabase: a database with no tables at all gets the four
// tables with their sample records; one that has the four is left as it is.
// One that holds tables but lacks any of the four is an error that names
// the missing ones (err::TableNotFound), and nothing is added: sample
// records in a database in use would hand out its numbers again. Calling
// it again changes nothing. False with `error` set when a table could not
// be listed, created or filled (the tables created before the failure
// stay).
bool ensureSampleDatabase(host::Store& store, host::Error& error);

// repairCounter: makes the counter stand above every number in use: the
// highest number at the end of a key (keys composed as the library composes
// them) in any alphanumeric key field of any table. Creates NEXTID.DB or its
// record when missing; a counter at or above that number is left as it is
// (it never goes down); a counter that is not a whole number from 0 to
// 2^53 - 1, or one that cannot be read, is replaced. Works under the counter record's lock. `value` is
// the counter afterwards. False with `error` set when a table cannot be
// read or the counter written (another user holding the counter:
// err::RecordLocked).
bool repairCounter(host::Store& store, double& value, host::Error& error);

// ensureSampleDatabase: the same on the database at `location` (a directory,
// created when missing, or a PostgreSQL connection string; see
// host::openStore). False with `error` set when it cannot be opened.
bool ensureSampleDatabase(const std::string& location, host::Error& error);

}  // namespace appforms
