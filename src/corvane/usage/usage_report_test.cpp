#include "corvane/usage/usage_report.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

const Timestamp kReportTime = Timestamp(std::chrono::seconds(1740821400));  // Sat 2025-03-01 09:30:00Z

TEST(UsageReportTest, BarsAndResetTexts) {
  EXPECT_EQ(UsageReport::bar(42), "████████░░░░░░░░░░░░");
  EXPECT_EQ(UsageReport::bar(0), "░░░░░░░░░░░░░░░░░░░░");
  EXPECT_EQ(UsageReport::bar(150), "████████████████████");
  EXPECT_EQ(UsageReport::bar(-1), "░░░░░░░░░░░░░░░░░░░░");

  test::ScopedEnv tz("TZ", "UTC");
  tzset();
  const struct {
    std::chrono::seconds left;
    const char* expected;
  } cases[] = {
      {2h + 14min + 30s, "resets in 2 h 14 min"}, {14min, "resets in 14 min"},
      {59s, "resets in under a minute"},          {24h, "resets in 24 h 0 min"},
      {24h + 1s, "resets Sun 02 Mar 09:30"},      {48h + 30min, "resets Mon 03 Mar 10:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(UsageReport::resetText(kReportTime + c.left, kReportTime), c.expected);
  }
}

TEST(UsageReportTest, RendersEachAgentOrAHint) {
  std::map<AgentKind, UsageSnapshot> live;
  live[AgentKind::claude] = UsageSnapshot{
      {{"five_hour", "5-hour", 42.4, kReportTime + 2h + 14min, 300}, {"seven_day", "Weekly", 100, std::nullopt, 10080}}, kReportTime};
  live[AgentKind::gemini] = UsageSnapshot{{{"primary", "2-hour", 3, std::nullopt, 120}}, kReportTime};
  EXPECT_EQ(UsageReport::render(live, kReportTime),
            "Claude Code\n"
            "  5-hour  ████████░░░░░░░░░░░░   42%  resets in 2 h 14 min\n"
            "  Weekly  ████████████████████  100%\n"
            "Codex\n"
            "  no figures yet (Codex writes them to its session files in ~/.codex/sessions once it has answered)\n"
            "Gemini CLI\n"
            "  2-hour  █░░░░░░░░░░░░░░░░░░░    3%\n");
}

}  // namespace
}  // namespace corvane
