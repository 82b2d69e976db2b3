// The data model of a form: its tables, their links, and the current record
// of each table.
//
// A form owns one `DataModel`. Tables are bound by one-to-many links (the
// detail's records follow the master's current record: `DEA-INV.DB` by
// "Deal Index") and one-to-one lookup links (`INVESTOR.DB` reached from each
// `DEA-INV.DB` record by "Investor Index"). Table frames and fields of the
// form show records through it; `dmGet`/`dmPut` read and write the current
// record of a table; a new detail record takes its master key through the
// link.
//
// Design note: the record buffer of each table.
//   CLEAN --dmPut/field write--> DIRTY --post--> CLEAN
//   CLEAN --insert--> INSERTING --dmPut--> INSERTING --post--> CLEAN
//   DIRTY|INSERTING --cancel--> CLEAN (changes dropped)
// While DIRTY or INSERTING the record is locked by this user (an existing
// record is locked at its first change; another user's lock refuses the
// change with err::RecordLocked). A post releases the lock. Moving the
// current record of a table posts its buffer first; a failed post refuses
// the move. Every failure returns false and leaves the pending error.
// A lookup whose master's record names no record of it is blank; a dmPut on
// it starts that record (INSERTING, the link fields filled from the master),
// which keeps following the master's link values until it is posted.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/store/store.h"
#include "host/core/value.h"

namespace host {

class DataSession;

struct Link {
  std::string master;                     // "DEALS.DB"
  std::vector<std::string> masterFields;  // {"Deal Index"}
  std::string detail;                     // "DEA-INV.DB"
  std::vector<std::string> detailFields;  // {"Deal Index"}
  bool oneToMany = true;                  // false: a one-to-one lookup
};

struct DataModelSpec {
  std::vector<std::string> tables;  // in the data model's order
  std::vector<Link> links;
};

// One record as a table frame shows it.
struct RecordData {
  Key key;
  Row row;  // all fields in table order
  bool blank() const { return key.empty(); }
};

class DataModel {
 public:
  // open: binds the spec to the session's database. False with the pending
  // error when a table or link field does not exist.
  static std::unique_ptr<DataModel> open(DataSession& session, const DataModelSpec& spec, Error& error);
  virtual ~DataModel() = default;

  virtual const DataModelSpec& spec() const = 0;
  virtual const TableDef& def(std::string_view table) const = 0;
  // matchOf: the filter that limits `table` to its link range (empty for a
  // table with no master).
  virtual Match matchOf(std::string_view table) const = 0;

  // current: the current record of `table` (blank when its range is empty).
  virtual RecordData current(std::string_view table) = 0;
  // window: up to n records of table's range from `from` (inclusive; the
  // first record when `from` is empty), Forward or Backward in key order.
  virtual std::vector<RecordData> window(std::string_view table, const Key& from, Direction dir, int n) = 0;
  // lookupOf: the record of the one-to-one table `lookup` that `rec` of its
  // master links to; blank when none.
  virtual RecordData lookupOf(std::string_view lookup, const RecordData& rec) = 0;
  // windowWith: `window`, and with each record the record of each
  // one-to-one table of `lookups` (lookups whose master is `table`) that it
  // links to, as lookupOf gives it: looked[i][j] for record i and
  // lookups[j]. Read in one statement where the links allow it (a lookup
  // by its whole key), else a lookupOf per record. On failure the pending
  // error is left as window and lookupOf leave it.
  virtual std::vector<RecordData> windowWith(std::string_view table, const Key& from, Direction dir, int n,
                                             const std::vector<std::string>& lookups,
                                             std::vector<std::vector<RecordData>>& looked) {
    std::vector<RecordData> rows = window(table, from, dir, n);
    looked.assign(rows.size(), {});
    for (size_t i = 0; i < rows.size(); ++i)
      for (const std::string& l : lookups) looked[i].push_back(lookupOf(l, rows[i]));
    return rows;
  }
  // setCurrent: `key` becomes the current record of `table`; the ranges of
  // its details follow (their current record: their first). Posts a dirty
  // buffer first.
  virtual bool setCurrent(std::string_view table, const Key& key) = 0;

  // dmGet/dmPut: a field of the current record of `table`. dmPut starts a
  // change of the current record (locks it) when it is clean.
  virtual bool dmGet(std::string_view table, std::string_view field, Value& out) = 0;
  virtual bool dmPut(std::string_view table, std::string_view field, const Value& value) = 0;
  // insert: a new blank record becomes current in `table`, its link fields
  // filled from the master's current record. Not stored until post.
  virtual bool insert(std::string_view table) = 0;
  virtual bool post(std::string_view table) = 0;
  virtual void cancel(std::string_view table) = 0;
  virtual bool remove(std::string_view table) = 0;  // delete the current record
  // isInserting: the current record is new, not yet stored.
  virtual bool isInserting(std::string_view table) const = 0;
  // isDirty: the current record holds changes not yet posted (a changed
  // record, or a new one that has been written to).
  virtual bool isDirty(std::string_view table) const = 0;
  virtual bool lockCurrent(std::string_view table) = 0;
  virtual bool unlockCurrent(std::string_view table) = 0;
  // forget: drops the records kept from the windows and lookups read so
  // far, so that the next move onto one of them reads it afresh (the form
  // calls it when it refreshes). Every write of this data model drops them
  // too.
  virtual void forget() {}

  // changed: called after anything moves or changes, so table frames refill.
  std::function<void()> changed;
};

}  // namespace host
