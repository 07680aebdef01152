// UsageSnapshot: one agent's rate-limit windows as reported at one time, with its JSON form
// {"windows": [UsageWindow...], "asOf": "2025-03-01T09:30:00Z"}.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "corvane/protocol/records.hpp"

namespace corvane {

struct UsageSnapshot {
  std::vector<UsageWindow> windows;  // in the order the report gave them
  Timestamp asOf;                    // when the report was made

  bool operator==(const UsageSnapshot&) const = default;
};

nlohmann::json toJson(const UsageSnapshot& snapshot);
// Absent when "windows" or "asOf" is missing or malformed, or any window is unreadable.
std::optional<UsageSnapshot> usageSnapshotFromJson(const nlohmann::json& json);

}  // namespace corvane
