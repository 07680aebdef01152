#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvane/text/graphemes.hpp"
#include "corvane/text/regex.hpp"

namespace corvane {
namespace {

// Many threads compiling, looking up and matching the same and different patterns at once.
TEST(RegexConcurrencyTest, ThreadsShareTheCacheSafely) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string own = "own" + std::to_string((t * kRounds + i) % 50) + "\\d";
        if (!Regex(own).search("x own" + std::to_string((t * kRounds + i) % 50) + "7")) ++wrong;
        if (!Regex("^git\\s+push\\b", {.caseInsensitive = true}).search("GIT push -f")) ++wrong;
        if (Regex("(").valid()) ++wrong;
        if (Regex("(\\w+)=(\\w+)").replaceAll("a=b c=d", "$2=$1") != "b=a d=c") ++wrong;
        if (userPerceivedCharacters("\u00e9;x").size() != 3) ++wrong;
        if (i % 97 == 0) Regex::setCacheEnabled(i % 2 == 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Regex::setCacheEnabled(true);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace corvane
