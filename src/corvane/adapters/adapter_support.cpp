#include "corvane/adapters/adapter_support.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "corvane/platform/system.hpp"
#include "corvane/protocol/wire.hpp"

namespace corvane::adapter_support {

HookEvent newEvent(AgentKind agent, EventKind kind, const HostInfo& host) {
  HookEvent event;
  event.id = Uuid::random();
  event.agent = agent;
  event.kind = kind;
  event.host = host;
  event.timestamp = std::chrono::system_clock::now();
  return event;
}

std::optional<std::string> stringField(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const nlohmann::json& objectField(const nlohmann::json& payload, const char* key) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  if (!payload.is_object()) return kEmpty;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_object()) return kEmpty;
  return *it;
}

std::string renderJson(const nlohmann::json& value) {
  // nlohmann::json keeps object keys in a std::map, so the output is sorted already.
  return Wire::text(value).value_or(std::string());
}

std::string cwdField(const nlohmann::json& payload) {
  if (auto cwd = stringField(payload, "cwd")) return std::move(*cwd);
  return currentDirectory();
}

std::string workingDirectory(const nlohmann::json& payload, const char* rootsKey) {
  if (auto cwd = stringField(payload, "cwd"); cwd && !cwd->empty()) return std::move(*cwd);
  if (payload.is_object()) {
    auto roots = payload.find(rootsKey);
    // Only a list made entirely of strings counts; a mixed list is as good as none.
    if (roots != payload.end() && roots->is_array() && !roots->empty() &&
        std::all_of(roots->begin(), roots->end(), [](const nlohmann::json& root) { return root.is_string(); })) {
      return roots->front().get<std::string>();
    }
  }
  return currentDirectory();
}

std::string approvalText(const Decision& decision) {
  return "Corvane auto-approved (" + decision.rule.value_or("rule") + ")";
}

}  // namespace corvane::adapter_support
