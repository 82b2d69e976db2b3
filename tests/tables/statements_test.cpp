// The statements an engine keeps for its scans, on every engine: a scan of a
// shape read before runs the statement kept for it, and that never reads
// as it was: another program's rebuild of a table between two reads of one
// shape reads the rebuilt table; a table dropped fails the read, and made
// again reads its new rows; the newest data of another user is read
// between events; and more shapes than are kept all read right.
#include <gtest/gtest.h>

#include "host/store/store.h"
#include "tests/support/engines.h"

using namespace host;

namespace {

class ScanStatementTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    Error e;
    ann = openStore(db.location(), e);
    ASSERT_TRUE(ann) << e.text;
    bob = openStore(db.location(), e);
    ASSERT_TRUE(bob) << e.text;
    ASSERT_TRUE(ann->create({"INVESTOR.DB", {{"Investor Index", FieldType::Alpha, 15}, {"Investor", FieldType::Alpha, 40}}, 1, {}}).ok());
    ASSERT_TRUE(ann->create({"DEA-INV.DB", {{"Deal Index", FieldType::Alpha, 15}, {"Investor Index", FieldType::Alpha, 15}}, 2, {}}).ok());
    for (auto [k, n] : {std::pair{"I1", "Alder"}, {"I2", "Birch"}}) ASSERT_TRUE(ann->insert("INVESTOR.DB", {k, n}).ok());
    for (const char* i : {"I1", "I2"}) ASSERT_TRUE(ann->insert("DEA-INV.DB", {"D1", i}).ok());
  }
  bool sqlite() const { return GetParam() == "sqlite"; }

  // The two shapes read again and again: a scan within a deal from a key,
  // and the same rows with their investors read along. "" when the read
  // failed (its error in `failure`).
  std::string investors(Store& who) {
    std::vector<Row> rows;
    Status st = who.scan("INVESTOR.DB", {}, {"I1"}, true, Direction::Forward, 10, rows);
    failure = st.error.text;
    std::string out;
    for (const Row& r : rows) out += (out.empty() ? "" : " ") + r.at(0).toString() + "=" + r.at(1).toString();
    return out;
  }
  std::string links(Store& who) {
    std::vector<Row> rows;
    std::vector<std::vector<Row>> along;
    Status st = who.scanWith("DEA-INV.DB", {{"Deal Index"}, {"D1"}}, {}, true, Direction::Forward, 10,
                             {{"INVESTOR.DB", {"Investor Index"}}}, rows, along);
    failure = st.error.text;
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i)
      out += (out.empty() ? "" : " ") + rows[i].at(1).toString() + "=" +
             (along.at(i).at(0).empty() ? "-" : along[i][0].at(1).toString());
    return out;
  }
  // rebuild: another program makes INVESTOR.DB again with its columns in
  // the other order and the names given, as a restructure does.
  std::string rebuild(const std::string& alder, const std::string& birch) {
    std::string text = sqlite() ? "TEXT" : "text COLLATE \"C\"";
    return db.exec("CREATE TABLE rebuilt (\"Investor\" " + text + ", \"Investor Index\" " + text +
                   " NOT NULL, PRIMARY KEY (\"Investor Index\"))" + (sqlite() ? " WITHOUT ROWID" : "") +
                   "; INSERT INTO rebuilt VALUES ('" + alder + "', 'I1'), ('" + birch +
                   "', 'I2'); DROP TABLE IF EXISTS \"INVESTOR.DB\"; ALTER TABLE rebuilt RENAME TO \"INVESTOR.DB\"");
  }

  testsupport::ScratchDatabase db{GetParam()};
  std::unique_ptr<Store> ann, bob;
  std::string failure;
};

TEST_P(ScanStatementTest, ARestructureBetweenTwoReadsOfOneShapeReadsTheNewStructure) {
  EXPECT_EQ(investors(*ann), "I1=Alder I2=Birch");
  EXPECT_EQ(links(*ann), "I1=Alder I2=Birch");
  ASSERT_EQ(rebuild("Aspen", "Beech"), "");
  EXPECT_EQ(investors(*ann), "I1=Aspen I2=Beech") << failure;
  EXPECT_EQ(links(*ann), "I1=Aspen I2=Beech") << failure;
}

TEST_P(ScanStatementTest, ATableDroppedFailsTheReadOfItsShapeAndMadeAgainReadsItsNewRows) {
  EXPECT_EQ(investors(*ann), "I1=Alder I2=Birch");
  EXPECT_EQ(links(*ann), "I1=Alder I2=Birch");
  ASSERT_EQ(db.exec("DROP TABLE \"INVESTOR.DB\""), "");
  EXPECT_EQ(investors(*ann), "");
  EXPECT_NE(failure, "") << "a read of a table that is gone fails";
  EXPECT_EQ(links(*ann), "");
  EXPECT_NE(failure, "");
  ASSERT_EQ(rebuild("Cedar", "Dogwood"), "");
  EXPECT_EQ(investors(*ann), "I1=Cedar I2=Dogwood") << failure;
  EXPECT_EQ(links(*ann), "I1=Cedar I2=Dogwood") << failure;
}

TEST_P(ScanStatementTest, AnotherUsersPostIsReadByTheNextReadOfTheSameShape) {
  for (bool event : {false, true}) {
    SCOPED_TRACE(event ? "in events" : "outside events");
    const std::string name = event ? "Elm" : "Fir";
    if (event) ann->holdReads(true);
    EXPECT_NE(investors(*ann), "I1=" + name + " I2=Birch");
    EXPECT_NE(links(*ann), "I1=" + name + " I2=Birch");
    if (event) ann->holdReads(false);
    ASSERT_TRUE(bob->update("INVESTOR.DB", {"I1"}, {"I1", name}).ok());
    if (event) ann->holdReads(true);
    EXPECT_EQ(investors(*ann), "I1=" + name + " I2=Birch");
    EXPECT_EQ(links(*ann), "I1=" + name + " I2=Birch");
    if (event) ann->holdReads(false);
  }
}

TEST_P(ScanStatementTest, MoreShapesThanAreKeptAllReadRight) {
  // Each table with each direction, start and match is a shape of its own:
  // 40 tables make 320, read twice over in turn.
  constexpr int kTables = 40;
  for (int n = 0; n < kTables; ++n) {
    const std::string t = "T" + std::to_string(n);
    ASSERT_TRUE(ann->create({t, {{"A", FieldType::Alpha, 5}, {"B", FieldType::Alpha, 5}}, 2, {}}).ok());
    for (const char* b : {"x", "y", "z"}) ASSERT_TRUE(ann->insert(t, {"k", std::string(b) + std::to_string(n)}).ok());
  }
  for (int round = 0; round < 2; ++round)
    for (int n = 0; n < kTables; ++n) {
      const std::string t = "T" + std::to_string(n), s = std::to_string(n);
      struct Case {
        Match match;
        Key from;
        bool inclusive;
        Direction dir;
        std::string rows;
      };
      const Case cases[] = {
          {{}, {}, true, Direction::Forward, "x" + s + " y" + s + " z" + s},
          {{}, {}, true, Direction::Backward, "z" + s + " y" + s + " x" + s},
          {{}, {"k", "y" + s}, true, Direction::Forward, "y" + s + " z" + s},
          {{}, {"k", "y" + s}, false, Direction::Backward, "x" + s},
          {{{"A"}, {"k"}}, {}, true, Direction::Forward, "x" + s + " y" + s + " z" + s},
          {{{"A"}, {"k"}}, {"k", "y" + s}, false, Direction::Forward, "z" + s},
          {{{"B"}, {"y" + s}}, {}, true, Direction::Forward, "y" + s},
          {{{"A", "B"}, {"k", "z" + s}}, {}, true, Direction::Backward, "z" + s},
      };
      for (const Case& c : cases) {
        std::vector<Row> rows;
        Status st = ann->scan(t, c.match, c.from, c.inclusive, c.dir, 10, rows);
        ASSERT_TRUE(st.ok()) << st.error.text;
        std::string got;
        for (const Row& r : rows) got += (got.empty() ? "" : " ") + r.at(1).toString();
        EXPECT_EQ(got, c.rows) << t << " round " << round;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ScanStatementTest, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

}  // namespace
