// UsageStore: the latest rate-limit figures per agent. A newer (or equally timed) non-empty
// report replaces an agent's snapshot; older and empty reports are ignored; windows whose reset
// time has come are hidden, and dropped by dropStale.
//
// A plain value without a lock: whoever owns a store serialises its changes.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "corvane/protocol/records.hpp"
#include "corvane/usage/usage_snapshot.hpp"

namespace corvane {

struct CodexUsage;

class UsageStore {
 public:
  const std::map<AgentKind, UsageSnapshot>& snapshots() const { return snapshots_; }

  void update(AgentKind agent, const std::vector<UsageWindow>& windows, Timestamp asOf);
  // Files a `usage` event under its agent. False for other kinds and for an event without a
  // usage list; true otherwise, even when the (empty) list changed nothing.
  bool apply(const HookEvent& event);
  // Always filed under codex.
  void apply(const CodexUsage& usage);

  // The agent's snapshot without the windows whose reset time is now or earlier; absent when
  // none is left. The store is not changed.
  std::optional<UsageSnapshot> snapshot(AgentKind agent, Timestamp now) const;
  // Applies snapshot(agent, now) to every agent: expired windows go, and so do agents left
  // without any.
  void dropStale(Timestamp now);

  bool operator==(const UsageStore&) const = default;

 private:
  std::map<AgentKind, UsageSnapshot> snapshots_;
};

}  // namespace corvane
