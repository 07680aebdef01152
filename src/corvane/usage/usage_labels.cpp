#include "corvane/usage/usage_labels.hpp"

namespace corvane {

UsageLabel UsageLabels::window(std::optional<int64_t> minutes, const std::string& fallbackId) {
  if (!minutes || *minutes <= 0) return {fallbackId, fallbackId};
  const int64_t m = *minutes;
  if (m == 300) return {"five_hour", "5-hour"};
  if (m == 10080) return {"seven_day", "Weekly"};
  if (m % 1440 == 0) return {fallbackId, std::to_string(m / 1440) + "-day"};
  if (m % 60 == 0) return {fallbackId, std::to_string(m / 60) + "-hour"};
  return {fallbackId, std::to_string(m) + "-minute"};
}

}  // namespace corvane
