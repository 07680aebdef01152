#include "corvane/usage/claude_statusline.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "corvane/usage/json_value.hpp"

namespace corvane {
namespace {

struct WindowRow {
  const char* key;
  const char* label;
  int64_t minutes;
  const char* shortLabel;
};

constexpr WindowRow kWindows[] = {
    {"five_hour", "5-hour", 300, "5h"},
    {"seven_day", "Weekly", 10080, "7d"},
};

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* stringMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string modelName(const nlohmann::json& json) {
  const nlohmann::json* model = member(json, "model");
  if (model == nullptr) return {};
  if (model->is_string()) return model->get<std::string>();
  if (!model->is_object()) return {};
  // An empty display name means no name: the id is only the fallback for a missing one.
  if (const std::string* display = stringMember(*model, "display_name")) return *display;
  if (const std::string* id = stringMember(*model, "id")) return *id;
  return {};
}

std::string roundedPercent(double value) {
  const double rounded = std::round(value);  // halves away from zero
  // Beyond 64 bits any shortened rendering will do; the line must still be printed.
  if (rounded >= 9.2e18) return "9200000000000000000";
  if (rounded <= -9.2e18) return "-9200000000000000000";
  return std::to_string(static_cast<int64_t>(rounded));
}

}  // namespace

std::vector<UsageWindow> ClaudeStatusline::parseRateLimits(const nlohmann::json& json) {
  std::vector<UsageWindow> windows;
  const nlohmann::json* limits = member(json, "rate_limits");
  if (limits == nullptr || !limits->is_object()) return windows;
  for (const WindowRow& row : kWindows) {
    const nlohmann::json* window = member(*limits, row.key);
    if (window == nullptr || !window->is_object()) continue;
    // The first key present decides, whatever its type: a bad "used_percentage" is not rescued
    // by a good "used_percent".
    const nlohmann::json* used = nullptr;
    for (const char* key : {"used_percentage", "used_percent", "utilization"}) {
      if ((used = member(*window, key)) != nullptr) break;
    }
    const std::optional<double> percent = JSONValue::doubleValue(used);
    if (!percent) continue;
    UsageWindow out;
    out.id = row.key;
    out.label = row.label;
    out.usedPercent = *percent < 0 ? 0 : *percent;
    out.resetsAt = JSONValue::date(member(*window, "resets_at"));
    out.windowMinutes = row.minutes;
    windows.push_back(std::move(out));
  }
  return windows;
}

std::string ClaudeStatusline::sessionId(const nlohmann::json& json) {
  const std::string* id = stringMember(json, "session_id");
  return id != nullptr ? *id : std::string();
}

std::string ClaudeStatusline::cwd(const nlohmann::json& json) {
  const nlohmann::json* workspace = member(json, "workspace");
  if (workspace != nullptr) {
    if (const std::string* dir = stringMember(*workspace, "current_dir")) return *dir;
  }
  if (const std::string* dir = stringMember(json, "cwd")) return *dir;
  if (workspace != nullptr) {
    if (const std::string* dir = stringMember(*workspace, "project_dir")) return *dir;
  }
  return {};
}

std::string ClaudeStatusline::defaultLine(const nlohmann::json& json, const std::vector<UsageWindow>& windows) {
  std::vector<std::string> pieces;
  if (std::string name = modelName(json); !name.empty()) pieces.push_back(std::move(name));
  for (const UsageWindow& window : windows) {
    std::string label = window.label;
    for (const WindowRow& row : kWindows) {
      if (window.id == row.key) label = row.shortLabel;
    }
    pieces.push_back(label + " " + roundedPercent(window.usedPercent) + "%");
  }
  std::string line;
  for (const std::string& piece : pieces) {
    if (!line.empty()) line += " \u00B7 ";
    line += piece;
  }
  return line;
}

}  // namespace corvane
