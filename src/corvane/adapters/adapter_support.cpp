#include "corvane/adapters/adapter_support.hpp"

#include <chrono>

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

}  // namespace corvane::adapter_support
