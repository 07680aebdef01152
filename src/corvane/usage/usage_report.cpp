#include "corvane/usage/usage_report.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane {
namespace {

std::string percentText(double used) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%4.0f%%", std::min(used, 1e15));
  return buf;
}

std::string hint(AgentKind agent) {
  switch (agent) {
    case AgentKind::claude:
      return "no figures yet (Claude Code reports them to the Corvane status line: corvane statusline install; "
             "they come with a subscription, after the session's first answer)";
    case AgentKind::codex:
      return "no figures yet (Codex writes them to its session files in ~/.codex/sessions once it has answered)";
    default: return "no figures yet";
  }
}

}  // namespace

std::string UsageReport::bar(double usedPercent) {
  const double share = std::clamp(usedPercent, 0.0, 100.0) / 100.0;
  const int filled = static_cast<int>(std::lround(share * 20));
  std::string text;
  for (int i = 0; i < 20; ++i) text += i < filled ? "\u2588" : "\u2591";
  return text;
}

std::string UsageReport::resetText(Timestamp resetsAt, Timestamp now) {
  const auto left = std::chrono::floor<std::chrono::minutes>(resetsAt - now);
  if (resetsAt - now > std::chrono::hours(24)) {
    const time_t when = std::chrono::system_clock::to_time_t(resetsAt);
    struct tm local {};
    localtime_r(&when, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "resets %a %d %b %H:%M", &local);
    return buf;
  }
  const int64_t minutes = left.count();
  if (minutes < 1) return "resets in under a minute";
  if (minutes < 60) return "resets in " + std::to_string(minutes) + " min";
  return "resets in " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string UsageReport::windowLines(const UsageSnapshot& snapshot, Timestamp now) {
  size_t width = 0;
  for (const UsageWindow& window : snapshot.windows) width = std::max(width, window.label.size());
  std::string text;
  for (const UsageWindow& window : snapshot.windows) {
    std::string line = "  " + window.label + std::string(width - window.label.size(), ' ') + "  " +
                       bar(window.usedPercent) + " " + percentText(window.usedPercent);
    if (window.resetsAt) line += "  " + resetText(*window.resetsAt, now);
    text += line + "\n";
  }
  return text;
}

std::string UsageReport::render(const std::map<AgentKind, UsageSnapshot>& live, Timestamp now) {
  std::string text;
  for (AgentKind agent : kAllAgentKinds) {
    auto it = live.find(agent);
    if (it == live.end() && agent != AgentKind::claude && agent != AgentKind::codex) continue;
    text += std::string(displayName(agent)) + "\n";
    text += it == live.end() ? "  " + hint(agent) + "\n" : windowLines(it->second, now);
  }
  return text;
}

}  // namespace corvane
