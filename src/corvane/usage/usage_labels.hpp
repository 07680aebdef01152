// UsageLabels: names a rate-limit window from its length, so that windows of the same length get
// the same id and label whichever agent reported them.
//
//   UsageLabels::window(300, "primary")    -> {"five_hour", "5-hour"}
//   UsageLabels::window(120, "primary")    -> {"primary", "2-hour"}
//   UsageLabels::window({}, "secondary")   -> {"secondary", "secondary"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

struct UsageLabel {
  std::string id;
  std::string label;
  bool operator==(const UsageLabel&) const = default;
};

struct UsageLabels {
  static UsageLabel window(std::optional<int64_t> minutes, const std::string& fallbackId);
};

}  // namespace corvane
