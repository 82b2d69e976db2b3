// makeAlphaKey and generateKey: the composition of record keys from a
// title and a drawn number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/library_fixture.h"

namespace {

using libtest::LibraryFixture;

class KeysTest : public LibraryFixture {
 protected:
  std::string key(const host::String& title, const host::Number& number) {
    return user->utils()->makeAlphaKey(self, title, number);
  }
  host::UIObject self;
};

TEST_F(KeysTest, MakeAlphaKeyComposesTheKeyTable) {
  struct Case {
    const char* title;
    double number;
    const char* key;
  };
  const Case cases[] = {
      {"Acme Holdings", 42, "Acme00Hol000042"},
      {"Zenith", 7, "Zenith000000007"},
      {"International Trade Partners", 123, "InternTra000123"},
      {"Bay Co", 5, "Bay000Co0000005"},
      {"Acme", 123456, "Acme00000123456"},
      {"Blue Sky", 1234567, "Blue00Sky1234567"},
      {"acme holdings", 42, "acme00hol000042"},
      // Spaces before, between and after the words only separate them.
      {"   Acme    Holdings   ", 42, "Acme00Hol000042"},
      // Words that already have their length are not filled.
      {"Zenith Bay", 1, "ZenithBay000001"},
      // A tab is part of a word: only the space separates words.
      {"Acme\tX Co", 42, "Acme\tXCo0000042"},
      // The fraction of a number is cut off toward zero.
      {"Acme Holdings", 42.9, "Acme00Hol000042"},
      // The filling counts a minus sign as one of the characters.
      {"Acme Holdings", -5, "Acme00Hol0000-5"},
      // The largest 32-bit number: ten digits, nothing cut.
      {"Acme Holdings", 2147483647, "Acme00Hol2147483647"},
      // Parts are cut and filled by characters, not bytes; letters outside
      // ASCII are kept as they are.
      {"Maison Noël", 54, "MaisonNoë000054"},
      {"Rosé Co", 5, "Rosé00Co0000005"},
      {"Straße ü", 7, "Straßeü00000007"},
      {"日本 東京都港区", 8, "日本0000東京都000008"},
      // An ill-formed piece (a Latin-1 byte) is one character, shown as U+FFFD.
      {"Caf\xE9 Co", 9, "Caf\xEF\xBF\xBD" "00Co0000009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + std::to_string(c.number));
    EXPECT_EQ(key(host::String(c.title), host::Number(c.number)), c.key);
  }
  EXPECT_TRUE(user->shownBoxes().empty());
}

TEST_F(KeysTest, MakeAlphaKeyRefusesMissingOrEmptyArguments) {
  const std::string notAssigned = "Info:Parameter error|The parameters were not assigned for makeAlphaKey()";
  const std::string empty = "Info:Parameter error|The parameters were empty";
  struct Case {
    host::String title;
    host::Number number;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {host::String(), host::Number(42.0), {notAssigned}},
      {host::String("Acme"), host::Number(), {notAssigned}},
      // The test for a missing value comes before the test for emptiness.
      {host::String(), host::Number(0.0), {notAssigned}},
      {host::String(""), host::Number(42.0), {empty}},
      {host::String("Acme Holdings"), host::Number(0.0), {empty}},
      // A title of spaces only has no words: no key, and no box.
      {host::String("    "), host::Number(42.0), {}},
      // Beyond the 32-bit range no key is made rather than a wrong one.
      {host::String("Acme"), host::Number(2147483648.0),
       {"Info:Parameter error|The number is out of range for makeAlphaKey()"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    user->clearLog();
    EXPECT_EQ(key(cases[i].title, cases[i].number), "");
    EXPECT_EQ(user->shownBoxes(), cases[i].boxes);
  }
}

TEST_F(KeysTest, GenerateKeyDrawsANumberAndJoinsItWithTheTitle) {
  user->utils()->setTCNextID(self, user->nextID);
  utils::parameters reply;
  reply.set("Title", "Acme Holdings");

  EXPECT_EQ(user->utils()->generateKey(self, reply), "Acme00Hol000042");
  EXPECT_EQ(user->utils()->generateKey(self, reply), "Acme00Hol000043");
  EXPECT_EQ(user->counter(), 43);
}

TEST_F(KeysTest, GenerateKeyUsesUpANumberForATitleWithoutWords) {
  user->utils()->setTCNextID(self, user->nextID);
  utils::parameters reply;
  reply.set("Title", "   ");

  EXPECT_EQ(user->utils()->generateKey(self, reply), "");
  EXPECT_EQ(user->counter(), 42);
  EXPECT_TRUE(user->shownBoxes().empty());

  reply.set("Title", "");
  EXPECT_EQ(user->utils()->generateKey(self, reply), "");
  EXPECT_EQ(user->counter(), 43);
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Info:Parameter error|The parameters were empty"});
}

TEST_F(KeysTest, GenerateKeyReadsNoTitleWhenNoNumberIsDrawn) {
  libtest::User& other = second();
  ASSERT_TRUE(other.nextID.lockRecord());
  user->utils()->setTCNextID(self, user->nextID);

  utils::parameters noTitle;  // reading "Title" would end the handler
  EXPECT_EQ(user->utils()->generateKey(self, noTitle), "");
  EXPECT_EQ(user->shownBoxes(), std::vector<std::string>{"Stop:Warning|Could not establish record lock on nextID Table"});
  EXPECT_EQ(user->counter(), 41);
}

}  // namespace
