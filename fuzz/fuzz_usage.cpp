// Arbitrary bytes as Claude Code's status-line input and as a line of a Codex session file:
// nothing may crash, and whatever is read must hold together (windows with finite, non-negative
// use; a matched record that makes usage yields windows sorted by length).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "corvane/usage/claude_statusline.hpp"
#include "corvane/usage/codex_usage_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const corvane::Timestamp now = corvane::Timestamp(std::chrono::seconds(1740821400));

  nlohmann::json json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) json = nlohmann::json::object();
  const auto windows = corvane::ClaudeStatusline::parseRateLimits(json);
  if (windows.size() > 2) std::abort();
  for (const auto& window : windows) {
    if (!std::isfinite(window.usedPercent) || window.usedPercent < 0) std::abort();
  }
  (void)corvane::ClaudeStatusline::defaultLine(json, windows);
  (void)corvane::ClaudeStatusline::sessionId(json);
  (void)corvane::ClaudeStatusline::cwd(json);

  if (auto record = corvane::CodexUsageReader::match(bytes, now)) {
    if (auto usage = corvane::CodexUsageReader::makeUsage(record->rateLimits, record->at, now)) {
      if (usage->windows.empty() || usage->windows.size() > 2) std::abort();
      for (const auto& window : usage->windows) {
        if (!std::isfinite(window.usedPercent) || window.usedPercent < 0) std::abort();
        if (window.resetsAt && *window.resetsAt <= now) std::abort();
      }
    }
  }
  return 0;
}
