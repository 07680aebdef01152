// `corvane log` reading a decision log a person or a crash may have damaged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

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
        << R"({"time":"2025-03-01T09:04:00Z","agent":"vim"})" << "\n";
  }
  ProcessResult all = runCli({"log", "--file", file, "-n", "0"}, dir.path());
  EXPECT_EQ(all.exitStatus, 0);
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 4);
  EXPECT_EQ(all.err, "corvane log: skipped 2 unreadable lines in " + file + "\n");

  ProcessResult last = runCli({"log", "--file", file, "-n", "1", "--agent", "claude", "--verdict", "deny"}, dir.path());
  EXPECT_EQ(last.out, "2025-03-01T09:02:00Z  deny   rule     claude       s  rm -rf /  [R]\n");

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
}

}  // namespace
}  // namespace corvane::e2e
