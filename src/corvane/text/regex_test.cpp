#include "corvane/text/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(RegexTest, SearchFindsTheFirstMatchWithByteOffsets) {
  struct Case {
    const char* pattern;
    bool caseInsensitive;
    std::string text;
    MatchStatus status;
    size_t begin;
    size_t end;
  };
  const Case cases[] = {
      {"b+", false, "abbbc", MatchStatus::matched, 1, 4},
      {"b+", false, "ac", MatchStatus::noMatch, 0, 0},
      {"^(sudo|doas|su)\\b", true, "SUDO ls", MatchStatus::matched, 0, 4},
      {"^(sudo|doas|su)\\b", false, "SUDO ls", MatchStatus::noMatch, 0, 0},
      {"(?i)sudo", false, "SuDo", MatchStatus::matched, 0, 4},
      // "^" is the start of the whole text, not of a line; "." stops at a line break.
      {"^b", false, "a\nb", MatchStatus::noMatch, 0, 0},
      {"a.b", false, "a\nb", MatchStatus::noMatch, 0, 0},
      {"a(?=b)", false, "acab", MatchStatus::matched, 2, 3},
      // Offsets count UTF-8 bytes: "é" is two bytes, "€" three.
      {"x", false, "é€x", MatchStatus::matched, 5, 6},
      {"€+", false, "a€€b", MatchStatus::matched, 1, 7},
      {"", false, "", MatchStatus::matched, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    const RegexSearch found = Regex(c.pattern, {.caseInsensitive = c.caseInsensitive}).search(c.text);
    EXPECT_EQ(found.status, c.status);
    if (c.status == MatchStatus::matched) {
      EXPECT_EQ(found.begin, c.begin);
      EXPECT_EQ(found.end, c.end);
    }
  }
}

TEST(RegexTest, APatternThatDoesNotCompileNeverMatches) {
  for (const char* pattern : {"(", "[a-", "a{2,1}", "\\"}) {
    SCOPED_TRACE(pattern);
    const Regex regex(pattern);
    EXPECT_FALSE(regex.valid());
    EXPECT_EQ(regex.search("(").status, MatchStatus::noMatch);
    EXPECT_EQ(regex.replaceAll("a(b", "x"), "a(b");
    // Remembered, and still inert the second time.
    EXPECT_FALSE(Regex(pattern).valid());
  }
}

TEST(RegexTest, IllFormedUtf8IsSearchedWithoutHarm) {
  const std::string text = std::string("a\xff\xfe") + "b\xc3" + "c";
  const RegexSearch found = Regex("c").search(text);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.begin, text.size() - 1);
  EXPECT_EQ(Regex("b").replaceAll(text, "B"), std::string("a\xff\xfe") + "B\xc3" + "c");
}

TEST(RegexTest, ReplaceAllExpandsTemplates) {
  struct Case {
    const char* pattern;
    std::string text;
    const char* replacement;
    std::string expected;
  };
  const Case cases[] = {
      {"\\s\\d?>&\\d|\\s(\\d|&)?>>?\\s*/dev/null", "make >/dev/null 2>&1", "", "make"},
      {"\\s\\d?>&\\d|\\s(\\d|&)?>>?\\s*/dev/null", "npm test 2>&1", "", "npm test"},
      {"(\\w+)@(\\w+)", "a@b c@d", "$2@$1", "b@a d@c"},
      {"(a)(b)?", "a ab", "[$1$2]", "[a] [ab]"},  // a group that took no part adds nothing
      {"(a)", "a", "$10", "a0"},                  // digits are taken only while they name a group
      {"x", "x", "\\$1", "$1"},                   // a backslash quotes the next character
      {"x*", "ab", "-", "-a-b-"},                 // empty matches advance
      {"é", "héhé", "e", "hehe"},
      {"(a)", "a", "$2", "a"},  // a group that does not exist: unchanged
      {"(a)", "a", "$x", "a"},
      {"(a)", "a", "tail\\", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text + " / " + c.replacement);
    EXPECT_EQ(Regex(c.pattern).replaceAll(c.text, c.replacement), c.expected);
  }
}

TEST(RegexTest, EscapeMatchesTheLiteralAndNothingElse) {
  for (std::string literal : {"a.b", "1+1=2", "(x)[y]{z}", "^$|\\/*?#-", "c:\\dir", "é.€", ""}) {
    SCOPED_TRACE(literal);
    const Regex regex("^" + Regex::escape(literal) + "$");
    ASSERT_TRUE(regex.valid());
    EXPECT_TRUE(regex.search(literal));
    EXPECT_FALSE(regex.search(literal + "x"));
  }
  EXPECT_FALSE(Regex(Regex::escape("a.b")).search("axb"));
}

// Exponential backtracking: without a bound this would run for ages.
TEST(RegexTest, APathologicalSearchGivesUpInsteadOfStalling) {
  // The "b" is there so that no cheaper test can rule a match out before the engine runs.
  const std::string text = std::string(64, 'a') + "!b";
  for (const char* pattern : {"^(a+)+$", "(a|aa)+$", "^(a*)*b"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(Regex(pattern).search(text).status, MatchStatus::gaveUp);
    // replaceAll that cannot finish leaves the text as it was.
    EXPECT_EQ(Regex(pattern).replaceAll(text, "x"), text);
  }
  // The same patterns still answer quickly on texts they can decide.
  EXPECT_EQ(Regex("^(a+)+$").search("aaaa").status, MatchStatus::matched);
  EXPECT_EQ(Regex("^(a+)+$").search("ab").status, MatchStatus::noMatch);
}

// A text prepared once and searched by many patterns answers exactly as each plain search does,
// whichever forms of it (UTF-16, lower-cased) the patterns before needed.
TEST(RegexTest, APreparedTextAnswersLikeThePlainTextForEveryPattern) {
  const std::vector<Regex> patterns = {
      Regex("push\\s+(-f|--force)", {.caseInsensitive = true}),
      Regex("push\\s+(-f|--force)"),
      Regex("(?-i)PUSH", {.caseInsensitive = true}),
      Regex("\\p{Lu}+", {.caseInsensitive = true}),
      Regex("\\bx\\b"),
      Regex("caf\u00e9", {.caseInsensitive = true}),
      Regex("("),
      Regex("^(a+)+$"),
  };
  const std::vector<std::string> texts = {
      "git PUSH -f origin", "git push --force", "CAF\u00c9 x \U0001F600 x", "\xff\xfe x", std::string(64, 'a') + "!",
      "",
  };
  for (const std::string& text : texts) {
    const RegexText prepared(text);
    for (const Regex& pattern : patterns) {
      SCOPED_TRACE(pattern.pattern() + " ~ " + text);
      const RegexSearch plain = pattern.search(text);
      const RegexSearch once = pattern.search(prepared);
      EXPECT_EQ(once.status, plain.status);
      EXPECT_EQ(once.begin, plain.begin);
      EXPECT_EQ(once.end, plain.end);
    }
  }
  // And the answers themselves are right: byte offsets past a non-ASCII character.
  const RegexText cafe("CAF\u00c9 x \U0001F600 x");
  const RegexSearch x = Regex("x$").search(cafe);
  ASSERT_TRUE(x);
  EXPECT_EQ(x.begin, std::string("CAF\u00c9 x \U0001F600 ").size());
  EXPECT_TRUE(Regex("caf\u00e9", {.caseInsensitive = true}).search(cafe));
}

TEST(RegexTest, ACopyMatchesLikeItsOriginal) {
  const Regex original("(\\d)", {.caseInsensitive = true});
  const Regex copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.pattern(), "(\\d)");
  EXPECT_EQ(copy.options(), original.options());
  EXPECT_EQ(copy.replaceAll("a1b2", "<$1>"), "a<1>b<2>");
  EXPECT_EQ(original.replaceAll("a1b2", "<$1>"), "a<1>b<2>");
  EXPECT_FALSE(Regex("(").valid());
}

TEST(RegexTest, OptionsAreKeptApart) {
  // Same pattern text, different options: two behaviours.
  EXPECT_TRUE(Regex("abc", {.caseInsensitive = true}).search("ABC"));
  EXPECT_FALSE(Regex("abc").search("ABC"));
  EXPECT_TRUE(Regex("abc", {.caseInsensitive = true}).search("ABC"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Case-insensitive searches of ASCII text may run as case-sensitive searches of the lower-cased
// text; the answers must be exactly those of a search that folds case. Text with a non-ASCII
// character always folds, so appending one (outside the match) gives the reference answer.
TEST(RegexTest, CaseInsensitiveSearchesAnswerAlikeForAnyText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matched;
  } cases[] = {
      {R"(\bgit\s+push\b.*--force)", "GIT Push --FORCE origin", true},
      {"[A-Z]{3}", "abc", true},             // upper case in a class still folds
      {"[[:upper:]]", "abc", true},          // a case property folds too
      {R"(\x41)", "a", true},                // a letter named by number
      {"(?-i)abc", "ABC", false},            // case switched back on inside the pattern
      {"(?-i:abc)", "ABC", false},
      {"npm publish", "NPM PUBLISH --tag next", true},
      {R"(\Qa.b\E)", "A.B", true},
      {R"(\E)", "e", true},                  // a stray end of quote is the letter E
      {R"(\K|\E|\F)", "f", true},
      {R"((^|[^\w])\.env\b)", "cat ../.ENV", true},
      {R"(rm\s+-[a-z]*r)", "RM -Rf /", true},
      {R"(\p{Lu})", "x", true},
      {"zz", "ZY", false},
      {"stra\xC3\x9F" "e", "STRASSE", true},  // a pattern outside ASCII folds fully ("\u00DF" ~ "ss")
      {"\xE2\x84\xAA" "ey", "key", true},     // the Kelvin sign folds to k
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    const RegexSearch fast = Regex::firstMatch(c.pattern, c.text, RegexOptions{true});
    const std::string folded = std::string(c.text) + " \xC3\xA9";  // "é": not ASCII
    const RegexSearch reference = Regex::firstMatch(c.pattern, folded, RegexOptions{true});
    EXPECT_EQ(static_cast<bool>(fast), c.matched);
    EXPECT_EQ(static_cast<bool>(reference), c.matched);
    EXPECT_EQ(fast.begin, reference.begin);
    EXPECT_EQ(fast.end, reference.end);
  }
}

}  // namespace
}  // namespace corvane
