#include "corvane/text/graphemes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using Chars = std::vector<std::string>;

Chars walk(std::string_view text) {
  Chars out;
  for (std::string_view c : userPerceivedCharacters(text)) out.emplace_back(c);
  return out;
}

TEST(GraphemesTest, WalksUserPerceivedCharacters) {
  struct Case {
    std::string text;
    Chars expected;
  };
  const Case cases[] = {
      {"", {}},
      {"ab c", {"a", "b", " ", "c"}},
      {"a\r\nb\n", {"a", "\r\n", "b", "\n"}},
      {"e\u0301x", {"e\u0301", "x"}},                                  // combining accent joins its base
      {"'\u0301;", {"'\u0301", ";"}},                                  // a quote with an accent is not a quote
      {"\u00e9\r\n;", {"\u00e9", "\r\n", ";"}},                        // non-ASCII text takes the ICU path
      {"\U0001F44D\U0001F3FD|x", {"\U0001F44D\U0001F3FD", "|", "x"}},  // emoji with skin tone
      {"\u00e9a\tb", {"\u00e9", "a", "\t", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(walk(c.text), c.expected);
  }
}

TEST(GraphemesTest, IllFormedUtf8IsCoveredByteForByte) {
  const std::string text = std::string("a\xff;\xc3") + "'" + "\xe2\x82";
  std::string joined;
  for (std::string_view c : userPerceivedCharacters(text)) joined.append(c);
  EXPECT_EQ(joined, text);
  const Chars chars = walk(text);
  EXPECT_NE(std::find(chars.begin(), chars.end(), ";"), chars.end());
}

}  // namespace
}  // namespace corvane
