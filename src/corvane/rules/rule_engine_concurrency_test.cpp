#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvane/rules/rule_engine.hpp"

namespace corvane {
namespace {

// One engine evaluated from several threads at once, as the server's handlers do with a snapshot.
TEST(RuleEngineConcurrencyTest, OneEngineServesManyThreads) {
  const RuleEngine engine(RuleEngine::defaultRiskRules(), RuleEngine::defaultAllowRules(), true);
  struct Case {
    std::string command;
    std::optional<std::string> rule;
  };
  const std::vector<Case> cases = {
      {"git push --force origin main", "Force-push"},
      {"npm test && git status", "Test commands + Read-only git"},
      {"bash -lc 'rm -rf ~'", "Recursive delete"},
      {"cat caf\u00e9/.env", "Secrets file"},
      {"npm install", std::nullopt},
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const Case& c = cases[static_cast<size_t>(t + i) % cases.size()];
        HookEvent event;
        event.cwd = "/proj";
        event.command = c.command;
        if (engine.evaluate(event).rule != c.rule) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace corvane
