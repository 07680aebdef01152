// RulesFile: the user's rules, as kept in rules.json in the support directory (a file people edit
// by hand). Loading builds a RuleEngine from the built-in lists, minus the built-ins the user
// disabled, followed by the user's own rules:
//
//   {
//     "version": 1,
//     "allowEditsInProject": true,
//     "disabledBuiltIns": ["risk.prod"],
//     "riskRules": [ {"id": "user.no-docker", "name": "Docker", "target": "command",
//                     "pattern": "^docker\\b", "verdict": "ask", "reason": "Runs containers",
//                     "builtIn": false, "enabled": true} ],
//     "allowRules": []
//   }
//
// Every key is optional ("version" is 1, "allowEditsInProject" true, the lists empty); an unknown
// key is an error, so a misspelt one is not silently ignored. Ids in "disabledBuiltIns" that name
// no built-in are ignored, so a file outlives a renamed rule. A file that cannot be read or parsed
// is reported with its path and the position of the error, and the defaults are used instead: a
// file is applied whole or not at all.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/rules/rule.hpp"
#include "corvane/rules/rule_engine.hpp"

namespace corvane {

// what() is the position and the problem, e.g. "3:14: syntax error ..." or
// "/riskRules/0: missing key \"builtIn\"" (a JSON pointer where no line is known).
class RulesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RulesFile {
  static constexpr int kVersion = 1;

  // An edit inside the session's project is allowed without an allow rule. On unless the file
  // says otherwise: the collision guard only sees edits the rules allow.
  bool allowEditsInProject = true;
  // Ids of built-in rules left out of the engine.
  std::vector<std::string> disabledBuiltIns;
  // The user's rules, consulted after the built-ins, in order.
  std::vector<Rule> riskRules;
  std::vector<Rule> allowRules;

  // The built-ins not disabled, then the user's rules.
  RuleEngine engine() const;

  // Strict reading of the file's text; throws RulesFileError.
  static RulesFile parse(std::string_view text);
  nlohmann::ordered_json toJson() const;

  bool operator==(const RulesFile&) const = default;
};

// The outcome of loading a rules file.
struct LoadedRules {
  RuleEngine engine;
  // Whether the file existed and was applied.
  bool fromFile = false;
  // "<path>: <problem>" when the file exists but could not be used; the engine then holds the
  // defaults.
  std::optional<std::string> error;
};

// Reads `path`. A missing file is not an error: the defaults apply.
LoadedRules loadRulesFile(const std::string& path);

// A larger file is refused unread: no real rules file comes near it.
inline constexpr size_t kMaxRulesFileBytes = 4 * 1024 * 1024;

}  // namespace corvane
