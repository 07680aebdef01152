// requiredLiterals: strings of which every match of a pattern must contain at least one.
//
// Most texts a rule sees cannot match it, and finding that out with plain substring searches is far
// cheaper than running the match engine at every position. Only a small, common part of the ICU
// syntax is understood (literal characters, escaped punctuation, \s \S \w \W \d \D \b \B \A \z \Z,
// ".", "^", "$", bracket sets without nesting, plain and (?:) groups, alternation and every
// quantifier); anything else gives no answer, and so does a pattern that some match could satisfy
// without any literal (".*", "a?").
//
//   requiredLiterals(R"(\b(prod|production)\b)")   ->  {"prod"}
//   requiredLiterals(R"(^git\s+push\b)")           ->  {"push"}
//   requiredLiterals(R"((?i)abc)")                 ->  nullopt
//
// The answer holds for matching with case. Every literal is ASCII, so for matching without case
// of ASCII text it holds up to case: the lower-cased text contains a lower-cased literal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

std::optional<std::vector<std::string>> requiredLiterals(std::string_view pattern);

// For a pattern each of whose alternatives starts with "^" and then exact text: strings one of
// which every match starts with, at the start of the text (ICU's "^" without the multi-line
// option). Held up to case like requiredLiterals.
//   requiredPrefixes(R"(^git\s+push\b|^(hg|svn)\s)")  ->  {"git", "hg", "svn"}
//   requiredPrefixes(R"(^(sudo\s+)?rm\b)")            ->  nullopt
std::optional<std::vector<std::string>> requiredPrefixes(std::string_view pattern);

// Whether `text` contains at least one of `literals`.
bool containsAny(std::string_view text, const std::vector<std::string>& literals);

// A set of literals looked for in one pass over a text (containsAny searches the text once per
// literal, which for the dozens of literals of a long alternation costs more than the pass).
//   LiteralSet({".env", "id_rsa", ".ssh/"}).foundIn("cat ~/.ssh/config")  -> true
class LiteralSet {
 public:
  explicit LiteralSet(std::vector<std::string> literals);

  // Whether `text` contains at least one of the literals (always, when one is empty).
  bool foundIn(std::string_view text) const;

 private:
  std::vector<std::string> literals_;  // ordered by first byte
  // literals_[first_[b] .. first_[b + 1]) are the literals whose first byte is b.
  std::array<uint32_t, 257> first_{};
  size_t shortest_ = 0;
};

}  // namespace corvane
