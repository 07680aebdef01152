// PayloadField: lookups for payloads whose tool arguments vary by agent and tool.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct PayloadField {
  static constexpr std::array<std::string_view, 9> pathKeys = {
      "file_path", "path", "absolute_path", "target_file", "filePath",
      "Path",      "TargetFile", "AbsolutePath", "notebook_path"};
  static constexpr std::array<std::string_view, 4> commandKeys = {"command", "CommandLine", "commandLine", "cmd"};

  // An object is returned as it is; a string holding an object's JSON is parsed; anything else
  // (absent, null, array, number, other text) gives an empty object.
  static nlohmann::json object(const nlohmann::json* value);
  static nlohmann::json object(const nlohmann::json& value) { return object(&value); }

  // The value of the first key in `keys` that holds a non-empty string; absent when none does.
  template <size_t N>
  static std::optional<std::string> first(const nlohmann::json& map, const std::array<std::string_view, N>& keys) {
    if (!map.is_object()) return std::nullopt;
    for (std::string_view key : keys) {
      auto it = map.find(key);
      if (it != map.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
      }
    }
    return std::nullopt;
  }
};

}  // namespace corvane
