#include "corvane/usage/usage_snapshot.hpp"

#include <nlohmann/json.hpp>

#include "corvane/protocol/json_forms.hpp"

namespace corvane {

nlohmann::json toJson(const UsageSnapshot& snapshot) {
  nlohmann::json windows = nlohmann::json::array();
  for (const UsageWindow& window : snapshot.windows) windows.push_back(toJson(window));
  return {{"windows", std::move(windows)}, {"asOf", formatIso8601(snapshot.asOf)}};
}

std::optional<UsageSnapshot> usageSnapshotFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  auto windows = json.find("windows");
  auto asOf = json.find("asOf");
  if (windows == json.end() || !windows->is_array() || asOf == json.end() || !asOf->is_string()) {
    return std::nullopt;
  }
  UsageSnapshot snapshot;
  std::optional<Timestamp> time = parseIso8601(asOf->get_ref<const std::string&>());
  if (!time) return std::nullopt;
  snapshot.asOf = *time;
  for (const nlohmann::json& item : *windows) {
    std::optional<UsageWindow> window = usageWindowFromJson(item);
    if (!window) return std::nullopt;
    snapshot.windows.push_back(std::move(*window));
  }
  return snapshot;
}

}  // namespace corvane
