// ClaudeStatusline: reads the JSON object Claude Code hands its status-line command (session,
// directory, model, and for subscribers the rate-limit windows) and builds Corvane's own line.
//
//   nlohmann::json input = nlohmann::json::parse(stdinText);
//   std::vector<UsageWindow> windows = ClaudeStatusline::parseRateLimits(input);
//   std::string line = ClaudeStatusline::defaultLine(input, windows);   // "Opus · 5h 42% · 7d 13%"
//
// All functions are pure; any JSON value is accepted (a non-object reads as empty).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "corvane/protocol/records.hpp"

namespace corvane {

struct ClaudeStatusline {
  // The "five_hour" and "seven_day" windows of "rate_limits", in that order, those that carry a
  // readable used percentage.
  static std::vector<UsageWindow> parseRateLimits(const nlohmann::json& json);
  static std::string sessionId(const nlohmann::json& json);
  // workspace.current_dir, else cwd, else workspace.project_dir, else "".
  static std::string cwd(const nlohmann::json& json);
  // The model name and one "5h 42%" piece per window, joined with " · "; "" with neither.
  static std::string defaultLine(const nlohmann::json& json, const std::vector<UsageWindow>& windows);
};

}  // namespace corvane
