#include "statusline_tap.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// True once `pid` has ended (gone, or a zombie waiting for its reaper); false after 10 s.
bool processEnds(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t readPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

TEST(StatuslineTapTest, RunOriginalPassesBytesBothWays) {
  const std::string input = "{\"session_id\":\"s\"}\n";
  EXPECT_EQ(
      StatuslineTap::runOriginal("printf '[%s]' \"$CORVANE_STATUSLINE_CHAINED\"; cat; printf '\\001\\377'", input),
      "[1]" + input + "\x01\xff");
  // A command that never reads a large input still has its output taken at once.
  EXPECT_EQ(StatuslineTap::runOriginal("echo quick", std::string(4 << 20, 'x')), "quick\n");
  EXPECT_EQ(StatuslineTap::runOriginal("exit 3", input), "");
}

TEST(StatuslineTapTest, RunOriginalEndsTheWholeGroupAtTheLimit) {
  test::TempDir dir;
  const std::string pidFile = dir / "sleeper";
  // The full two seconds: a loaded machine may take a while just to start the shell.
  EXPECT_EQ(StatuslineTap::runOriginal("sleep 5 & echo $! > '" + pidFile + "'; wait; echo late", ""), "");
  const pid_t sleeper = readPid(pidFile);
  ASSERT_GT(sleeper, 1);
  EXPECT_TRUE(processEnds(sleeper));

  // What was printed before the limit is kept, a partial line too.
  EXPECT_EQ(StatuslineTap::runOriginal("echo first; printf partial; exec sleep 5", ""), "first\npartial");
}

}  // namespace
}  // namespace corvane
