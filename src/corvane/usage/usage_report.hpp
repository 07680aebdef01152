// UsageReport: the text `corvane usage` prints for people.
//
//   Claude Code
//     5-hour  ████████░░░░░░░░░░░░   42%  resets in 2 h 14 min
//     Weekly  ███░░░░░░░░░░░░░░░░░   13%  resets Mon 03 Mar 09:30
//   Codex
//     no figures yet (...)
//
// Times more than a day away are shown in the local time zone.
#pragma once

#include <map>
#include <string>

#include "corvane/protocol/records.hpp"
#include "corvane/usage/usage_snapshot.hpp"

namespace corvane {

struct UsageReport {
  // 20 cells, one per 5 per cent used ("█"), the rest "░"; over 100 per cent is a full bar.
  static std::string bar(double usedPercent);
  // "resets in 2 h 14 min", "resets in 14 min", "resets in under a minute", or the reset time
  // when it is more than a day away.
  static std::string resetText(Timestamp resetsAt, Timestamp now);
  // One line per window of `snapshot`, each indented by two spaces and ending in a line feed.
  static std::string windowLines(const UsageSnapshot& snapshot, Timestamp now);
  // Claude Code and Codex always, other agents when they have figures: each agent's name, then its
  // live windows or "no figures yet" with what it takes to get some.
  static std::string render(const std::map<AgentKind, UsageSnapshot>& live, Timestamp now);
};

}  // namespace corvane
