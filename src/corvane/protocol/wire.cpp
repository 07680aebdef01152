#include "corvane/protocol/wire.hpp"

#include <nlohmann/json.hpp>

#include "corvane/protocol/json_forms.hpp"

namespace corvane {
namespace {

std::optional<nlohmann::json> parseObject(std::string_view bytes) {
  nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> Wire::text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {  // invalid UTF-8 in a string
    return std::nullopt;
  }
}

std::optional<std::string> Wire::line(const HookEvent& event) {
  auto out = text(toJson(event));
  if (out) out->push_back('\n');
  return out;
}

std::optional<std::string> Wire::line(const Decision& decision) {
  auto out = text(toJson(decision));
  if (out) out->push_back('\n');
  return out;
}

std::optional<HookEvent> Wire::decodeHookEvent(std::string_view bytes) {
  auto value = parseObject(bytes);
  return value ? hookEventFromJson(*value) : std::nullopt;
}

std::optional<Decision> Wire::decodeDecision(std::string_view bytes) {
  auto value = parseObject(bytes);
  return value ? decisionFromJson(*value) : std::nullopt;
}

}  // namespace corvane
