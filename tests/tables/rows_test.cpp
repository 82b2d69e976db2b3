// Rows and keys compared in place (host/data/rows.h): the same answer as
// comparing the values one by one with Value's `==`.
#include "host/data/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tablestest {
namespace {

using host::sameValues;
using host::Value;

// Text of every length up to three words, changed at every place in turn:
// each change is seen, wherever it falls (first word, a later word, the
// last bytes that the last word overlaps, the bytes after the last word).
TEST(RowEquality, TextIsToldApartByALetterAtAnyPlace) {
  for (size_t n = 0; n <= 24; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i % 26);
    SCOPED_TRACE("length " + std::to_string(n));
    EXPECT_TRUE(sameValues({Value(text)}, {Value(std::string(text))}));
    for (size_t at = 0; at < n; ++at) {
      std::string other = text;
      other[at] = '#';
      SCOPED_TRACE("changed at " + std::to_string(at));
      EXPECT_FALSE(sameValues({Value(text)}, {Value(other)}));
      EXPECT_FALSE(sameValues({Value(other)}, {Value(text)}));
    }
  }
}

struct RowCase {
  const char* what;
  std::vector<Value> a, b;
  bool same;
};

const RowCase kRows[] = {
    {"two blanks", {Value()}, {Value()}, true},
    {"a blank and empty text", {Value()}, {Value("")}, false},
    {"a number and its text", {Value(42)}, {Value("42")}, false},
    {"the same number", {Value(1.5)}, {Value(1.5)}, true},
    {"two numbers", {Value(1.5)}, {Value(2.5)}, false},
    {"a logical and a number", {Value(true)}, {Value(1)}, false},
    {"text that starts another", {Value("INVESTFUN00001")}, {Value("INVESTFUN000011")}, false},
    {"the same letters in another case", {Value("Deal")}, {Value("DEAL")}, false},
    {"rows of different lengths", {Value("DEAL1")}, {Value("DEAL1"), Value("INV1")}, false},
    {"the same row", {Value("DEAL00BEN000051"), Value("INVESTFUN000007"), Value("Co-investor")},
     {Value("DEAL00BEN000051"), Value("INVESTFUN000007"), Value("Co-investor")}, true},
    {"rows that differ in their last value", {Value("DEAL00BEN000051"), Value("Investor Fund 17")},
     {Value("DEAL00BEN000051"), Value("Investor Fund 18")}, false},
    {"two empty rows", {}, {}, true},
};

TEST(RowEquality, RowsAreTheSameExactlyWhenEachValueIs) {
  for (const RowCase& c : kRows) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sameValues(c.a, c.b), c.same);
    EXPECT_EQ(sameValues(c.b, c.a), c.same);
    EXPECT_EQ(c.a == c.b, c.same);  // as Value's own comparison tells
  }
}

}  // namespace
}  // namespace tablestest
