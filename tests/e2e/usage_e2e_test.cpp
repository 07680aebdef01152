// `corvane usage` and `corvane usage codex` as a person runs them, against a running `corvane serve`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "corvane/socket/socket_client.hpp"
#include "corvane/usage/usage_keeper.hpp"
#include "e2e_support.hpp"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

ProcessResult runCli(const std::vector<std::string>& args, const std::string& home) {
  ProcessOptions options;
  options.executable = cliPath();
  options.arguments = args;
  options.environment = std::map<std::string, std::string>{{"HOME", home}, {"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};
  options.timeLimit = std::chrono::seconds(30);
  return runProcess(options).value_or(ProcessResult{});
}

// A Codex session file under `sessions` with one rate-limit record.
void writeCodexSession(const std::string& sessions, const std::string& timestamp, double used) {
  const std::string day = sessions + "/2025/03/01";
  fs::create_directories(day);
  std::ofstream(day + "/rollout-2025-03-01T09-00-00-abc.jsonl")
      << R"({"timestamp":")" << timestamp << R"(","type":"session_meta","payload":{}})"
      << "\n"
      << R"({"timestamp":")" << timestamp
      << R"(","type":"event_msg","payload":{"type":"token_count","rate_limits":{"limit_id":"codex","primary":)"
      << R"({"used_percent":)" << used << R"(,"window_minutes":300,"resets_at":4102444800},"secondary":)"
      << R"({"used_percent":3,"window_minutes":10080},"plan_type":"plus"}}})"
      << "\n";
}

TEST(UsageEndToEnd, CodexReadsASessionsDirectoryOnce) {
  TempDir dir;
  const std::string sessions = dir / "sessions";
  writeCodexSession(sessions, "2025-03-01T09:00:00.000Z", 42);

  const ProcessResult json =
      runCli({"usage", "codex", "--sessions", sessions, "--now", "2025-03-01T10:00:00Z", "--json"}, dir.path());
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(json.out,
            R"({"windows":[{"id":"five_hour","label":"5-hour","resetsAt":"2100-01-01T00:00:00Z","usedPercent":42.0,)"
            R"("windowMinutes":300},{"id":"seven_day","label":"Weekly","usedPercent":3.0,"windowMinutes":10080}],)"
            R"("asOf":"2025-03-01T09:00:00Z","planType":"plus"})"
            "\n");

  const ProcessResult text =
      runCli({"usage", "codex", "--sessions", sessions, "--now", "2099-12-31T22:00:00Z"}, dir.path());
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_EQ(text.out,
            "Codex, as of 2025-03-01T09:00:00Z, plan plus\n"
            "  5-hour  ████████░░░░░░░░░░░░   42%  resets in 2 h 0 min\n"
            "  Weekly  █░░░░░░░░░░░░░░░░░░░    3%\n");

  for (const std::string& missing : {dir / "nowhere", sessions + "/2025/03/01/rollout-2025-03-01T09-00-00-abc.jsonl"}) {
    SCOPED_TRACE(missing);
    const ProcessResult none = runCli({"usage", "codex", "--sessions", missing, "--json"}, dir.path());
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_EQ(none.out, "null\n");
  }
  const ProcessResult badNow = runCli({"usage", "codex", "--now", "tomorrow"}, dir.path());
  EXPECT_EQ(badNow.exitStatus, 2);
  EXPECT_EQ(badNow.err, "corvane usage codex: --now: not an ISO 8601 date-time: tomorrow\n");
}

TEST(UsageEndToEnd, ShowsWhatServeKeepsAndWhatCodexWrote) {
  TempDir dir;
  const std::string home = dir / "home";
  ::mkdir(home.c_str(), 0700);

  const ProcessResult nothing = runCli({"usage"}, home);
  EXPECT_EQ(nothing.exitStatus, 0);
  EXPECT_THAT(nothing.out,
              HasSubstr("Claude Code\n  no figures yet (Claude Code reports them to the Corvane status line"));
  EXPECT_THAT(nothing.out, HasSubstr("Codex\n  no figures yet"));
  EXPECT_EQ(runCli({"usage", "--json"}, home).out, "{}\n");

  writeCodexSession(home + "/.codex/sessions", "2025-03-01T09:00:00Z", 7);
  const std::string socket = dir / "serve.sock";
  const std::map<std::string, std::string> env = {{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
  BackgroundProcess serve(cliPath(), {"serve", "--socket", socket}, env);
  ASSERT_TRUE(waitForPath(socket)) << serve.err();

  HookEvent event;
  event.id = Uuid::random();
  event.agent = AgentKind::claude;
  event.kind = EventKind::usage;
  event.timestamp = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  event.usage = std::vector<UsageWindow>{{"five_hour", "5-hour", 42, event.timestamp + std::chrono::hours(3), 300}};
  SocketClient::send(event, socket, 0);

  std::string usageFile;
  {
    test::ScopedHome scoped(home);
    usageFile = UsageKeeper::defaultPath();
  }
  ASSERT_TRUE(waitForPath(usageFile));
  std::string json;
  for (int i = 0; i < 200 && json.find("claude") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    json = runCli({"usage", "--json"}, home).out;
  }
  EXPECT_EQ(serve.stop(SIGTERM), 0);
  struct stat st {};
  ASSERT_EQ(::stat(usageFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  const nlohmann::json shown = nlohmann::json::parse(json);
  EXPECT_EQ(shown["claude"]["windows"], nlohmann::json::parse(R"([{"id":"five_hour","label":"5-hour","resetsAt":")" +
                                                              formatIso8601(*event.usage->at(0).resetsAt) +
                                                              R"(","usedPercent":42.0,"windowMinutes":300}])"));
  EXPECT_EQ(shown["claude"]["asOf"], formatIso8601(event.timestamp));
  EXPECT_EQ(shown["codex"]["asOf"], "2025-03-01T09:00:00Z");
  EXPECT_EQ(shown["codex"]["windows"].size(), 2U);
  const std::string text = runCli({"usage"}, home).out;
  EXPECT_THAT(text, HasSubstr("Claude Code\n  5-hour  ████████░░░░░░░░░░░░   42%  resets in 2 h 59 min\n"));
  EXPECT_THAT(text, HasSubstr("Codex\n  5-hour  █░░░░░░░░░░░░░░░░░░░    7%  resets "));
}

}  // namespace
}  // namespace corvane::e2e
