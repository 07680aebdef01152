#include "corvane/rules/rules_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "corvane/platform/files.hpp"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// A rules file is a few kilobytes; anything past this is not one.

constexpr std::array<std::string_view, 5> kKnownKeys = {"version", "allowEditsInProject", "disabledBuiltIns",
                                                        "riskRules", "allowRules"};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw RulesFileError(where + ": " + what);
}

// "line:column" of a byte offset (1-based, as editors count).
std::string lineAndColumn(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return std::to_string(line) + ":" + std::to_string(offset - lineStart + 1);
}

// The parser's own words without its "[json.exception...] parse error at line L, column C: " prefix.
std::string parseProblem(const nlohmann::json::parse_error& error) {
  std::string what = error.what();
  const size_t column = what.find("column ");
  if (column != std::string::npos) {
    const size_t colon = what.find(": ", column);
    if (colon != std::string::npos) return what.substr(colon + 2);
  }
  return what;
}

std::vector<Rule> readRules(const Json& json, const std::string& key) {
  const std::string where = "/" + key;
  if (!json.is_array()) fail(where, std::string("must be an array of rules, not ") + json.type_name());
  std::vector<Rule> rules;
  for (size_t i = 0; i < json.size(); ++i) {
    try {
      rules.push_back(ruleFromJson(json[i]));
    } catch (const RuleFormatError& error) {
      std::string label = where + "/" + std::to_string(i);
      if (json[i].is_object() && json[i].contains("id") && json[i]["id"].is_string()) {
        label += " (rule \"" + json[i]["id"].get<std::string>() + "\")";
      }
      fail(label, error.what());
    }
  }
  return rules;
}

std::vector<Rule> withoutDisabled(const std::vector<Rule>& rules, const std::vector<std::string>& disabled) {
  std::vector<Rule> kept;
  for (const Rule& rule : rules) {
    if (std::find(disabled.begin(), disabled.end(), rule.id) == disabled.end()) kept.push_back(rule);
  }
  return kept;
}

}  // namespace

RuleEngine RulesFile::engine() const {
  std::vector<Rule> risk = withoutDisabled(RuleEngine::defaultRiskRules(), disabledBuiltIns);
  risk.insert(risk.end(), riskRules.begin(), riskRules.end());
  std::vector<Rule> allow = withoutDisabled(RuleEngine::defaultAllowRules(), disabledBuiltIns);
  allow.insert(allow.end(), allowRules.begin(), allowRules.end());
  return RuleEngine(std::move(risk), std::move(allow), allowEditsInProject);
}

RulesFile RulesFile::parse(std::string_view text) {
  Json json;
  try {
    json = Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    // `byte` is one past the character the parser stopped at.
    fail(lineAndColumn(text, error.byte == 0 ? 0 : error.byte - 1), parseProblem(error));
  }
  if (!json.is_object()) fail("/", std::string("the rules file must be a JSON object, not ") + json.type_name());
  for (const auto& item : json.items()) {
    if (std::find(kKnownKeys.begin(), kKnownKeys.end(), item.key()) == kKnownKeys.end()) {
      fail("/", "unknown key \"" + item.key() +
                    "\" (known: version, allowEditsInProject, disabledBuiltIns, riskRules, allowRules)");
    }
  }

  RulesFile file;
  if (auto it = json.find("version"); it != json.end()) {
    if (!it->is_number_integer() || it->get<int64_t>() != kVersion) {
      fail("/version", "unsupported version " + it->dump() + " (this build reads version 1)");
    }
  }
  if (auto it = json.find("allowEditsInProject"); it != json.end()) {
    if (!it->is_boolean()) fail("/allowEditsInProject", std::string("must be a boolean, not ") + it->type_name());
    file.allowEditsInProject = it->get<bool>();
  }
  if (auto it = json.find("disabledBuiltIns"); it != json.end()) {
    if (!it->is_array()) fail("/disabledBuiltIns", std::string("must be an array of rule ids, not ") + it->type_name());
    for (size_t i = 0; i < it->size(); ++i) {
      if (!(*it)[i].is_string()) {
        fail("/disabledBuiltIns/" + std::to_string(i), std::string("must be a string, not ") + (*it)[i].type_name());
      }
      file.disabledBuiltIns.push_back((*it)[i].get<std::string>());
    }
  }
  if (auto it = json.find("riskRules"); it != json.end()) file.riskRules = readRules(*it, "riskRules");
  if (auto it = json.find("allowRules"); it != json.end()) file.allowRules = readRules(*it, "allowRules");
  return file;
}

nlohmann::ordered_json RulesFile::toJson() const {
  Json json = Json::object();
  json["version"] = kVersion;
  json["allowEditsInProject"] = allowEditsInProject;
  json["disabledBuiltIns"] = disabledBuiltIns;
  json["riskRules"] = Json::array();
  for (const Rule& rule : riskRules) json["riskRules"].push_back(corvane::toJson(rule));
  json["allowRules"] = Json::array();
  for (const Rule& rule : allowRules) json["allowRules"].push_back(corvane::toJson(rule));
  return json;
}

LoadedRules loadRulesFile(const std::string& path) {
  const RulesFile defaults;
  auto fallback = [&](const std::string& problem) {
    return LoadedRules{defaults.engine(), false, path + ": " + problem};
  };

  const Result<std::string> text = readFile(path, kMaxRulesFileBytes);
  if (!text) {
    const SystemError& error = text.error();
    if (error.code == ENOENT && error.operation == "open") return LoadedRules{defaults.engine(), false, std::nullopt};
    if (error.code == EFBIG) return fallback("larger than 4 MiB: not a rules file");
    return fallback("cannot " + error.operation + ": " + errnoText(error.code));
  }
  try {
    return LoadedRules{RulesFile::parse(*text).engine(), true, std::nullopt};
  } catch (const RulesFileError& error) {
    return fallback(error.what());
  }
}

}  // namespace corvane
