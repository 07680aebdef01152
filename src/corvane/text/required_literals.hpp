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
// The answer holds for matching with case: a caller matching without case uses it only on text
// and patterns for which that is the same thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

std::optional<std::vector<std::string>> requiredLiterals(std::string_view pattern);

// Whether `text` contains at least one of `literals`.
bool containsAny(std::string_view text, const std::vector<std::string>& literals);

}  // namespace corvane
