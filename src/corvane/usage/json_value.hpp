// JSONValue: lenient readings of untyped JSON values from other programs' files, where a number
// may arrive as a number or as text and a time as epoch seconds, epoch milliseconds or ISO 8601.
//
//   JSONValue::doubleValue(&obj["used_percentage"])   // 42.5 from 42.5 or " 42.5 "
//   JSONValue::date(&obj["resets_at"])                // from 1735689600, 1735689600000 or text
//
// A null pointer stands for an absent value. All functions are pure and thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "corvane/platform/iso8601.hpp"

namespace corvane {

struct JSONValue {
  // A finite number from a JSON number, or from a string holding exactly one C-locale floating
  // point number (spaces and tabs around it allowed). Booleans and everything else are absent.
  static std::optional<double> doubleValue(const nlohmann::json* value);

  // A number above zero is epoch seconds, or epoch milliseconds above 10^12; zero or less is
  // absent. A string that is not a number is read with isoDate. Instants the clock cannot hold
  // (beyond the year 2262) are absent.
  static std::optional<Timestamp> date(const nlohmann::json* value);

  // An ISO 8601 date-time (YYYY-MM-DDTHH:MM:SS, optional fractional seconds, then Z or a numeric
  // offset with or without a colon), spaces and tabs around it allowed.
  static std::optional<Timestamp> isoDate(std::string_view text);
};

}  // namespace corvane
