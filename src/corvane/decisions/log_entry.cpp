#include "corvane/decisions/log_entry.hpp"

namespace corvane {
namespace {

std::optional<std::string> stringAt(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Optional keys: missing or null is absent, another type rejects the entry.
bool optionalStringAt(const nlohmann::json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string_view rawValue(Decider decider) {
  switch (decider) {
    case Decider::rule: return "rule";
    case Decider::user: return "user";
    case Decider::timeout: return "timeout";
  }
  return "rule";
}

std::optional<Decider> deciderFromRaw(std::string_view raw) {
  if (raw == "rule") return Decider::rule;
  if (raw == "user") return Decider::user;
  if (raw == "timeout") return Decider::timeout;
  return std::nullopt;
}

LogEntry LogEntry::make(const HookEvent& event, const Decision& decision, Decider by, Timestamp time) {
  LogEntry entry;
  entry.time = time;
  entry.agent = event.agent;
  entry.sessionId = event.sessionId;
  entry.cwd = event.cwd;
  entry.action = event.actionSummary();
  entry.verdict = decision.verdict;
  entry.decider = by;
  entry.rule = decision.rule;
  entry.reason = decision.reason;
  entry.kind = event.kind;
  entry.tool = event.toolName;
  entry.risky = decision.risky;
  return entry;
}

std::optional<std::string> logLine(const LogEntry& entry) {
  // Written in declaration order so the file reads naturally; readers do not depend on it.
  nlohmann::ordered_json obj;
  obj["time"] = formatIso8601(entry.time);
  obj["agent"] = rawValue(entry.agent);
  obj["sessionId"] = entry.sessionId;
  obj["cwd"] = entry.cwd;
  if (entry.kind) obj["kind"] = rawValue(*entry.kind);
  if (entry.tool) obj["tool"] = *entry.tool;
  obj["action"] = entry.action;
  obj["verdict"] = rawValue(entry.verdict);
  if (entry.risky) obj["risky"] = *entry.risky;
  obj["decider"] = rawValue(entry.decider);
  if (entry.rule) obj["rule"] = *entry.rule;
  if (entry.reason) obj["reason"] = *entry.reason;
  try {
    return obj.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<LogEntry> logEntryFromJson(const nlohmann::json& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto time = stringAt(obj, "time");
  auto agent = stringAt(obj, "agent");
  auto sessionId = stringAt(obj, "sessionId");
  auto cwd = stringAt(obj, "cwd");
  auto action = stringAt(obj, "action");
  auto verdict = stringAt(obj, "verdict");
  auto decider = stringAt(obj, "decider");
  if (!time || !agent || !sessionId || !cwd || !action || !verdict || !decider) return std::nullopt;
  LogEntry entry;
  auto parsedTime = parseIso8601(*time);
  auto parsedAgent = agentKindFromRaw(*agent);
  auto parsedVerdict = verdictFromRaw(*verdict);
  auto parsedDecider = deciderFromRaw(*decider);
  if (!parsedTime || !parsedAgent || !parsedVerdict || !parsedDecider) return std::nullopt;
  entry.time = *parsedTime;
  entry.agent = *parsedAgent;
  entry.sessionId = std::move(*sessionId);
  entry.cwd = std::move(*cwd);
  entry.action = std::move(*action);
  entry.verdict = *parsedVerdict;
  entry.decider = *parsedDecider;
  if (!optionalStringAt(obj, "rule", entry.rule) || !optionalStringAt(obj, "reason", entry.reason) ||
      !optionalStringAt(obj, "tool", entry.tool)) {
    return std::nullopt;
  }
  std::optional<std::string> kind;
  if (!optionalStringAt(obj, "kind", kind)) return std::nullopt;
  if (kind) {
    entry.kind = eventKindFromRaw(*kind);
    if (!entry.kind) return std::nullopt;
  }
  if (auto it = obj.find("risky"); it != obj.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    entry.risky = it->get<bool>();
  }
  return entry;
}

std::optional<LogEntry> parseLogLine(std::string_view line) {
  const nlohmann::json value = nlohmann::json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return logEntryFromJson(value);
}

}  // namespace corvane
