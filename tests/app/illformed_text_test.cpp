// Text from a database that is not well-formed UTF-8 (a byte cut out of a
// letter by an older program, another encoding): the screen, the dump and
// the SVG show it with U+FFFD in place of each ill-formed piece, and none of
// them fails.
#include <gtest/gtest.h>

#include <string>

#include "app/forms/sampledb.h"
#include "app/frontend/formview.h"
#include "app/frontend/svg.h"
#include "host/store/store.h"
#include "tests/app/fixture.h"

namespace apptest {
namespace {

const std::string kStored = "Maison No\xC3" "l \xFF" "Co";  // half a letter, a stray byte
const std::string kShown = "Maison No\uFFFDl \uFFFDCo";

class IllFormedText : public FrontFixture {
 protected:
  void SetUp() override {
    // Another program wrote the first deal's name; the engine keeps any bytes.
    host::Error e;
    auto store = host::openStore(dir.path(), e);
    ASSERT_TRUE(store) << e.text;
    const std::string& key = appforms::sampleDeals().at(0).key;
    host::Row row;
    bool found = false;
    ASSERT_TRUE(store->get(appforms::DealsTable, {host::Value(key)}, row, found).ok());
    ASSERT_TRUE(found);
    row.at(5) = host::Value(kStored);
    host::Status st = store->update(appforms::DealsTable, {host::Value(key)}, row);
    ASSERT_TRUE(st.ok()) << st.error.text;
    openTabswitch();
  }
};

TEST_F(IllFormedText, TheDumpShowsReplacementCharactersAndGoesOn) {
  auto dumps = run("dump\nkey Tab\nkey Down\ndump\n");
  EXPECT_EQ(exitCode(), 0) << errors();
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(dumps[0]["tableFrames"][0]["records"][0]["fields"]["Dealname"], kShown);
  EXPECT_EQ(dumps[1]["focus"]["row"], 2);
}

TEST_F(IllFormedText, TheScreenShowsReplacementCharacters) {
  std::string text = screen().text();
  EXPECT_NE(text.find(kShown), std::string::npos) << text;
}

TEST_F(IllFormedText, TheSvgIsWellFormedWithReplacementCharacters) {
  const host::Object* root = frontend::activeRoot(session);
  ASSERT_NE(root, nullptr);
  std::string svg = frontend::svgOf(session, *root);
  EXPECT_NE(svg.find(">" + kShown + "<"), std::string::npos);
  EXPECT_EQ(svg.find("\xFF"), std::string::npos);
}

}  // namespace
}  // namespace apptest
