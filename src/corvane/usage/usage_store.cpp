#include "corvane/usage/usage_store.hpp"

#include "corvane/usage/codex_usage_reader.hpp"

namespace corvane {

void UsageStore::update(AgentKind agent, const std::vector<UsageWindow>& windows, Timestamp asOf) {
  if (windows.empty()) return;
  auto it = snapshots_.find(agent);
  if (it != snapshots_.end() && it->second.asOf > asOf) return;
  snapshots_[agent] = UsageSnapshot{windows, asOf};
}

bool UsageStore::apply(const HookEvent& event) {
  if (event.kind != EventKind::usage || !event.usage) return false;
  update(event.agent, *event.usage, event.timestamp);
  return true;
}

void UsageStore::apply(const CodexUsage& usage) {
  update(AgentKind::codex, usage.windows, usage.asOf);
}

std::optional<UsageSnapshot> UsageStore::snapshot(AgentKind agent, Timestamp now) const {
  auto it = snapshots_.find(agent);
  if (it == snapshots_.end()) return std::nullopt;
  UsageSnapshot live{{}, it->second.asOf};
  for (const UsageWindow& window : it->second.windows) {
    if (!window.resetsAt || *window.resetsAt > now) live.windows.push_back(window);
  }
  if (live.windows.empty()) return std::nullopt;
  return live;
}

void UsageStore::dropStale(Timestamp now) {
  for (auto it = snapshots_.begin(); it != snapshots_.end();) {
    if (std::optional<UsageSnapshot> live = snapshot(it->first, now)) {
      it->second = std::move(*live);
      ++it;
    } else {
      it = snapshots_.erase(it);
    }
  }
}

}  // namespace corvane
