#include "corvane/adapters/payload_field.hpp"

namespace corvane {

nlohmann::json PayloadField::object(const nlohmann::json* value) {
  if (value == nullptr) return nlohmann::json::object();
  if (value->is_object()) return *value;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  }
  return nlohmann::json::object();
}

}  // namespace corvane
