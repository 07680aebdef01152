// LogEntry: one line of the decision log, and Decider: who settled the decision.
//
// The JSON form is one compact object with the keys "time", "agent", "sessionId", "cwd",
// "action", "verdict", "decider" and, when present, "kind", "tool", "risky", "rule" and "reason".
// Lines written before "kind", "tool" and "risky" existed read with those absent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/protocol/records.hpp"

namespace corvane {

enum class Decider { rule, user, timeout };

std::string_view rawValue(Decider decider);
std::optional<Decider> deciderFromRaw(std::string_view raw);

struct LogEntry {
  Timestamp time;
  AgentKind agent = AgentKind::unknown;
  std::string sessionId;
  std::string cwd;
  std::string action;
  Verdict verdict = Verdict::ask;
  Decider decider = Decider::rule;
  std::optional<std::string> rule;
  std::optional<std::string> reason;
  // The event's kind and the agent's tool name, and whether the action matched a risk rule.
  std::optional<EventKind> kind;
  std::optional<std::string> tool;
  std::optional<bool> risky;

  // The entry for `decision` about `event`, settled by `by`, at `time`.
  static LogEntry make(const HookEvent& event, const Decision& decision, Decider by, Timestamp time);

  bool operator==(const LogEntry&) const = default;
};

// The entry's line without the line feed, keys in declaration order; absent when a text is not
// valid UTF-8.
std::optional<std::string> logLine(const LogEntry& entry);

// Strict reading: every key but "kind", "tool", "risky", "rule" and "reason" is required,
// enumerations must be in their sets. Absent for anything else.
std::optional<LogEntry> logEntryFromJson(const nlohmann::json& json);
std::optional<LogEntry> parseLogLine(std::string_view line);

}  // namespace corvane
