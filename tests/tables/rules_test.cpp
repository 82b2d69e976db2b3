// Rules between a master table and the table that refers to it, on every
// engine: a Cascade rule takes the referring records with the master record,
// a Restrict rule refuses its delete, both in one transaction and under the
// record locks of other users; the rules live in the catalog.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "host/store/schema.h"
#include "host/store/store.h"
#include "tests/support/engines.h"

using namespace host;

namespace {

// Runs each test once per storage engine. `ann` and `bob` are two stores open on the same database
// and play two users, so a lock held by one is another user's lock to the other. Three tables make
// up the data: deals, investors, and links whose key is a deal and an investor together.
class RulesTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ann && bob);
    // The names come from the engine's test database, so the tests below compare with these
    // members and not with the literal names.
    deals = db.table("DEALS.DB");
    investors = db.table("INVESTOR.DB");
    links = db.table("DEA-INV.DB");
    ASSERT_TRUE(ann->create({deals, {{"Deal Index", FieldType::Alpha, 15}, {"Dealname", FieldType::Alpha, 40}}, 1, {}}).ok());
    ASSERT_TRUE(ann->create({investors, {{"Investor Index", FieldType::Alpha, 15}, {"Investor", FieldType::Alpha, 40}}, 1, {}}).ok());
    // The masters are made before this table because a rule with an unknown master is refused. One
    // rule hangs on the first key field, the other on the second. In the refusal, {Investor} is
    // filled from the master record, {count} with the number of referring records, and {s} is "s"
    // or nothing, as in "2 deals" and "1 deal".
    Status st = ann->create({links,
                             {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}, {"Type", FieldType::Alpha, 10}},
                             2,
                             {},
                             {{deals, {"Deal Index"}, OnDelete::Cascade},
                              {investors, {"Investor Index"}, OnDelete::Restrict,
                               "The investor \"{Investor}\" is linked to {count} deal{s} and cannot be deleted"}}});
    ASSERT_TRUE(st.ok()) << st.error.text;
    for (auto [k, n] : {std::pair{"D1", "Acme"}, {"D2", "Bayside"}}) put(deals, {k, n});
    for (auto [k, n] : {std::pair{"I1", "Northwind"}, {"I2", "Oakmont"}, {"I3", "Pinecrest"}}) put(investors, {k, n});
    // D1 has three links and D2 one; I1 is linked twice, I2 and I3 once each. The counts expected
    // in the tests below rest on this.
    for (auto [d, i] : {std::pair{"D1", "I1"}, {"D1", "I2"}, {"D1", "I3"}, {"D2", "I1"}}) put(links, {d, i, "Lead"});
  }
  void TearDown() override { db.expectSound(); }

  void put(const std::string& table, Row row) {
    Status st = ann->insert(table, row);
    ASSERT_TRUE(st.ok()) << st.error.text;
  }
  // keys: the first key field of every record, in key order, as "a b c";
  // links as "D1/I1 ...".
  std::string keys(const std::string& table) {
    std::vector<Row> rows;
    // The limit of 100 is far above the few records these tests keep, so the text shows the whole
    // table. At the start the links read "D1/I1 D1/I2 D1/I3 D2/I1".
    EXPECT_TRUE(ann->scan(table, {}, {}, true, Direction::Forward, 100, rows).ok());
    std::string out;
    for (const Row& r : rows)
      out += (out.empty() ? "" : " ") + r[0].toString() + (table == links ? "/" + r[1].toString() : std::string());
    return out;
  }

  // Declared before the stores, which are opened from it; as members are destroyed in reverse
  // order, both stores close before it goes.
  testsupport::EngineDb db{GetParam()};
  std::unique_ptr<Store> ann = db.open(), bob = db.open();
  std::string deals, investors, links;
};

TEST_P(RulesTest, TheRulesAreKeptInTheCatalogForEveryUser) {
  // A store opened after the tables were made has to take the rules from the database, not from
  // what `ann` still remembers of creating them.
  auto later = db.open();
  TableDef def;
  ASSERT_TRUE(later->describe(links, def).ok());
  // ASSERT and not EXPECT, since the lines below index into the two rules, which are expected in
  // the order they were given.
  ASSERT_EQ(def.references.size(), 2u);
  EXPECT_EQ(def.references[0].master, deals);
  EXPECT_EQ(def.references[0].fields, std::vector<std::string>{"Deal Index"});
  EXPECT_EQ(def.references[0].onDelete, OnDelete::Cascade);
  EXPECT_EQ(def.references[1].master, investors);
  EXPECT_EQ(def.references[1].onDelete, OnDelete::Restrict);
  EXPECT_EQ(def.references[1].refusal, "The investor \"{Investor}\" is linked to {count} deal{s} and cannot be deleted");
}

TEST_P(RulesTest, RulesThatCannotHoldAreRefusedWithTheTable) {
  // The master `deals` has one key field, "Deal Index", of type Alpha. So two fields are one too
  // many, and "Amount", a Number, does not match its type. "Deal" is no field of the new table.
  const struct {
    const char* why;
    Reference ref;
  } refused[] = {
      {"an unknown master", {db.table("NOWHERE.DB"), {"Deal Index"}}},
      {"an unknown field", {deals, {"Deal"}}},
      {"more fields than the master's key", {deals, {"Deal Index", "Other"}}},
      {"a field of another type than the master's key", {deals, {"Amount"}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    std::string t = db.table("BAD.DB");
    Status st = ann->create({t, {{"Deal Index", FieldType::Alpha, 15}, {"Other", FieldType::Alpha, 5}, {"Amount", FieldType::Number}}, 1, {}, {c.ref}});
    EXPECT_EQ(st.error.code, err::BadValue) << st.error.text;
    // The refusal must come with no table made at all; the next case uses the same name again and
    // relies on that.
    TableDef def;
    EXPECT_EQ(ann->describe(t, def).error.code, err::TableNotFound);
  }
}

TEST_P(RulesTest, ADeletedDealTakesItsLinksWithIt) {
  Status st = ann->remove(deals, {"D1"});
  ASSERT_TRUE(st.ok()) << st.error.text;
  EXPECT_EQ(keys(deals), "D2");
  // Three links go with D1, and D2/I1 stays. The investors stay too: the Restrict rule guards the
  // delete of an investor, not of a link to one.
  EXPECT_EQ(keys(links), "D2/I1");
  EXPECT_EQ(keys(investors), "I1 I2 I3");
  // Another user sees all of it or none of it: here, all.
  std::vector<Row> rows;
  // Read through the other user's store, so the result does not depend on anything `ann` holds for
  // herself.
  ASSERT_TRUE(bob->scan(links, {}, {}, true, Direction::Forward, 100, rows).ok());
  EXPECT_EQ(rows.size(), 1u);
}

TEST_P(RulesTest, ALinkedInvestorCannotBeDeletedAndTheRefusalNamesHimAndHisDeals) {
  const struct {
    const char* investor;
    const char* says;
  } cases[] = {
      {"I1", "The investor \"Northwind\" is linked to 2 deals and cannot be deleted"},
      {"I2", "The investor \"Oakmont\" is linked to 1 deal and cannot be deleted"},
  };
  // I1 is linked from D1 and D2, which gives "2 deals"; I2 from D1 alone, which gives "1 deal".
  // The text is compared whole, so the name, the number and the plural must all be right.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.investor);
    Status st = ann->remove(investors, {c.investor});
    EXPECT_EQ(st.error.code, err::Referred);
    EXPECT_EQ(st.error.text, c.says);
  }
  EXPECT_EQ(keys(investors), "I1 I2 I3");
  EXPECT_EQ(keys(links), "D1/I1 D1/I2 D1/I3 D2/I1");
  // Once no deal is linked, the investor goes.
  ASSERT_TRUE(ann->remove(links, {"D1", "I2"}).ok());
  // D1/I2 was the only link of I2, so the rule now finds no referring record and lets the delete
  // through.
  EXPECT_TRUE(ann->remove(investors, {"I2"}).ok());
  EXPECT_EQ(keys(investors), "I1 I3");
}

TEST_P(RulesTest, ACascadeRefusesAndChangesNothingWhileAnotherUserHoldsARecordItWouldDelete) {
  // The held link is the last of D1's three in key order. A cascade that deleted as it went along,
  // without taking anything back, would have lost D1/I1 and D1/I2 by the time it met the lock.
  ASSERT_TRUE(bob->lock(links, {"D1", "I3"}).ok());
  Status st = ann->remove(deals, {"D1"});
  EXPECT_EQ(st.error.code, err::RecordLocked);
  EXPECT_NE(st.error.text.find("locked by another user"), std::string::npos) << st.error.text;
  EXPECT_EQ(keys(deals), "D1 D2");
  EXPECT_EQ(keys(links), "D1/I1 D1/I2 D1/I3 D2/I1");
  // The deal itself held: refused as well.
  ASSERT_TRUE(bob->unlock(links, {"D1", "I3"}).ok());
  ASSERT_TRUE(bob->lock(deals, {"D1"}).ok());
  EXPECT_EQ(ann->remove(deals, {"D1"}).error.code, err::RecordLocked);
  ASSERT_TRUE(bob->unlock(deals, {"D1"}).ok());
  // Its own locks stand in no one's way, and stay its own.
  ASSERT_TRUE(ann->lock(links, {"D1", "I1"}).ok());
  // The lock on D1/I1 is ann's own and bob has let go of his, so nothing is left to refuse the
  // cascade.
  EXPECT_TRUE(ann->remove(deals, {"D1"}).ok());
  EXPECT_EQ(keys(links), "D2/I1");
  bool held = false;
  ASSERT_TRUE(bob->lockedByOther(links, {"D2", "I1"}, held).ok());
  EXPECT_FALSE(held) << "no lock taken for the cascade is left behind";
}

TEST_P(RulesTest, ACascadeThatFailsHalfWayChangesNothing) {
  // The trigger below is written in SQLite's dialect and put into the database file directly,
  // which the other engine does not have.
  if (db.engine() != "sqlite") GTEST_SKIP() << "on PostgreSQL: PgStoreTest.ACascadeThatFailsHalfWayChangesNothing";
  // Another program's trigger refuses the delete of the second link, after
  // the first has gone: the transaction takes the first back.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open((db.location() + "/tables.db").c_str(), &h), SQLITE_OK);
  // RAISE(ABORT) undoes the statement that failed but leaves the transaction open with its earlier
  // changes. The records are therefore whole again only if the store itself rolls back.
  ASSERT_EQ(sqlite3_exec(h,
                         ("CREATE TRIGGER refuse BEFORE DELETE ON \"" + links +
                          "\" WHEN OLD.\"Investor Index\" = 'I2' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                             .c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  Status st = ann->remove(deals, {"D1"});
  EXPECT_EQ(st.error.code, err::StorageFailure);
  // The trigger's own message reaches the caller inside the store's error text.
  EXPECT_NE(st.error.text.find("refused"), std::string::npos) << st.error.text;
  EXPECT_EQ(keys(deals), "D1 D2");
  EXPECT_EQ(keys(links), "D1/I1 D1/I2 D1/I3 D2/I1");
  bool held = false;
  // Bob has to ask: a lock that ann's failed delete left behind is another user's lock to him, but
  // not to her.
  ASSERT_TRUE(bob->lockedByOther(links, {"D1", "I1"}, held).ok());
  EXPECT_FALSE(held) << "no lock taken for the cascade is left behind";
}

TEST_P(RulesTest, TheKeyOfAReferredRecordDoesNotChangeAndAReferredTableIsNotEmptied) {
  // D1 has three links, hence "3 records". Cascade covers the delete of a deal and does not carry
  // a new key over to the links, so the change is refused.
  Status st = ann->update(deals, {"D1"}, {"D9", "Acme"});
  EXPECT_EQ(st.error.code, err::Referred);
  EXPECT_EQ(st.error.text, "The key of the record of \"" + deals + "\" cannot change: 3 records of \"" + links +
                               "\" refer to it");
  // The key given is the same as before, so the links still point to this record and the rule has
  // no objection.
  EXPECT_TRUE(ann->update(deals, {"D1"}, {"D1", "Acme Holdings"}).ok()) << "the rest of it may";
  st = ann->empty(investors);
  EXPECT_EQ(st.error.code, err::Referred);
  EXPECT_EQ(keys(investors), "I1 I2 I3");
  EXPECT_EQ(keys(deals), "D1 D2");
  // A deal nothing refers to changes its key.
  ASSERT_TRUE(ann->remove(links, {"D2", "I1"}).ok());
  // D2's one link has just been removed, so no record refers to the old key any more.
  EXPECT_TRUE(ann->update(deals, {"D2"}, {"D3", "Bayside"}).ok());
  EXPECT_EQ(keys(deals), "D1 D3");
}

TEST_P(RulesTest, ADatabaseOpensWhileAnotherUserMakesTablesWithRules) {
  // Every opening reads the catalog and checks it; a table made (with its
  // rule) while it is read is either wholly there or not at all.
  std::atomic<bool> done{false};
  // While this thread runs it is the one user of `ann`; the loop below works on stores of its own.
  // Each round makes the master first, as the rule of the second table needs it to exist.
  std::thread maker([&] {
    for (int i = 0; i < 40; ++i) {
      const std::string master = db.table("M" + std::to_string(i) + ".DB");
      ann->create({master, {{"Id", FieldType::Alpha, 15}}, 1, {}});
      ann->create({db.table("R" + std::to_string(i) + ".DB"),
                   {{"Id", FieldType::Alpha, 15}, {"Other", FieldType::Alpha, 15}},
                   2,
                   {},
                   {{master, {"Id"}, OnDelete::Cascade}}});
    }
    done = true;
  });
  int opened = 0, refused = 0;
  std::string why;
  while (!done) {
    Error e;
    // The opened store is a temporary and closes again as soon as the condition is evaluated, so
    // openings do not pile up. Of the refusals, the first one's text is kept for the message.
    if (openStore(db.location(), e)) ++opened;
    else if (++refused == 1) why = e.text;
  }
  // Joined before the results are judged: destroying a thread that is still joinable would end the
  // whole test program.
  maker.join();
  EXPECT_EQ(refused, 0) << why;
  // Guards against passing for nothing: had the maker finished before the first opening, no
  // refusal could have been seen either.
  EXPECT_GT(opened, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, RulesTest, ::testing::ValuesIn(testsupport::engineNames()), testsupport::engineTestName);

}  // namespace
