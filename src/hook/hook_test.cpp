#include "hook.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane {
namespace {

TEST(HoldWait, ParsesAndClamps) {
  struct Case {
    std::optional<std::string> value;
    double expected;
  } cases[] = {
      {std::nullopt, 570}, {"", 570},      {"abc", 570}, {" 30", 570},  {"30 ", 570},      {"inf", 570},
      {"nan", 570},        {"0", 1},       {"-5", 1},    {"1", 1},      {"1e2", 100},      {"900", 570},
      {"570", 570},        {"12.5", 12.5}, {"30s", 570}, {"0x10", 570}, {"infinity", 570}, {"+7", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(holdWait(c.value), c.expected);
  }
}

TEST(HostInfo, TakesTerminalVariablesAndAnAncestor) {
  const std::map<std::string, std::string> env = {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_SESSION_ID", "t"},
                                                  {"ITERM_SESSION_ID", "i"},     {"TMUX_PANE", "%3"},
                                                  {"HOME", "/home/u"},           {"WARP_X", "w"}};
  const HostInfo host = hostInfo(env);
  EXPECT_EQ(host.termProgram, "iTerm.app");
  EXPECT_EQ(host.termSessionId, "t");
  EXPECT_EQ(host.itermSessionId, "i");
  EXPECT_EQ(host.tmuxPane, "%3");
  EXPECT_EQ(host.env, (std::map<std::string, std::string>{{"ITERM_SESSION_ID", "i"},
                                                          {"TERM_PROGRAM", "iTerm.app"},
                                                          {"TERM_SESSION_ID", "t"},
                                                          {"TMUX_PANE", "%3"},
                                                          {"WARP_X", "w"}}));
  // Without a terminal anywhere up the tree the agent is the parent; with one, the terminal's owner.
  ASSERT_TRUE(host.agentPid.has_value());
  if (!host.tty) {
    EXPECT_EQ(*host.agentPid, ::getppid());
  } else {
    EXPECT_EQ(host.tty->rfind("/dev/", 0), 0U);
  }
  const HostInfo bare = hostInfo({});
  EXPECT_FALSE(bare.termProgram.has_value());
  EXPECT_EQ(bare.env, (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace corvane
