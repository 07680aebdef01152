// Helpers shared by the adapters' parse and render code.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// payload["cwd"] when it is a string (an empty one included), else this process's working directory.
std::string cwdField(const nlohmann::json& payload);

// The session's working directory for agents that also name their workspace folders: "cwd" when it
// is a non-empty string, else the first entry of payload[rootsKey] when that is a non-empty list of
// strings, else this process's working directory.
std::string workingDirectory(const nlohmann::json& payload, const char* rootsKey);

// "Corvane auto-approved (<rule>)", the approval text every agent shows; "rule" stands in for a
// decision without a rule name.
std::string approvalText(const Decision& decision);

}  // namespace corvane::adapter_support
