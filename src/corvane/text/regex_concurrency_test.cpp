#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvane/text/graphemes.hpp"
#include "corvane/text/regex.hpp"

namespace corvane {
namespace {

// Many threads compiling their own patterns and searching shared ones at once: the shared
// patterns' matchers are handed from thread to thread.
TEST(RegexConcurrencyTest, ThreadsShareCompiledPatternsSafely) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  const Regex shared("^git\\s+push\\b", {.caseInsensitive = true});
  const Regex sharedWithCase("(\\w+)=(\\w+)");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong, &shared, &sharedWithCase] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string own = "own" + std::to_string((t * kRounds + i) % 50) + "\\d";
        if (!Regex(own).search("x own" + std::to_string((t * kRounds + i) % 50) + "7")) ++wrong;
        if (!Regex("^git\\s+push\\b", {.caseInsensitive = true}).search("GIT push -f")) ++wrong;
        if (Regex("(").valid()) ++wrong;
        if (Regex("(\\w+)=(\\w+)").replaceAll("a=b c=d", "$2=$1") != "b=a d=c") ++wrong;
        if (userPerceivedCharacters("\u00e9;x").size() != 3) ++wrong;
        const Regex copy = shared;
        if (!copy.search("GIT PUSH --force") || shared.search("git pull")) ++wrong;
        const RegexSearch found = sharedWithCase.search("x \u00e9=" + std::to_string(i));
        if (!found || found.begin != 2) ++wrong;
        if (sharedWithCase.replaceAll("a=b", "$2=$1") != "b=a") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace corvane
