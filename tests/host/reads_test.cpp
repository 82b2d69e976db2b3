// What bound table frames read from the store: a move among the rows of an
// unchanged range reads no window, and a move onto a row its frame has shown
// reads nothing; a master move reads the detail's window
// once; a lookup record is read once per refill; a refresh shows what
// another user posted, and reads nothing when nobody committed anything; a
// write by this user shows at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/data/datamodel.h"
#include "host/ui/forminstance.h"
#include "host/store/store.h"
#include "host/data/table.h"
#include "tests/host/twoframes.h"
#include "tests/support/host_fixture.h"

namespace hosttest {
namespace {

using host::Value;
using Log = std::vector<std::string>;

// Reads: every store opened at "counted:<location>" passes each call to the
// real engine and notes each read in `log`: "scan(DEA-INV.DB, 7)" (the table
// and the number of rows asked for), "scan(DEA-INV.DB, 7) with
// (INVESTOR.DB)" (a scan with a table read along, one statement),
// "get(DEALS.DB)", "locate(DEALS.DB)". `failScans(table, n)` makes the next
// n scans of that table (also as a table read along) fail.
class Reads {
 public:
  Reads() {
    host::registerStoreScheme("counted", [this](const std::string& rest, host::Error& e) -> std::unique_ptr<host::Store> {
      auto real = host::openStore(rest, e);
      if (!real) return nullptr;
      return std::make_unique<Counted>(std::move(real), *this);
    });
  }
  ~Reads() { host::registerStoreScheme("counted", {}); }
  Reads(const Reads&) = delete;
  Reads& operator=(const Reads&) = delete;

  // of: the reads of `table` noted since the last clear.
  Log of(const std::string& table) const {
    Log out;
    for (const std::string& r : log)
      if (r.find("(" + table) != std::string::npos) out.push_back(r);
    return out;
  }
  // windows: the scans of `table` that asked for a frame's `rows` rows.
  int windows(const std::string& table, int rows) const {
    const std::string scan = "scan(" + table + ", " + std::to_string(rows) + ")";
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& r) { return r.rfind(scan, 0) == 0; }));
  }
  void failScans(const std::string& table, int times = 1) {
    failing_ = table;
    failures_ = times;
  }

  Log log;

 private:
  class Counted final : public host::Store {
   public:
    Counted(std::unique_ptr<host::Store> real, Reads& reads) : real_(std::move(real)), reads_(reads) {}
    host::Status describe(const std::string& t, host::TableDef& out) override { return real_->describe(t, out); }
    host::Status create(const host::TableDef& def) override { return real_->create(def); }
    host::Status scan(const std::string& t, const host::Match& m, const host::Key& from, bool inclusive,
                      host::Direction dir, int limit, std::vector<host::Row>& out) override {
      reads_.log.push_back("scan(" + t + ", " + std::to_string(limit) + ")");
      if (reads_.fails(t)) {
        out.clear();
        return host::Status::Fail(host::err::StorageFailure, "the disk went away");
      }
      return real_->scan(t, m, from, inclusive, dir, limit, out);
    }
    host::Status scanWith(const std::string& t, const host::Match& m, const host::Key& from, bool inclusive,
                          host::Direction dir, int limit, const std::vector<host::Along>& along,
                          std::vector<host::Row>& out, std::vector<std::vector<host::Row>>& alongRows) override {
      std::string entry = "scan(" + t + ", " + std::to_string(limit) + ") with";
      bool fail = reads_.fails(t);
      for (const host::Along& a : along) {
        entry += " (" + a.table + ")";
        fail = fail || reads_.fails(a.table);
      }
      reads_.log.push_back(entry);
      if (fail) {
        out.clear();
        alongRows.clear();
        return host::Status::Fail(host::err::StorageFailure, "the disk went away");
      }
      return real_->scanWith(t, m, from, inclusive, dir, limit, along, out, alongRows);
    }
    host::Status locate(const std::string& t, const host::Match& m, const std::string& f, const Value& v,
                        host::Row& out, bool& found) override {
      reads_.log.push_back("locate(" + t + ")");
      return real_->locate(t, m, f, v, out, found);
    }
    host::Status get(const std::string& t, const host::Key& k, host::Row& out, bool& found) override {
      reads_.log.push_back("get(" + t + ")");
      return real_->get(t, k, out, found);
    }
    host::Status tables(std::vector<std::string>& out) override { return real_->tables(out); }
    host::Status isEmpty(const std::string& t, bool& empty) override { return real_->isEmpty(t, empty); }
    host::Status insert(const std::string& t, const host::Row& r) override { return real_->insert(t, r); }
    host::Status update(const std::string& t, const host::Key& k, const host::Row& r) override {
      return real_->update(t, k, r);
    }
    host::Status remove(const std::string& t, const host::Key& k) override { return real_->remove(t, k); }
    host::Status empty(const std::string& t) override { return real_->empty(t); }
    host::Status lock(const std::string& t, const host::Key& k) override { return real_->lock(t, k); }
    host::Status unlock(const std::string& t, const host::Key& k) override { return real_->unlock(t, k); }
    host::Status lockedByOther(const std::string& t, const host::Key& k, bool& locked) override {
      return real_->lockedByOther(t, k, locked);
    }
    uint64_t changeStamp() override { return real_->changeStamp(); }
    void holdReads(bool on) override { real_->holdReads(on); }

   private:
    std::unique_ptr<host::Store> real_;
    Reads& reads_;
  };

  // fails: whether this read of `table` is one of those to fail.
  bool fails(const std::string& table) {
    if (failures_ <= 0 || !host::sameName(failing_, table)) return false;
    if (--failures_ == 0) failing_.clear();
    return true;
  }
  std::string failing_;
  int failures_ = 0;
};

host::FieldDef alpha(const char* name, int size) { return {name, host::FieldType::Alpha, size}; }

// The counter is made first and goes last, after every store it opened.
struct WithReads {
  Reads reads;
};

// The two-frame form on six deals (D1 with three investors, D2 with none, D3
// with nine: more than the seven rows) over a counted store.
class FrameReads : protected WithReads, public HostFixture {
 protected:
  FrameReads() {
    host.setDatabase("counted:" + dir.path());
    host::Store& st = session.store();
    ok(st.create({DealsDb, {alpha("Deal Index", 15), alpha("Dealname", 40)}, 1, {}}));
    ok(st.create({LinksDb, {alpha("Deal Index", 15), alpha("Investor Index", 15)}, 2, {}}));
    ok(st.create({InvestorsDb, {alpha("Investor Index", 15), alpha("Investor", 40)}, 1, {}}));
    for (int d = 1; d <= 6; ++d) ok(st.insert(DealsDb, {Value("D" + std::to_string(d)), Value("Deal " + std::to_string(d))}));
    for (int i = 1; i <= 9; ++i) ok(st.insert(InvestorsDb, {Value("I" + std::to_string(i)), Value("Investor " + std::to_string(i))}));
    for (int i = 1; i <= 3; ++i) link("D1", i);
    for (int i = 1; i <= 9; ++i) link("D3", i);
    registerForm(TwoFrames, [](host::Session&) { return twoFrames(true); });
    form = openForm(TwoFrames);
  }
  ~FrameReads() override { form.close(); }

  void ok(const host::Status& s) { ASSERT_TRUE(s.ok()) << s.error.text; }
  void link(const char* deal, int inv) { ok(session.store().insert(LinksDb, {Value(deal), Value("I" + std::to_string(inv))})); }
  // refresh: what the front end does when a key arrives or a second passes.
  bool refresh() { return session.refreshRecords(); }
  // refill: the form's frames read their rows again.
  void refill() { session.activeForm()->refill(); }
  void clearReads() { reads.log.clear(); }
  // column: the values that `field` shows in every row, "-" for a blank row.
  Log column(const std::string& frame, const std::string& field) {
    Log out;
    host::UIObject f = ui(frame), rec, fld;
    for (std::string n = f.first(); !n.empty(); n = rec.next()) {
      rec.attach(f, n);
      fld.attach(rec, field);
      out.push_back(rec.blankRecord() ? "-" : fld.get("value").toString());
    }
    return out;
  }
  std::string current(const std::string& frame, const std::string& field) {
    return ui(frame).child(field).get("value").toString();
  }

  host::Form form;
};

TEST_F(FrameReads, AMoveAmongTheRowsReadsNoWindowAndScrollingReadsOne) {
  press("VK_DOWN");
  press("VK_DOWN");  // D3: nine investors in seven rows
  click("#RECORD8.Investor_Index");
  clearReads();
  for (int i = 0; i < 6; ++i) press("VK_DOWN");
  EXPECT_EQ(current("LIST_TABLE", "Investor_Index"), "I7");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX19.LIST_TABLE.#RECORD8-7.Investor_Index");
  EXPECT_EQ(reads.windows(LinksDb, 7), 0);
  EXPECT_LE(reads.of(LinksDb).size(), 6u);  // at most the record reached, once a move
  EXPECT_EQ(reads.of(DealsDb), Log{});
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "I4", "I5", "I6", "I7"}));

  clearReads();
  press("VK_DOWN");  // past the last row: the frame scrolls
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I2", "I3", "I4", "I5", "I6", "I7", "I8"}));
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 8");
  EXPECT_EQ(reads.windows(LinksDb, 7), 1);
  EXPECT_EQ(reads.of(DealsDb), Log{});
}

TEST_F(FrameReads, AMasterMoveReadsTheDetailsWindowOnceAndNotItsOwn) {
  clearReads();
  press("VK_DOWN");
  press("VK_DOWN");
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal 3");
  EXPECT_EQ(reads.windows(DealsDb, 4), 0);
  EXPECT_EQ(reads.windows(LinksDb, 7), 2);  // one for each master record
  EXPECT_EQ(column("DEALS", "Dealname"), (Log{"Deal 1", "Deal 2", "Deal 3", "Deal 4"}));
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "I4", "I5", "I6", "I7"}));
}

TEST_F(FrameReads, AMasterMoveReadsTheDetailsRowsWithItsFirstRecordInOneStatement) {
  clearReads();
  press("VK_DOWN");  // D2: no investors
  press("VK_DOWN");  // D3
  const std::string rows = "scan(DEA-INV.DB, 7) with (INVESTOR.DB)";
  EXPECT_EQ(reads.of(LinksDb), (Log{rows, rows})) << "one statement a move";
  EXPECT_EQ(column("LIST_TABLE", "Investor"),
            (Log{"Investor 1", "Investor 2", "Investor 3", "Investor 4", "Investor 5", "Investor 6", "Investor 7"}));
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 1");
}

TEST_F(FrameReads, AMoveOntoARowItsFrameHasShownReadsNothing) {
  refill();
  EXPECT_EQ(column("LIST_TABLE", "Investor"), (Log{"Investor 1", "Investor 2", "Investor 3", "-", "-", "-", "-"}));
  click("#RECORD8.Investor_Index");
  clearReads();
  press("VK_DOWN");
  press("VK_DOWN");
  EXPECT_EQ(current("LIST_TABLE", "Investor_Index"), "I3");
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 3");
  EXPECT_EQ(reads.log, Log{});
  press("VK_UP");
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 2");
  EXPECT_EQ(reads.log, Log{});
}

// The data model of the two-frame form on its own (no frame refills after
// its moves), over the same counted store.
class ModelReads : public FrameReads {
 protected:
  ModelReads() {
    host::Error e;
    dm = host::DataModel::open(session, twoFrames(true).dataModel, e);
    EXPECT_TRUE(dm) << e.text;
  }
  std::string name(const std::string& table, const std::string& field) {
    Value v;
    dm->dmGet(table, field, v);
    return v.toString();
  }
  std::unique_ptr<host::DataModel> dm;
};

TEST_F(ModelReads, AMoveOntoARecordAWindowReadReadsNothingUntilAWriteOrForget) {
  dm->window(DealsDb, {}, host::Direction::Forward, 4);
  auto bob = newUser();
  ok(bob->session.store().update(DealsDb, {Value("D2")}, {Value("D2"), Value("Deal Two")}));

  clearReads();
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D2")}));
  EXPECT_EQ(reads.of(DealsDb), Log{});
  EXPECT_EQ(name(DealsDb, "Dealname"), "Deal 2") << "as the window showed it";

  dm->forget();  // a refresh: what was read is read again
  clearReads();
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D3")}));
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D2")}));
  EXPECT_EQ(reads.of(DealsDb), (Log{"scan(DEALS.DB, 1)", "scan(DEALS.DB, 1)"}));
  EXPECT_EQ(name(DealsDb, "Dealname"), "Deal Two");

  // A write of this data model drops what its windows read.
  dm->window(DealsDb, {}, host::Direction::Forward, 4);
  ok(bob->session.store().update(DealsDb, {Value("D4")}, {Value("D4"), Value("Deal Four")}));
  ASSERT_TRUE(dm->dmPut(DealsDb, "Dealname", Value("Deal Two!")));
  ASSERT_TRUE(dm->post(DealsDb));
  clearReads();
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D4")}));
  EXPECT_EQ(reads.of(DealsDb), Log{"scan(DEALS.DB, 1)"});
  EXPECT_EQ(name(DealsDb, "Dealname"), "Deal Four");
}

TEST_F(ModelReads, AWriteThroughACursorOfTheSameUserDropsWhatWasRead) {
  dm->window(DealsDb, {}, host::Direction::Forward, 4);
  host::TCursor tc;
  ASSERT_TRUE(tc.open(session, DealsDb));
  ASSERT_TRUE(tc.qlocate(Value("D2")));
  ASSERT_TRUE(tc.edit());
  ASSERT_TRUE(tc.set("Dealname", Value("Deal Two")));
  ASSERT_TRUE(tc.postRecord());
  ASSERT_TRUE(tc.endEdit());

  clearReads();
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D2")}));
  EXPECT_EQ(reads.of(DealsDb), Log{"scan(DEALS.DB, 1)"});
  EXPECT_EQ(name(DealsDb, "Dealname"), "Deal Two") << "what the cursor wrote, not what the window read";
}

TEST_F(ModelReads, ALookupFollowsOntoTheRecordALookupReadWithoutReadingIt) {
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D3")}));
  auto rows = dm->window(LinksDb, {}, host::Direction::Forward, 7);
  ASSERT_EQ(rows.size(), 7u);
  for (const host::RecordData& r : rows) dm->lookupOf(InvestorsDb, r);
  clearReads();
  for (int i = 1; i <= 7; ++i) {
    ASSERT_TRUE(dm->setCurrent(LinksDb, {Value("D3"), Value("I" + std::to_string(i))}));
    EXPECT_EQ(name(InvestorsDb, "Investor"), "Investor " + std::to_string(i));
  }
  EXPECT_EQ(reads.log, Log{});
  // Past the rows read: the record and its investor are read.
  ASSERT_TRUE(dm->setCurrent(LinksDb, {Value("D3"), Value("I8")}));
  EXPECT_EQ(name(InvestorsDb, "Investor"), "Investor 8");
  EXPECT_EQ(reads.log, (Log{"scan(DEA-INV.DB, 1)", "scan(INVESTOR.DB, 1)"}));
}

TEST_F(ModelReads, AMasterMoveReadsTheDetailsFirstRecordWithTheLookupThatFollowsIt) {
  clearReads();
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D3")}));
  EXPECT_EQ(name(InvestorsDb, "Investor"), "Investor 1");
  EXPECT_EQ(reads.of(InvestorsDb), Log{"scan(DEA-INV.DB, 1) with (INVESTOR.DB)"}) << "no read of its own";
}

TEST_F(ModelReads, TheFirstWindowIsReadWithTheFirstRecordOnceAndAfreshAfterAForget) {
  std::vector<std::vector<host::RecordData>> looked;
  auto window = [&] {
    auto rows = dm->windowWith(LinksDb, {}, host::Direction::Forward, 7, {InvestorsDb}, looked);
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i)
      out += (out.empty() ? "" : " ") + rows[i].row.at(1).toString() + "=" + looked.at(i).at(0).row.at(1).toString();
    return out;
  };
  window();  // a frame's first window: 7 rows with their investors
  const Log ahead{"scan(DEA-INV.DB, 7) with (INVESTOR.DB)"};
  const std::string d1 = "I1=Investor 1 I2=Investor 2 I3=Investor 3";
  struct Case {
    const char* what;
    std::function<void()> between;  // after the master move, before the window
    Log reads;                      // of DEA-INV.DB, the move's and the window's
  };
  const Case cases[] = {
      {"the window takes the rows read with the first record", [] {}, ahead},
      {"a second window reads again", [&] { window(); }, {ahead[0], ahead[0]}},
      {"after a forget it reads afresh", [&] { dm->forget(); }, {ahead[0], ahead[0]}},
      {"a window from another record drops them",
       [&] { dm->windowWith(LinksDb, {Value("D1"), Value("I2")}, host::Direction::Forward, 7, {InvestorsDb}, looked); },
       {ahead[0], ahead[0], ahead[0]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D3")}));
    clearReads();
    ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D1")}));
    c.between();
    EXPECT_EQ(window(), d1);
    EXPECT_EQ(reads.of(LinksDb), c.reads);
  }
}

TEST_F(ModelReads, TheFirstWindowReadAheadShowsWhatThisUserWroteSince) {
  std::vector<std::vector<host::RecordData>> looked;
  dm->windowWith(LinksDb, {}, host::Direction::Forward, 7, {InvestorsDb}, looked);
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D3")}));
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D1")}));
  ASSERT_TRUE(dm->dmPut(InvestorsDb, "Investor", Value("Renamed")));
  ASSERT_TRUE(dm->post(InvestorsDb));
  auto rows = dm->windowWith(LinksDb, {}, host::Direction::Forward, 7, {InvestorsDb}, looked);
  ASSERT_FALSE(looked.empty());
  EXPECT_EQ(looked[0].at(0).row.at(1).toString(), "Renamed");
}

TEST_F(ModelReads, RecordsReadAgainAndAgainStayKnown) {
  dm->window(DealsDb, {}, host::Direction::Forward, 4);
  std::vector<std::vector<host::RecordData>> looked;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(dm->setCurrent(DealsDb, {Value(i % 2 ? "D1" : "D3")}));
    dm->windowWith(LinksDb, {}, host::Direction::Forward, 7, {InvestorsDb}, looked);
  }
  clearReads();
  ASSERT_TRUE(dm->setCurrent(DealsDb, {Value("D2")}));
  EXPECT_EQ(reads.of(DealsDb), Log{}) << "as the first window read it";
  EXPECT_EQ(name(DealsDb, "Dealname"), "Deal 2");
}

TEST_F(FrameReads, TheLookupRecordsOfTheRowsAreReadWithThemOncePerRefill) {
  press("VK_DOWN");
  press("VK_DOWN");
  clearReads();
  refill();
  const Log window{"scan(DEA-INV.DB, 7) with (INVESTOR.DB)"};
  EXPECT_EQ(reads.of(InvestorsDb), window) << "one statement: the rows with their investors";
  clearReads();
  const Log investors{"Investor 1", "Investor 2", "Investor 3", "Investor 4", "Investor 5", "Investor 6", "Investor 7"};
  EXPECT_EQ(column("LIST_TABLE", "Investor"), investors);
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "I4", "I5", "I6", "I7"}));
  EXPECT_EQ(reads.log, Log{}) << "nothing read again";
  refill();
  EXPECT_EQ(reads.of(InvestorsDb), window) << "a refill reads them afresh";
}

TEST_F(FrameReads, ALookupReadThatFailedIsReadAgainNextTime) {
  // The rows' joint read fails, then the first investor's own read.
  reads.failScans(InvestorsDb, 2);
  refill();
  EXPECT_EQ(session.errorCode(), host::err::StorageFailure);
  clearReads();
  EXPECT_EQ(column("LIST_TABLE", "Investor"), (Log{"Investor 1", "Investor 2", "Investor 3", "-", "-", "-", "-"}));
  EXPECT_EQ(reads.of(InvestorsDb), Log{"scan(INVESTOR.DB, 1)"}) << "only the one that failed";
}

TEST_F(FrameReads, AMasterMoveThatFailsHalfWayLeavesTheFramesShowingTheData) {
  for (bool inTry : {false, true}) {
    SCOPED_TRACE(inTry ? "inside a try" : "outside a try");
    form.close();
    form = openForm(TwoFrames);
    reads.failScans(LinksDb);  // the master moves, its detail cannot follow
    auto move = [&] { ui("#RECORD5-2.Dealname").moveTo(); };
    if (inTry) EXPECT_FALSE(session.tryBlock(move));
    else move();
    EXPECT_EQ(session.errorCode(), host::err::StorageFailure);
    EXPECT_EQ(column("DEALS", "Dealname"), (Log{"Deal 1", "Deal 2", "Deal 3", "Deal 4"}));
    EXPECT_EQ(current("DEALS", "Dealname"), "Deal 2");
    EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"-", "-", "-", "-", "-", "-", "-"}));
  }
}

TEST_F(FrameReads, ARefreshShowsWhatAnotherUserPosted) {
  click("#RECORD8-2.Investor");
  press("VK_DOWN");  // moves among the rows read nothing of what changes next
  auto bob = newUser();
  host::Store& his = bob->session.store();
  ok(his.update(InvestorsDb, {Value("I2")}, {Value("I2"), Value("Renamed Fund")}));
  ok(his.update(DealsDb, {Value("D1")}, {Value("D1"), Value("Deal One")}));
  ok(his.insert(LinksDb, {Value("D1"), Value("I9")}));
  EXPECT_TRUE(refresh());
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I1", "I2", "I3", "I9", "-", "-", "-"}));
  EXPECT_EQ(column("LIST_TABLE", "Investor"), (Log{"Investor 1", "Renamed Fund", "Investor 3", "Investor 9", "-", "-", "-"}));
  EXPECT_EQ(current("DEALS", "Dealname"), "Deal One");
  EXPECT_EQ(current("LIST_TABLE", "Investor_Index"), "I3");
  press("VK_DOWN");
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 9");
}

TEST_F(FrameReads, ARefreshWithNothingCommittedReadsNothingAndKeepsWhatWasRead) {
  click("#RECORD8.Investor_Index");
  EXPECT_EQ(column("LIST_TABLE", "Investor"), (Log{"Investor 1", "Investor 2", "Investor 3", "-", "-", "-", "-"}));
  clearReads();
  auto bob = newUser();
  ok(bob->session.store().lock(LinksDb, {Value("D1"), Value("I3")}));  // a lock is no change
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(refresh());
  press("VK_DOWN");  // onto a record the frame read: still kept
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 2");
  EXPECT_EQ(reads.log, Log{});

  ok(bob->session.store().update(InvestorsDb, {Value("I3")}, {Value("I3"), Value("Renamed Fund")}));
  EXPECT_TRUE(refresh());
  EXPECT_EQ(column("LIST_TABLE", "Investor"), (Log{"Investor 1", "Investor 2", "Renamed Fund", "-", "-", "-", "-"}));
  clearReads();
  EXPECT_FALSE(refresh()) << "read once for each change";
  EXPECT_EQ(reads.log, Log{});
}

TEST_F(FrameReads, AFormWithChangesNotYetPostedReadsAfterItsPost) {
  form.edit();
  click("#RECORD5.Dealname");
  type("!");  // Deal 1! not yet posted
  auto bob = newUser();
  ok(bob->session.store().update(DealsDb, {Value("D2")}, {Value("D2"), Value("Deal Two")}));
  EXPECT_FALSE(refresh());
  EXPECT_EQ(column("DEALS", "Dealname"), (Log{"Deal 1!", "Deal 2", "Deal 3", "Deal 4"}));
  ASSERT_TRUE(form.endEdit());
  refresh();
  EXPECT_EQ(column("DEALS", "Dealname"), (Log{"Deal 1!", "Deal Two", "Deal 3", "Deal 4"}));
}

TEST_F(FrameReads, ARecordPostedByAMoveAmongTheRowsShowsWhereItNowStands) {
  form.edit();
  click("#RECORD8.Investor_Index");
  for (int i = 0; i < 2; ++i) press("VK_BACK");
  type("I8");  // the first link now names the eighth investor: it sorts last
  EXPECT_EQ(current("LIST_TABLE", "Investor"), "Investor 8");
  press("VK_DOWN");
  EXPECT_EQ(column("LIST_TABLE", "Investor_Index"), (Log{"I2", "I3", "I8", "-", "-", "-", "-"}));
  EXPECT_EQ(column("LIST_TABLE", "Investor"), (Log{"Investor 2", "Investor 3", "Investor 8", "-", "-", "-", "-"}));
}

}  // namespace
}  // namespace hosttest
