#include "corvane/usage/claude_statusline.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using nlohmann::json;

json input(const char* text) {
  return json::parse(text);
}

TEST(ClaudeStatuslineTest, ParseRateLimits) {
  const Timestamp reset = Timestamp(std::chrono::seconds(1735689600));
  const struct {
    const char* input;
    std::vector<UsageWindow> expected;
  } cases[] = {
      {R"({})", {}},
      {R"({"rate_limits": "soon"})", {}},
      {R"({"rate_limits": {"five_hour": {"used_percentage": 42, "resets_at": 1735689600},
                           "seven_day": {"used_percent": "13", "resets_at": 1735689600000}}})",
       {{"five_hour", "5-hour", 42, reset, 300}, {"seven_day", "Weekly", 13, reset, 10080}}},
      {R"({"rate_limits": {"seven_day": {"utilization": 150, "resets_at": "2025-01-01T00:00:00.000Z"}}})",
       {{"seven_day", "Weekly", 150, reset, 10080}}},
      {R"({"rate_limits": {"five_hour": {"used_percentage": -3, "resets_at": 0}}})",
       {{"five_hour", "5-hour", 0, std::nullopt, 300}}},
      {R"({"rate_limits": {"five_hour": {"used_percentage": " 42.5 ", "resets_at": "later"}}})",
       {{"five_hour", "5-hour", 42.5, std::nullopt, 300}}},
      // A present but unusable first key suppresses the window.
      {R"({"rate_limits": {"five_hour": {"used_percentage": true, "used_percent": 10}}})", {}},
      {R"({"rate_limits": {"five_hour": {"used_percentage": null, "used_percent": 10}}})", {}},
      {R"({"rate_limits": {"five_hour": [1], "seven_day": {"resets_at": 1}}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ClaudeStatusline::parseRateLimits(input(c.input)), c.expected);
  }
}

TEST(ClaudeStatuslineTest, SessionAndDirectory) {
  const struct {
    const char* input;
    const char* session;
    const char* cwd;
  } cases[] = {
      {R"({"session_id": "abc", "workspace": {"current_dir": "/a", "project_dir": "/p"}, "cwd": "/c"})", "abc", "/a"},
      {R"({"session_id": 7, "workspace": {"project_dir": "/p"}, "cwd": "/c"})", "", "/c"},
      {R"({"workspace": {"project_dir": "/p", "current_dir": 3}})", "", "/p"},
      {R"({"workspace": "/w"})", "", ""},
      {R"([1, 2])", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ClaudeStatusline::sessionId(input(c.input)), c.session);
    EXPECT_EQ(ClaudeStatusline::cwd(input(c.input)), c.cwd);
  }
}

TEST(ClaudeStatuslineTest, DefaultLine) {
  const std::vector<UsageWindow> both = {{"five_hour", "5-hour", 42.5, std::nullopt, 300},
                                         {"seven_day", "Weekly", 13, std::nullopt, 10080}};
  const std::vector<UsageWindow> small = {{"seven_day", "Weekly", 0.4, std::nullopt, 10080}};
  const std::vector<UsageWindow> other = {{"primary", "2-hour", 1e30, std::nullopt, 120}};
  const struct {
    const char* input;
    const std::vector<UsageWindow>* windows;
    const char* expected;
  } cases[] = {
      {R"({"model": {"display_name": "Opus", "id": "claude-opus"}})", &both, "Opus \u00B7 5h 43% \u00B7 7d 13%"},
      {R"({"model": {"display_name": "", "id": "claude-opus"}})", &small, "7d 0%"},
      {R"({"model": {"id": "claude-opus"}})", nullptr, "claude-opus"},
      {R"({"model": "Sonnet"})", nullptr, "Sonnet"},
      {R"({"model": ""})", nullptr, ""},
      {R"({"model": 4})", nullptr, ""},
      {R"({})", &other, "2-hour 9200000000000000000%"},
  };
  const std::vector<UsageWindow> none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ClaudeStatusline::defaultLine(input(c.input), c.windows ? *c.windows : none), c.expected);
  }
}

}  // namespace
}  // namespace corvane
