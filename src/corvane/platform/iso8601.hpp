// Internet date-times (RFC 3339) as the system's records carry them.
//
//   formatIso8601(t)                        -> "2025-03-01T09:30:00Z" (UTC, whole seconds)
//   parseIso8601("2025-03-01T10:30:00+01:00") -> the same instant
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Timestamp = std::chrono::system_clock::time_point;

// UTC, four-digit year, whole seconds (the fraction is dropped, rounding towards the past).
std::string formatIso8601(Timestamp t);

// YYYY-MM-DDTHH:MM:SS followed by Z or a numeric offset (+HH:MM, -HH:MM, +HHMM). No fractional
// seconds, no lower-case letters, no surrounding white space; invalid dates are absent.
std::optional<Timestamp> parseIso8601(std::string_view text);

}  // namespace corvane
