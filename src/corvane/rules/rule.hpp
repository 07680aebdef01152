// Rule: a named ICU pattern that marks shell commands or file paths as risky or as safe to allow.
//
// Which list a rule sits in (RuleEngine::riskRules or allowRules) decides its effect; its own
// `verdict` is carried and stored but not consulted. Every evaluation matches a rule the same way,
// through matchRule():
//
//   Rule rule{"risk.sudo", "sudo", Rule::Target::command, "^(sudo|doas|su)\\b", Verdict::ask,
//             "Runs as administrator", true, true};
//   matchRule(rule, "SUDO ls") == RuleMatch::yes   // case-insensitive search
//
// JSON form (keys in this order when written): "id", "name", "target", "pattern", "verdict",
// "reason" (only when present), "builtIn", "enabled".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "corvane/protocol/records.hpp"

namespace corvane {

struct Rule {
  // What the pattern is matched against.
  enum class Target {
    command,   // shell command forms (risk) or segments (allow)
    editPath,  // paths of file-editing tool calls
    anyPath,   // paths of any tool call and a shell command's whole text; risk rules only
  };

  std::string id;
  std::string name;
  Target target = Target::command;
  std::string pattern;
  Verdict verdict = Verdict::ask;
  std::optional<std::string> reason;
  bool builtIn = false;
  bool enabled = false;

  bool operator==(const Rule&) const = default;
};

std::string_view rawValue(Rule::Target target);
// Exact, case-sensitive; any other text is absent.
std::optional<Rule::Target> ruleTargetFromRaw(std::string_view raw);

// The outcome of matching one rule against one text.
enum class RuleMatch {
  no,
  yes,
  // The match ran out of its step limit. A risk rule counts it as a match, an allow rule as none.
  undecided,
};

// Case-insensitive first-match search of `rule.pattern` in `text`. A disabled rule and a pattern
// that does not compile never match.
RuleMatch matchRule(const Rule& rule, std::string_view text);

// Thrown by ruleFromJson; what() says which key is wrong and how.
class RuleFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

nlohmann::ordered_json toJson(const Rule& rule);
// Strict: a missing required key, a value of the wrong JSON type, or a "target" or "verdict" outside
// its set throws RuleFormatError. A missing or null "reason" is absent; other keys are ignored.
Rule ruleFromJson(const nlohmann::ordered_json& json);
Rule ruleFromJson(const nlohmann::json& json);

}  // namespace corvane
