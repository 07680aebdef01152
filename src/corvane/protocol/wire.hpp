// Wire: the socket's framing. One message is one compact JSON object followed by one line feed;
// the writer escapes line breaks inside strings, so a message is exactly one line.
//
//   std::optional<std::string> bytes = Wire::line(event);   // "{...}\n"
//   std::optional<Decision> d = Wire::decodeDecision(lineWithoutFeed);
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "corvane/protocol/records.hpp"

namespace corvane {

struct Wire {
  // Compact JSON text of `value` (no line feed); absent when it cannot be written (a string that
  // is not valid UTF-8).
  static std::optional<std::string> text(const nlohmann::json& value);

  // The record's JSON form followed by 0x0A; absent when encoding fails.
  static std::optional<std::string> line(const HookEvent& event);
  static std::optional<std::string> line(const Decision& decision);

  // Reads one JSON object (no line feed expected). Absent for anything that is not a valid record.
  static std::optional<HookEvent> decodeHookEvent(std::string_view bytes);
  static std::optional<Decision> decodeDecision(std::string_view bytes);
};

}  // namespace corvane
