#include "corvane/decisions/log_entry.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(LogEntry, KindToolAndRiskyRoundTripAndAreLeftOutWhenAbsent) {
  HookEvent event;
  event.agent = AgentKind::cursor;
  event.kind = EventKind::permissionRequest;
  event.sessionId = "c-1";
  event.cwd = "/w";
  event.toolName = "Shell";
  event.command = "git push --force";
  const LogEntry entry = LogEntry::make(event, Decision{Verdict::ask, "Rewrites history", "Force-push", true},
                                        Decider::user, *parseIso8601("2025-03-01T09:30:00Z"));
  EXPECT_EQ(entry.kind, EventKind::permissionRequest);
  EXPECT_EQ(entry.tool, "Shell");
  EXPECT_EQ(entry.risky, true);
  const std::optional<std::string> line = logLine(entry);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            R"({"time":"2025-03-01T09:30:00Z","agent":"cursor","sessionId":"c-1","cwd":"/w",)"
            R"("kind":"permissionRequest","tool":"Shell","action":"git push --force","verdict":"ask","risky":true,)"
            R"("decider":"user","rule":"Force-push","reason":"Rewrites history"})");
  EXPECT_EQ(parseLogLine(*line), entry);

  LogEntry bare = entry;
  bare.kind.reset();
  bare.tool.reset();
  bare.risky.reset();
  const std::string bareLine = logLine(bare).value();
  EXPECT_EQ(bareLine.find("\"kind\""), std::string::npos);
  EXPECT_EQ(bareLine.find("\"tool\""), std::string::npos);
  EXPECT_EQ(bareLine.find("\"risky\""), std::string::npos);
  EXPECT_EQ(parseLogLine(bareLine), bare);
}

TEST(LogEntry, OlderLinesReadAndMistypedNewKeysReject) {
  const std::string older =
      R"({"time":"2025-03-01T09:00:00Z","agent":"claude","sessionId":"s","cwd":"/w","action":"ls",)"
      R"("verdict":"allow","decider":"rule"})";
  const std::optional<LogEntry> read = parseLogLine(older);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->kind, std::nullopt);
  EXPECT_EQ(read->tool, std::nullopt);
  EXPECT_EQ(read->risky, std::nullopt);

  static const struct {
    const char* extra;
    bool readable;
  } cases[] = {
      {R"("kind":"preTool")", true},     {R"("kind":null)", true}, {R"("risky":null)", true},
      {R"("kind":"PreToolUse")", false}, {R"("kind":3)", false},   {R"("tool":true)", false},
      {R"("risky":"yes")", false},       {R"("risky":1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const std::string line = older.substr(0, older.size() - 1) + "," + c.extra + "}";
    EXPECT_EQ(parseLogLine(line).has_value(), c.readable);
  }
}

}  // namespace
}  // namespace corvane
