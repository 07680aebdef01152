// JSON forms of the shared records, as the socket carries them and as other files store them.
//
// Writing leaves absent optional fields out. Reading is strict: a missing required key, a value of
// the wrong type, an enumeration value outside its set, a malformed UUID or timestamp makes the
// whole record absent. Unknown keys are ignored; null counts as absent for optional fields.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "corvane/protocol/records.hpp"

namespace corvane {

nlohmann::json toJson(const HostInfo& host);
nlohmann::json toJson(const UsageWindow& window);
nlohmann::json toJson(const HookEvent& event);
nlohmann::json toJson(const Decision& decision);

std::optional<HostInfo> hostInfoFromJson(const nlohmann::json& json);
std::optional<UsageWindow> usageWindowFromJson(const nlohmann::json& json);
std::optional<HookEvent> hookEventFromJson(const nlohmann::json& json);
std::optional<Decision> decisionFromJson(const nlohmann::json& json);

}  // namespace corvane
