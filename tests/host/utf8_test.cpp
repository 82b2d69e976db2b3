// Text as characters: counting, cutting and repairing UTF-8, well-formed or
// not.
#include "host/core/utf8.h"

#include <gtest/gtest.h>

namespace hosttest {
namespace {

using host::utf8Length;
using host::utf8Prefix;
using host::utf8Repaired;
using host::utf8Valid;

const std::string kFffd = "\xEF\xBF\xBD";

struct TextCase {
  const char* what;
  std::string text;
  bool valid;
  size_t length;      // characters
  std::string repaired;
};

// Every ill-formed piece is one character and one U+FFFD: a lone
// continuation byte, a lead byte cut short (its bytes so far together), an
// overlong form, a surrogate, a value beyond U+10FFFF.
const TextCase kTexts[] = {
    {"ASCII", "Acme Co", true, 7, "Acme Co"},
    {"two-, three- and four-byte letters", "Straße ü 日本 😀", true, 13, "Straße ü 日本 😀"},
    {"the replacement character itself", kFffd, true, 1, kFffd},
    {"a letter cut in half at the end", "No\xC3", false, 3, "No" + kFffd},
    {"a three-byte letter cut after two", "a\xE6\x97" "b", false, 3, "a" + kFffd + "b"},
    {"a lone continuation byte", "a\x80z", false, 3, "a" + kFffd + "z"},
    {"Latin-1 bytes", "Ros\xE9 Co", false, 7, "Ros" + kFffd + " Co"},
    {"an overlong slash", "\xC0\xAF", false, 2, kFffd + kFffd},
    {"an overlong three-byte form", "\xE0\x80\xAF", false, 3, kFffd + kFffd + kFffd},
    {"a surrogate", "\xED\xA0\x80", false, 3, kFffd + kFffd + kFffd},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, 4, kFffd + kFffd + kFffd + kFffd},
    {"a byte that never starts anything", "\xFF", false, 1, kFffd},
};

TEST(Utf8Text, CountsValidatesAndRepairsCharacterByCharacter) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8Valid(c.text), c.valid);
    EXPECT_EQ(utf8Length(c.text), c.length);
    EXPECT_EQ(utf8Repaired(c.text), c.repaired);
    EXPECT_TRUE(utf8Valid(utf8Repaired(c.text)));
  }
}

TEST(Utf8Text, APrefixEndsBetweenCharacters) {
  EXPECT_EQ(utf8Prefix("Maison Noël", 10), "Maison Noë");
  EXPECT_EQ(utf8Prefix("日本語", 2), "日本");
  EXPECT_EQ(utf8Prefix("Rosé", 6), "Rosé");
  EXPECT_EQ(utf8Prefix("abc", 0), "");
  // An ill-formed piece is one character: it is kept or cut whole.
  EXPECT_EQ(utf8Prefix("a\xE6\x97" "b", 2), "a\xE6\x97");
}

TEST(Utf8Text, DroppingTheLastCharacterTakesAllOfItsBytes) {
  EXPECT_EQ(host::utf8DropLast("Noël"), "Noë");
  EXPECT_EQ(host::utf8DropLast("Noë"), "No");
  EXPECT_EQ(host::utf8DropLast("日本"), "日");
  EXPECT_EQ(host::utf8DropLast("😀"), "");
  EXPECT_EQ(host::utf8DropLast(""), "");
  EXPECT_EQ(host::utf8DropLast("ab\x80"), "ab");
}

TEST(Utf8Text, AppendEncodesAndReplacesWhatIsNoCharacter) {
  std::string out;
  for (char32_t c : {U'A', U'ß', U'日', U'😀'}) host::utf8Append(out, c);
  EXPECT_EQ(out, "Aß日😀");
  std::string bad;
  host::utf8Append(bad, 0xD800);
  host::utf8Append(bad, 0x110000);
  EXPECT_EQ(bad, kFffd + kFffd);
}

TEST(Utf8Text, PrintableTextEscapesWhatATerminalWouldAct) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"unknown key \"Hyper\"", "unknown key \"Hyper\""},
      {"Straße 日本", "Straße 日本"},
      {"a\x1b]0;pwned\x07" "b", "a\\x1b]0;pwned\\x07b"},
      {"tab\there\r\n", "tab\\there\\r\\n"},
      {"del\x7f", "del\\x7f"},
      {"csi\u009b2J", "csi\\u009b2J"},          // a C1 control, well-formed
      {"raw\x9b" "2J \xC3", "raw\\x9b2J \\xc3"},  // ill-formed bytes
      {std::string("nul\0!", 5), "nul\\x00!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(host::utf8Printable(c.text), c.shown);
  }
}

}  // namespace
}  // namespace hosttest
