// `corvane log` reading a decision log a person or a crash may have damaged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "e2e_support.hpp"

namespace corvane::e2e {
namespace {

ProcessResult runCli(const std::vector<std::string>& args, const std::string& home) {
  ProcessOptions options;
  options.executable = cliPath();
  options.arguments = args;
  options.environment = std::map<std::string, std::string>{{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
  options.timeLimit = std::chrono::seconds(20);
  return runProcess(options).value_or(ProcessResult{});
}

std::string entry(const std::string& time, const std::string& agent, const std::string& action,
                  const std::string& verdict, const std::string& decider) {
  return R"({"time":")" + time + R"(","agent":")" + agent + R"(","sessionId":"s","cwd":"/w","action":")" + action +
         R"(","verdict":")" + verdict + R"(","decider":")" + decider + R"(","rule":"R"})";
}

TEST(LogEndToEnd, FiltersCountsAndSkipsDamagedLines) {
  TempDir dir;
  const std::string file = dir.path() + "/decisions.jsonl";
  {
    std::ofstream out(file);
    out << entry("2025-03-01T09:00:00Z", "claude", "ls", "allow", "rule") << "\n"
        << "{\"time\": broken\n"
        << entry("2025-03-01T09:01:00Z", "codex", "npm publish", "ask", "user") << "\n"
        << entry("2025-03-01T09:02:00Z", "claude", "rm -rf /", "deny", "rule") << "\n"
        << entry("2025-03-01T09:03:00Z", "claude", "git push", "ask", "timeout") << "\n"
        << R"({"time":"2025-03-01T09:04:00Z","agent":"vim"})"
        << "\n";
  }
  ProcessResult all = runCli({"log", "--file", file, "-n", "0"}, dir.path());
  EXPECT_EQ(all.exitStatus, 0);
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 4);
  EXPECT_EQ(all.err, "corvane log: skipped 2 unreadable lines in " + file + "\n");

  ProcessResult last = runCli({"log", "--file", file, "-n", "1", "--agent", "claude", "--verdict", "deny"}, dir.path());
  EXPECT_EQ(last.out, "2025-03-01T09:02:00Z  deny         rule     claude       -                  s  rm -rf /  [R]\n");

  ProcessResult json = runCli({"log", "--file", file, "-n", "2", "--json"}, dir.path());
  EXPECT_EQ(json.out, entry("2025-03-01T09:02:00Z", "claude", "rm -rf /", "deny", "rule") + "\n" +
                          entry("2025-03-01T09:03:00Z", "claude", "git push", "ask", "timeout") + "\n");

  ProcessResult byDecider = runCli({"log", "--file", file, "--decider", "user"}, dir.path());
  EXPECT_THAT(byDecider.out, testing::HasSubstr("npm publish"));
  EXPECT_EQ(std::count(byDecider.out.begin(), byDecider.out.end(), '\n'), 1);

  ProcessResult missing = runCli({"log"}, dir.path());
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_THAT(missing.err, testing::HasSubstr("corvane log: cannot read " +
                                              supportDirectoryFor({{"HOME", dir.path()}}) + "/decisions.jsonl"));
  ProcessResult badFilter = runCli({"log", "--verdict", "maybe"}, dir.path());
  EXPECT_NE(badFilter.exitStatus, 0);

  // Newer lines carry the event's kind and whether the action was risky.
  std::ofstream(file, std::ios::app)
      << R"({"time":"2025-03-01T09:05:00Z","agent":"cursor","sessionId":"c","cwd":"/w","kind":"permissionRequest",)"
         R"("tool":"Shell","action":"git push --force","verdict":"ask","risky":true,"decider":"timeout",)"
         R"("rule":"Force-push","reason":"Rewrites shared history"})"
      << "\n"
      << R"({"time":"2025-03-01T09:06:00Z","agent":"claude","sessionId":"s","cwd":"/w","kind":"preTool",)"
         R"("action":"make","verdict":"ask","risky":false,"decider":"rule"})"
      << "\n";
  EXPECT_EQ(runCli({"log", "--file", file, "-n", "2"}, dir.path()).out,
            "2025-03-01T09:05:00Z  ask (risky)  timeout  cursor       permissionRequest  c  git push --force  "
            "[Force-push: Rewrites shared history]\n"
            "2025-03-01T09:06:00Z  ask          rule     claude       preTool            s  make\n");
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Waits until the follower has printed `needle`; false after ten seconds.
bool waitForOutput(const BackgroundProcess& follower, const std::string& needle) {
  for (int i = 0; i < 500; ++i) {
    if (follower.out().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(LogEndToEnd, FollowPrintsEachNewLineOnceThroughTruncationAndReplacement) {
  TempDir dir;
  const std::string file = dir.path() + "/decisions.jsonl";
  std::ofstream(file) << entry("2025-03-01T09:00:00Z", "claude", "first", "allow", "rule") << "\n";
  BackgroundProcess follower(cliPath(), {"log", "--file", file, "--follow"},
                             {{"HOME", dir.path()}, {"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(waitForOutput(follower, "first"));

  // A line written in two pieces is printed once it is whole.
  {
    std::ofstream out(file, std::ios::app);
    out << entry("2025-03-01T09:01:00Z", "claude", "second", "allow", "rule").substr(0, 20) << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    out << entry("2025-03-01T09:01:00Z", "claude", "second", "allow", "rule").substr(20) << "\n";
  }
  ASSERT_TRUE(waitForOutput(follower, "second"));

  // Truncated (shorter than what was read): read again from the start.
  std::ofstream(file, std::ios::trunc) << entry("2025-03-01T09:02:00Z", "codex", "third", "deny", "rule") << "\n";
  ASSERT_TRUE(waitForOutput(follower, "third"));

  // Replaced by another file, longer than the old one: the new file is read from its start.
  const std::string fresh = dir.path() + "/fresh.jsonl";
  std::ofstream(fresh) << entry("2025-03-01T09:03:00Z", "codex", "fourth", "deny", "rule") << "\n"
                       << entry("2025-03-01T09:04:00Z", "codex", "fifth", "allow", "rule") << "\n"
                       << entry("2025-03-01T09:05:00Z", "codex", "sixth", "allow", "rule") << "\n";
  ASSERT_EQ(std::rename(fresh.c_str(), file.c_str()), 0);
  ASSERT_TRUE(waitForOutput(follower, "sixth"));
  std::ofstream(file, std::ios::app) << entry("2025-03-01T09:06:00Z", "codex", "seventh", "allow", "rule") << "\n";
  ASSERT_TRUE(waitForOutput(follower, "seventh"));

  EXPECT_EQ(follower.stop(SIGINT), 0);
  const std::string out = follower.out();
  for (const char* action : {"first", "second", "third", "fourth", "fifth", "sixth", "seventh"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(occurrences(out, std::string("  ") + action + "  "), 1U);
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
}

}  // namespace
}  // namespace corvane::e2e
