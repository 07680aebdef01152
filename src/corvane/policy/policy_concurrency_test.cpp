// The tracker and the policy used from many threads at once, as the socket server's handlers do.
// Run under ThreadSanitizer: cmake --preset tsan && ctest --preset tsan -L concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/policy/policy.hpp"
#include "corvane/rules/path_norm.hpp"
#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A fixed instant, 1,700,000,000 seconds after the clock's epoch, so no result depends on the wall
// clock. In the last test, the offsets of 0 to 89 seconds added to it let claims lapse under a ttl
// of 30 or 60.
const Timestamp kT0 = Timestamp{} + seconds(1'700'000'000);

class PolicyConcurrencyTest : public ::testing::Test {
 protected:
  // project_ is built from PathNorm::real of the temp directory, so the later claimOn lookups with
  // project_ + "/file…" name the same paths the tracker stored for events whose cwd is project_.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    ASSERT_FALSE(homeDir_.path().empty());
    project_ = PathNorm::real(temp_.path(), "/") + "/web";
    fs::create_directories(project_);
  }

  // A pre-tool Write from project_ for the given session, with `file` relative to that cwd.
  HookEvent edit(AgentKind agent, const std::string& session, const std::string& file) const {
    HookEvent event;
    event.agent = agent;
    event.kind = EventKind::preTool;
    event.sessionId = session;
    event.cwd = project_;
    event.toolName = "Write";
    event.filePath = file;
    return event;
  }

  test::TempDir temp_;
  test::TempDir homeDir_;
  // Members are built in declaration order, so homeDir_ exists before home_ takes its path.
  test::ScopedHome home_{homeDir_.path()};
  std::string project_;
};

// Two sessions released at the same moment to claim the same file: exactly one wins, and the
// stored claim is the winner's.
TEST_F(PolicyConcurrencyTest, ExactlyOneOfTwoRacingSessionsGetsTheClaim) {
  CollisionTracker tracker(60);
  // Each round uses its own file name, so claims won in earlier rounds never take part in later
  // ones.
  constexpr int kRounds = 200;
  std::vector<std::optional<Collision>> results[2];
  results[0].resize(kRounds);
  results[1].resize(kRounds);
  // The barrier releases both threads together at the start of every round, so their check calls
  // race on the same file.
  std::barrier start(2);
  std::vector<std::thread> threads;
  for (int side = 0; side < 2; ++side) {
    threads.emplace_back([&, side] {
      const std::string key = side == 0 ? "claude:A" : "codex:B";
      for (int round = 0; round < kRounds; ++round) {
        const HookEvent event =
            edit(side == 0 ? AgentKind::claude : AgentKind::codex, key, "file" + std::to_string(round) + ".ts");
        start.arrive_and_wait();
        results[side][static_cast<size_t>(round)] = tracker.check(event, key, true, kT0);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (size_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A side wins when check returned no collision. Exactly one must win: two winners would mean
    // both claimed the file, and two losers would mean neither did.
    const bool aWon = !results[0][round].has_value();
    const bool bWon = !results[1][round].has_value();
    ASSERT_NE(aWon, bWon);
    const auto claim = tracker.claimOn(project_ + "/file" + std::to_string(round) + ".ts");
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->sessionKey, aWon ? "claude:A" : "codex:B");
    const auto& loser = results[aWon ? 1 : 0][round];
    // The loser's collision names the session that holds the stored claim, so the answer and the
    // tracker agree.
    EXPECT_EQ(loser->otherSessionKey, claim->sessionKey);
  }
}

// The same race through Policy::evaluate: one allowed edit, one collision ask.
TEST_F(PolicyConcurrencyTest, ExactlyOneOfTwoRacingEvaluationsIsAllowed) {
  Policy policy(RuleEngine(RuleEngine::defaultRiskRules(), RuleEngine::defaultAllowRules(), true),
                std::make_shared<CollisionTracker>(60));
  constexpr int kRounds = 100;
  std::atomic<int> allowed{0};
  std::atomic<int> collided{0};
  std::barrier start(2);
  std::vector<std::thread> threads;
  for (int side = 0; side < 2; ++side) {
    threads.emplace_back([&, side] {
      for (int round = 0; round < kRounds; ++round) {
        // The keys are claude:A and cursor:B. Edits inside project_ are allowed by the default
        // rules, so only the guard can turn one into an ask.
        const HookEvent event = edit(side == 0 ? AgentKind::claude : AgentKind::cursor, side == 0 ? "A" : "B",
                                     "race" + std::to_string(round) + ".ts");
        start.arrive_and_wait();
        const Decision decision = policy.evaluate(event, kT0);
        if (decision.verdict == Verdict::allow) ++allowed;
        if (decision.rule == "Collision guard") ++collided;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each round gives one allow and one collision ask, so 100 rounds give 100 of each. A round with
  // two allows or two asks would break both counts.
  EXPECT_EQ(allowed.load(), kRounds);
  EXPECT_EQ(collided.load(), kRounds);
}

// Evaluations, claims, forgetting, rule updates, guard switches and ttl changes all at once. Every
// answer must be one the policy can give for these events in some state of the switches.
TEST_F(PolicyConcurrencyTest, ManyThreadsEvaluateForgetAndUpdateAtOnce) {
  // The tracker is held here as well, so other threads can release, look up and retune it directly
  // while evaluations run.
  auto tracker = std::make_shared<CollisionTracker>(60);
  Policy policy(RuleEngine(RuleEngine::defaultRiskRules(), RuleEngine::defaultAllowRules(), true), tracker);
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> evaluations{0};

  // The answers this mix can give: pass-through while allowEditsInProject is off, an allow from
  // the edit or test-command rules, or a collision ask. The "(web, " in the reason comes from
  // project_'s last component.
  auto expected = [](const Decision& d) {
    if (d == Decision::passThrough()) return true;  // allowEditsInProject switched off
    if (d.verdict == Verdict::allow) return d.rule == "Edits inside the project" || d.rule == "Test commands";
    return d.verdict == Verdict::ask && d.risky && d.rule == "Collision guard" && d.reason &&
           d.reason->find(" is being edited by another agent (web, ") != std::string::npos;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const AgentKind agent = t % 2 == 0 ? AgentKind::claude : AgentKind::codex;
      for (int i = 0; i < 300; ++i) {
        // The four sessions share the five files f0.ts to f4.ts, so their claims keep colliding.
        HookEvent event = edit(agent, "s" + std::to_string(t), "f" + std::to_string(i % 5) + ".ts");
        // Every seventh event is `npm test` with no file path, and every eleventh is a permission
        // request. Neither ever claims.
        if (i % 7 == 0) {
          event.toolName = "Bash";
          event.command = "npm test";
          event.filePath.reset();
        }
        if (i % 11 == 0) event.kind = EventKind::permissionRequest;
        if (!expected(policy.evaluate(event, kT0 + seconds(i % 90)))) ++unexpected;
        ++evaluations;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // Even i gives claude:s0 and claude:s2, and odd i gives codex:s1 and codex:s3. These are the
      // keys of the four evaluating threads (t % 2 picks the agent).
      policy.forget((i % 2 == 0 ? "claude:s" : "codex:s") + std::to_string(i % 4));
      tracker->release("nobody");
      (void)tracker->claimOn(project_ + "/f0.ts");
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // Every third update switches allowEditsInProject off, which is where the pass-through
      // answers come from.
      policy.update([i](RuleEngine& engine) { engine.allowEditsInProject = i % 3 != 0; });
      (void)policy.snapshot();
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      policy.setCollisionGuard(i % 2 == 0);
      tracker->setTtl(i % 2 == 0 ? 60 : 30);
      (void)policy.collisionGuard();
      (void)tracker->ttl();
      (void)policy.projectRoot(edit(AgentKind::gemini, "g" + std::to_string(i % 600), "x"));
      std::this_thread::yield();
    }
  });
  // Only the four evaluating threads end on their own. The three mutators loop until stop is set
  // after those threads have joined.
  for (size_t t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  for (size_t t = 4; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(evaluations.load(), 4 * 300);
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace corvane
