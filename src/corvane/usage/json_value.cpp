#include "corvane/usage/json_value.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane {
namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<double> parseNumber(std::string_view text) {
  text = trimSpacesAndTabs(text);
  // strtod would skip any leading white space, line breaks included; those are not numbers here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0 ||
      std::iscntrl(static_cast<unsigned char>(text.front())) != 0) {
    return std::nullopt;
  }
  const std::string copy(text);  // strtod needs a terminator; the text may hold a NUL
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
constexpr double kLargestSeconds = 9.2e9;

}  // namespace

std::optional<double> JSONValue::doubleValue(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) {
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  }
  if (value->is_string()) return parseNumber(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<Timestamp> JSONValue::date(const nlohmann::json* value) {
  if (std::optional<double> number = doubleValue(value)) {
    double seconds = *number;
    if (seconds <= 0) return std::nullopt;
    if (seconds > 1e12) seconds /= 1000;
    if (seconds >= kLargestSeconds) return std::nullopt;
    return Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::duration<double>(seconds)));
  }
  if (value != nullptr && value->is_string()) return isoDate(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<Timestamp> JSONValue::isoDate(std::string_view text) {
  text = trimSpacesAndTabs(text);
  if (text.empty()) return std::nullopt;
  // Years the 64-bit nanosecond clock cannot hold would overflow in the conversion.
  if (text.size() >= 4) {
    int year = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      year = year * 10 + (text[i] - '0');
    }
    if (year < 1678 || year > 2261) return std::nullopt;
  }
  // Fractional seconds sit after "YYYY-MM-DDTHH:MM:SS"; the whole-second parser reads the rest.
  constexpr size_t kSecondsEnd = 19;
  if (text.size() > kSecondsEnd && text[kSecondsEnd] == '.') {
    size_t end = kSecondsEnd + 1;
    int64_t nanos = 0;
    int digits = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (text[end] - '0');
        ++digits;
      }
      ++end;
    }
    if (end == kSecondsEnd + 1) return std::nullopt;
    for (int i = digits; i < 9; ++i) nanos *= 10;
    std::string whole(text.substr(0, kSecondsEnd));
    whole.append(text.substr(end));
    std::optional<Timestamp> base = parseIso8601(whole);
    if (!base) return std::nullopt;
    return *base + std::chrono::duration_cast<Timestamp::duration>(std::chrono::nanoseconds(nanos));
  }
  return parseIso8601(text);
}

}  // namespace corvane
