// `corvane serve` as a person runs it: events printed, hooks answered, a clean stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "e2e_support.hpp"

namespace corvane::e2e {
namespace {

using testing::HasSubstr;

TEST(ServeEndToEnd, PrintsEachEventAnswersAndStopsCleanly) {
  TempDir dir;
  const std::string home = dir.path() + "/home";
  ::mkdir(home.c_str(), 0700);
  const std::string socket = dir.path() + "/serve.sock";
  const std::map<std::string, std::string> env = {{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
  BackgroundProcess serve(cliPath(), {"serve", "--socket", socket}, env);
  ASSERT_TRUE(serve.running());
  ASSERT_TRUE(waitForPath(socket)) << serve.err();

  std::map<std::string, std::string> hookEnv = env;
  hookEnv["CORVANE_SOCKET"] = socket;
  const HookResult pre = runHook({"claude", "PreToolUse"},
                                 R"({"session_id":"s-7","cwd":"/w","tool_name":"Bash","tool_input":{"command":"npm test"}})",
                                 hookEnv);
  EXPECT_EQ(pre.exitStatus, 0);
  EXPECT_THAT(pre.out, HasSubstr("Corvane auto-approved (Test commands)"));
  runHook({"claude", "SessionEnd"}, R"({"session_id":"s-7","cwd":"/w"})", hookEnv);

  EXPECT_EQ(serve.stop(SIGTERM), 0);
  struct stat st {};
  EXPECT_NE(::lstat(socket.c_str(), &st), 0);  // the socket file is gone
  const std::string out = serve.out();
  EXPECT_THAT(out, testing::ContainsRegex(R"(Z claude preTool s-7 npm test -> allow \[Test commands\])"));
  EXPECT_THAT(out, HasSubstr(" claude sessionEnd s-7 in /w\n"));
  EXPECT_THAT(serve.err(), HasSubstr("listening on " + socket));
}

TEST(ServeEndToEnd, ReportsASocketItCannotBind) {
  TempDir dir;
  const std::map<std::string, std::string> env = {{"HOME", dir.path()}, {"PATH", "/usr/bin:/bin"}};
  BackgroundProcess serve(cliPath(), {"serve", "--socket", dir.path() + "/no/such/dir/s.sock"}, env);
  EXPECT_EQ(serve.stop(0, std::chrono::seconds(10)), 1);
  EXPECT_THAT(serve.err(), HasSubstr("corvane serve: Could not bind the socket at " + dir.path() +
                                     "/no/such/dir/s.sock: No such file or directory"));
}

}  // namespace
}  // namespace corvane::e2e
