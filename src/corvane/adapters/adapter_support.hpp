// Helpers shared by the adapters' parse and render code.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "corvane/protocol/records.hpp"

namespace corvane::adapter_support {

// A new event with a fresh id, the current time and the given host; everything else empty.
HookEvent newEvent(AgentKind agent, EventKind kind, const HostInfo& host);

// payload[key] when payload is an object and the value is a string.
std::optional<std::string> stringField(const nlohmann::json& payload, const char* key);

// payload[key] when it is an object, otherwise an empty object (a JSON string is not parsed).
const nlohmann::json& objectField(const nlohmann::json& payload, const char* key);

// Compact JSON with sorted keys, as the agents read it; empty when it cannot be written.
std::string renderJson(const nlohmann::json& value);

}  // namespace corvane::adapter_support
