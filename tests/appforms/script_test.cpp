// The deals form end to end in the program's script mode: a user creates a
// deal, links two investors and unlinks one, writes its notes in the memo
// notepad and copies them through the clipboard into another deal; then the
// database file itself is read. A click on a button presses it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "host/store/store.h"
#include "host/winapi/winapi.h"
#include "tests/support/clipboard.h"
#include "tests/support/library_fixture.h"

namespace {

using host::Row;
using host::Value;

std::vector<Row> rowsOf(host::Store& store, const std::string& table) {
  std::vector<Row> rows;
  host::Status st = store.scan(table, {}, {}, false, host::Direction::Forward, 100000, rows);
  EXPECT_TRUE(st.ok()) << st.error.text;
  return rows;
}

std::map<std::string, std::string> notesByDeal(host::Store& store) {
  std::map<std::string, std::string> out;
  for (const Row& r : rowsOf(store, appforms::DealsTable)) out[r[0].toString()] = r[6].toString();
  return out;
}

std::string clipboardText() {
  if (winapi::openClipboard(4242) == 0) return "(held open)";
  std::string text = testsupport::openClipboardText();
  winapi::closeClipboard();
  return text;
}

const char* const kScript = R"(# edit mode
click EDIT_BUTTON
# a new deal through the add dialog
click NEW_DEAL
type Nordic Timber
key Enter
# two investors linked: the first and the second of the lookup
click LINK_INVESTOR
key Enter
click LINK_INVESTOR
key Down
key Enter
# the first of them unlinked again
click Investor_Index 1
answer Yes
click UNLINK
# the notes, written in the notepad
click MEMO
type Timber rights in Sweden.
key Tab
key Enter
# copied to the clipboard and pasted into the deal of the first row
click COPY_NOTES
click Dealname 1
click PASTE_NOTES
)";

TEST(DealsScript, CreatesLinksUnlinksEditsTheMemoAndCopiesThroughTheClipboard) {
  winapi::testing::reset();
  libtest::TempDir dir, pristine;
  host::Error error;
  ASSERT_TRUE(appforms::ensureSampleDatabase(dir.path(), error)) << error.text;
  ASSERT_TRUE(appforms::ensureSampleDatabase(pristine.path(), error)) << error.text;
  std::map<std::string, std::string> before;
  double counter = 0;
  {
    std::unique_ptr<host::Store> store = host::openStore(pristine.path(), error);
    ASSERT_TRUE(store) << error.text;
    before = notesByDeal(*store);
    counter = rowsOf(*store, appforms::NextIdTable).at(0)[1].toNumber();
  }

  frontend::Options options;
  options.db = dir.path();
  options.form = "deals";
  options.script = "-";
  std::istringstream in(kScript);
  std::ostringstream out, err;
  ASSERT_EQ(frontend::runProgram(options, in, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");

  std::unique_ptr<host::Store> store = host::openStore(dir.path(), error);
  ASSERT_TRUE(store) << error.text;
  const std::string number = std::to_string(static_cast<long>(counter) + 1);
  const std::string key = "NORDICTIM" + std::string(6 - number.size(), '0') + number;
  const std::string notes = "Timber rights in Sweden.";

  // The deal, its key drawn from the counter, its notes from the notepad.
  Row deal;
  bool found = false;
  ASSERT_TRUE(store->get(appforms::DealsTable, {Value(key)}, deal, found).ok());
  ASSERT_TRUE(found) << key;
  EXPECT_EQ(deal[5].toString(), "Nordic Timber");
  EXPECT_EQ(deal[6].toString(), notes);
  EXPECT_EQ(rowsOf(*store, appforms::NextIdTable).at(0)[1].toNumber(), counter + 1);

  // Of the two investors linked, the second stays.
  std::vector<std::string> linked;
  for (const Row& r : rowsOf(*store, appforms::LinksTable))
    if (r[0].toString() == key) linked.push_back(r[1].toString());
  auto investors = appforms::sampleInvestors();
  std::sort(investors.begin(), investors.end());
  EXPECT_EQ(linked, std::vector<std::string>{investors[1].first});

  // The clipboard holds the notes, and one other deal has them added.
  EXPECT_EQ(clipboardText(), notes);
  int pasted = 0;
  for (const auto& [dealKey, text] : notesByDeal(*store)) {
    if (dealKey == key) continue;
    const std::string& old = before.at(dealKey);
    if (text == old) continue;
    ++pasted;
    EXPECT_EQ(text, old.empty() ? notes : old + "\n" + notes) << dealKey;
  }
  EXPECT_EQ(pasted, 1);
  winapi::testing::reset();
}

}  // namespace
