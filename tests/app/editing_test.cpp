// Editing a field in place, through script mode on the tab-stop form: the
// cursor keys inside the value, F2, UTF-8 text counted in characters, the
// field's length, Esc, and the double click. What is posted is read back
// from the database file.
#include <gtest/gtest.h>

#include "app/forms/sampledb.h"
#include "host/store/store.h"
#include "tests/app/fixture.h"

namespace apptest {
namespace {

using nlohmann::json;

// The field entry whose full name ends with ".NAME" in `row`.
const json& field(const json& dump, const std::string& name, int row) {
  const std::string tail = "." + name;
  for (const auto& f : dump.at("fields")) {
    std::string full = f.at("name");
    if (f.at("row") == row && full.size() > tail.size() &&
        full.compare(full.size() - tail.size(), tail.size(), tail) == 0)
      return f;
  }
  throw std::runtime_error("no field " + name);
}

std::string repeat(const std::string& line, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += line;
  return out;
}

class EditingAField : public FrontFixture {
 protected:
  void SetUp() override { openTabswitch(); }
  const appforms::SampleDeal& deal(int row) { return appforms::sampleDeals().at(static_cast<size_t>(row - 1)); }

  // storedName: the deal's name as the database file holds it.
  std::string storedName(int row) {
    host::Error e;
    auto store = host::openStore(dir.path(), e);
    EXPECT_TRUE(store) << e.text;
    host::Row r;
    bool found = false;
    EXPECT_TRUE(store->get(appforms::DealsTable, {host::Value(deal(row).key)}, r, found).ok());
    return found ? r.at(5).toString() : "(none)";
  }
  // clear: the keys that empty the name of the deal in `row`.
  std::string clear(int row) { return repeat("key Backspace\n", deal(row).name.size()); }
};

TEST_F(EditingAField, KeysMoveAndEditInsideTheValue) {
  struct Case {
    const char* keys;
    std::string value;
    int cursor;
  };
  // Row 1 is "Acme Holdings Recapitalisation"; each case edits another row.
  const std::string n2 = deal(2).name, n3 = deal(3).name, n4 = deal(4).name;
  const Case cases[] = {
      {"key F2\nkey Home\nkey Right\nkey Right\nkey Right\nkey Right\ntype -Nord\n",
       "Acme-Nord Holdings Recapitalisation", 9},
      {"key F2\nkey Home\nkey Delete\nkey Delete\nkey Right\nkey Delete\n", n2.substr(2, 1) + n2.substr(4), 1},
      {"type  ü\nkey Left\nkey Left\nkey Backspace\n", n3.substr(0, n3.size() - 1) + " ü",
       static_cast<int>(n3.size()) - 1},
      {"key F2\nkey End\nkey Backspace\nkey Home\ntype >\n", ">" + n4.substr(0, n4.size() - 1), 1},
  };
  run("key F9\n");
  int row = 0;
  for (const Case& c : cases) {
    ++row;
    SCOPED_TRACE(c.keys);
    auto d = run("click Dealname " + std::to_string(row) + "\n" + c.keys + "dump\nkey Tab\n");
    ASSERT_EQ(d.size(), 1u) << errors();
    EXPECT_EQ(field(d[0], "Dealname", row)["value"], c.value);
    EXPECT_EQ(d[0]["edit"]["cursor"], c.cursor);
    EXPECT_EQ(d[0]["edit"]["arrows"], "field");
    EXPECT_EQ(storedName(row), c.value);
  }
}

TEST_F(EditingAField, TextIsCountedInCharacters) {
  // Backspace takes a whole character; the length counts characters.
  auto d = run("click Dealname 1\nkey F9\n" + clear(1) + "type Straße ü 日本\nkey Backspace\ndump\n" + "type " +
               repeat("ü", 40 - 10) + "\ndump\ntype 本\ndump\nkey Down\n");
  ASSERT_EQ(d.size(), 3u) << errors();
  EXPECT_EQ(field(d[0], "Dealname", 1)["value"], "Straße ü 日");
  EXPECT_EQ(d[0]["edit"]["cursor"], 10);
  const std::string full = "Straße ü 日" + repeat("ü", 30);
  EXPECT_EQ(field(d[1], "Dealname", 1)["value"], full);
  EXPECT_EQ(d[1]["status"], "");
  EXPECT_EQ(field(d[2], "Dealname", 1)["value"], full);
  EXPECT_EQ(d[2]["status"], "The field \"Dealname\" holds at most 40 characters.");
  EXPECT_EQ(storedName(1), full);
}

TEST_F(EditingAField, AKeyLineTypesALetterOutsideAscii) {
  auto d = run("click Dealname 1\nkey F9\n" + clear(1) + "key é\nkey ß\nkey 日\nkey x\ndump\nkey Down\n");
  ASSERT_EQ(d.size(), 1u) << errors();
  EXPECT_EQ(field(d[0], "Dealname", 1)["value"], "éß日x");
  EXPECT_EQ(d[0]["edit"]["cursor"], 4);
  EXPECT_EQ(storedName(1), "éß日x");
}

TEST_F(EditingAField, ALongTextIsRefusedAtTheKeyWithOneMessage) {
  // (bench/typing.cpp types a megabyte.)
  auto d = run("click Dealname 1\nkey F9\n" + clear(1) + "type " + std::string(20000, 'x') + "\ndump\nkey Down\n");
  ASSERT_EQ(d.size(), 1u) << errors();
  EXPECT_EQ(field(d[0], "Dealname", 1)["value"], std::string(40, 'x'));
  EXPECT_EQ(d[0]["status"], "The field \"Dealname\" holds at most 40 characters.");
  EXPECT_EQ(d[0]["boxes"], json::array());
  EXPECT_EQ(storedName(1), std::string(40, 'x'));
}

TEST_F(EditingAField, TextLongerThanTheFieldScrollsInsideIt) {
  // The deal's name field shows 32 of its 40 characters.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  auto d = run("click Dealname 1\nkey F9\n" + clear(1) + "type " + text + "\nscreen\nkey Home\nscreen\n" +
               "key Right\nkey Right\nscreen\nkey Escape\nkey Escape\n");
  ASSERT_EQ(d.size(), 3u) << errors();
  auto row = [&](const json& shot) {
    for (const auto& line : shot.at("screen"))
      if (line.get<std::string>().find("0123") != std::string::npos ||
          line.get<std::string>().find("ABCD") != std::string::npos)
        return line.get<std::string>();
    return std::string("(not shown)");
  };
  // At the end: the last characters, the cursor after them.
  EXPECT_NE(row(d[0]).find("││9abcdefghijklmnopqrstuvwxyzABCD │"), std::string::npos) << row(d[0]);
  // Home: the first ones again; moving inside what is shown scrolls nothing.
  EXPECT_NE(row(d[1]).find("││0123456789abcdefghijklmnopqrstuv│"), std::string::npos) << row(d[1]);
  EXPECT_EQ(row(d[2]), row(d[1]));
}

TEST_F(EditingAField, F2SwitchesTheArrowsBetweenTheFieldAndTheRecords) {
  auto d = run("click Dealname 1\nkey F9\ntype !\nkey End\ndump\nkey F2\ndump\nkey End\ndump\n");
  ASSERT_EQ(d.size(), 3u) << errors();
  // Inside the field End moves the cursor; switched, it moves the record.
  EXPECT_EQ(d[0]["focus"]["row"], 1);
  EXPECT_EQ(d[1]["edit"]["arrows"], "records");
  EXPECT_NE(d[2]["focus"]["row"], 1);
  EXPECT_EQ(d[2]["edit"], nullptr);
  EXPECT_EQ(storedName(1), deal(1).name + "!");
}

TEST_F(EditingAField, EscUndoesTheFieldThenDropsTheRecordsChanges) {
  auto d = run("click Dealname 1\nkey F9\ntype XYZ\nkey Escape\ndump\ntype Q\nkey Escape\nkey Escape\ndump\n");
  ASSERT_EQ(d.size(), 2u) << errors();
  EXPECT_EQ(field(d[0], "Dealname", 1)["value"], deal(1).name);
  EXPECT_EQ(field(d[1], "Dealname", 1)["value"], deal(1).name);
  EXPECT_EQ(d[1]["status"], "The changes to the record were dropped.");
  EXPECT_EQ(d[1]["boxes"], json::array());
  // The record is free again: another user changes it.
  ScriptUser other(host);
  other.openForm(":WORK:tabswitch");
  auto o = other.run("click Dealname 1\nkey F9\ntype ?\nkey Down\ndump\n");
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0]["boxes"], json::array());
  EXPECT_EQ(storedName(1), deal(1).name + "?");
}

TEST_F(EditingAField, EscLeavesWhatWasPostedAlone) {
  struct Case {
    int row;
    const char* post;  // keys that post the change
  };
  const Case cases[] = {
      {2, "key Down\nkey Up\n"},
      {3, "key F9\nkey F9\n"},  // out of edit mode and back, the focus staying
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.post);
    // One Esc there would undo a change that is not pending; a move posts it.
    run("click Dealname " + std::to_string(c.row) + "\nkey F9\ntype !\n" + c.post + "key Escape\nkey Down\nkey F9\n");
    EXPECT_EQ(storedName(c.row), deal(c.row).name + "!");
  }
}

TEST_F(EditingAField, ADoubleClickInEditModeEditsTheFieldInPlaceUnlessItSaysNo) {
  struct Case {
    const char* script;
    bool edited;
  };
  const Case cases[] = {
      {"key F9\ndoubleclick Investor 1\ndump\n", true},
      // The deal's name disables the double click's default.
      {"key F9\ndoubleclick Dealname 1\ndump\n", false},
      // View mode: a bound field cannot be typed into.
      {"doubleclick Investor 1\ndump\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto d = run(std::string(c.script) + (std::string(c.script).find("F9") != std::string::npos ? "key F9\n" : ""));
    ASSERT_EQ(d.size(), 1u) << errors();
    EXPECT_EQ(!d[0]["edit"].is_null(), c.edited) << d[0]["edit"];
  }
}

}  // namespace
}  // namespace apptest
