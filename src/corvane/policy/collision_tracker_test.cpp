#include "corvane/policy/collision_tracker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/rules/path_norm.hpp"
#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Timestamp kStart = Timestamp{} + seconds(1'700'000'000);

// Two projects side by side in a temporary directory: <root>/web and <root>/api.
class CollisionTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = PathNorm::real(temp_.path(), "/");
    fs::create_directories(root_ + "/web/src");
    fs::create_directories(root_ + "/api");
  }

  HookEvent edit(AgentKind agent, const std::string& project, std::optional<std::string> filePath,
                 std::vector<std::string> extra = {}) const {
    HookEvent event;
    event.agent = agent;
    event.kind = EventKind::preTool;
    event.cwd = root_ + "/" + project;
    event.toolName = "Edit";
    event.filePath = std::move(filePath);
    if (!extra.empty()) event.extraPaths = std::move(extra);
    return event;
  }

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  test::TempDir temp_;
  std::string root_;
  CollisionTracker tracker_{60};
};

TEST_F(CollisionTrackerTest, SecondSessionWithinTtlCollidesWithTheFirst) {
  EXPECT_EQ(tracker_.check(edit(AgentKind::claude, "web", "src/app.ts"), "claude:A", true, kStart), std::nullopt);

  const auto collision =
      tracker_.check(edit(AgentKind::codex, "api", path("web/src/app.ts")), "codex:B", true, kStart + seconds(5));
  const Collision expected{path("web/src/app.ts"), "claude:A", "web", AgentKind::claude, kStart};
  EXPECT_EQ(collision, expected);
  // The loser stores nothing.
  const CollisionTracker::Claim held{"claude:A", "web", AgentKind::claude, kStart};
  EXPECT_EQ(tracker_.claimOn(path("web/src/app.ts")), held);
}

TEST_F(CollisionTrackerTest, SameSessionNeverCollidesAndRenewsItsClaim) {
  const HookEvent event = edit(AgentKind::claude, "web", "src/app.ts");
  EXPECT_EQ(tracker_.check(event, "claude:A", true, kStart), std::nullopt);
  EXPECT_EQ(tracker_.check(event, "claude:A", true, kStart + seconds(30)), std::nullopt);
  ASSERT_TRUE(tracker_.claimOn(path("web/src/app.ts")));
  EXPECT_EQ(tracker_.claimOn(path("web/src/app.ts"))->time, kStart + seconds(30));
  // Renewed: still live 50 seconds after the renewal, though 80 after the first claim.
  EXPECT_TRUE(tracker_.check(edit(AgentKind::codex, "web", "src/app.ts"), "codex:B", false, kStart + seconds(80)));
}

TEST_F(CollisionTrackerTest, ClaimLapsesExactlyAtTtl) {
  struct Case {
    const char* name;
    Timestamp::duration age;
    bool collides;
  };
  const Case cases[] = {
      {"same instant", seconds(0), true},
      {"a moment younger than ttl", seconds(60) - milliseconds(1), true},
      {"exactly ttl", seconds(60), false},
      {"older than ttl", seconds(61), false},
      {"claim dated after now", -seconds(10), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionTracker tracker(60);
    tracker.record(edit(AgentKind::claude, "web", "src/app.ts"), "claude:A", kStart);
    const auto collision = tracker.check(edit(AgentKind::codex, "web", "src/app.ts"), "codex:B", false, kStart + c.age);
    EXPECT_EQ(collision.has_value(), c.collides);
  }
}

TEST_F(CollisionTrackerTest, SetTtlTakesEffectOnTheNextCheck) {
  tracker_.record(edit(AgentKind::claude, "web", "src/app.ts"), "claude:A", kStart);
  const HookEvent other = edit(AgentKind::codex, "web", "src/app.ts");
  EXPECT_TRUE(tracker_.check(other, "codex:B", false, kStart + seconds(30)));
  tracker_.setTtl(10);
  EXPECT_EQ(tracker_.ttl(), 10);
  EXPECT_FALSE(tracker_.check(other, "codex:B", false, kStart + seconds(30)));
}

TEST_F(CollisionTrackerTest, CheckWithoutClaimStoresNothing) {
  EXPECT_EQ(tracker_.check(edit(AgentKind::claude, "web", "src/app.ts", {"src/b.ts"}), "claude:A", false, kStart),
            std::nullopt);
  EXPECT_EQ(tracker_.claimOn(path("web/src/app.ts")), std::nullopt);
  EXPECT_EQ(tracker_.claimOn(path("web/src/b.ts")), std::nullopt);
}

TEST_F(CollisionTrackerTest, CheckWithClaimClaimsEveryPathOfTheEvent) {
  EXPECT_EQ(tracker_.check(edit(AgentKind::gemini, "web", "src/app.ts", {"src/b.ts", path("api/c.ts")}), "gemini:G",
                           true, kStart),
            std::nullopt);
  const CollisionTracker::Claim expected{"gemini:G", "web", AgentKind::gemini, kStart};
  for (const char* file : {"web/src/app.ts", "web/src/b.ts", "api/c.ts"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(tracker_.claimOn(path(file)), expected);
  }
}

TEST_F(CollisionTrackerTest, OnlyTheSecondPathClaimedReportsItAndClaimsNothing) {
  tracker_.record(edit(AgentKind::cursor, "api", "shared.ts"), "cursor:C", kStart);
  const auto collision = tracker_.check(edit(AgentKind::claude, "web", "src/app.ts", {path("api/shared.ts")}),
                                        "claude:A", true, kStart + seconds(1));
  const Collision expected{path("api/shared.ts"), "cursor:C", "api", AgentKind::cursor, kStart};
  EXPECT_EQ(collision, expected);
  EXPECT_EQ(tracker_.claimOn(path("web/src/app.ts")), std::nullopt);
}

TEST_F(CollisionTrackerTest, FirstCollidingPathInOrderIsReported) {
  tracker_.record(edit(AgentKind::codex, "web", "src/a.ts"), "codex:B", kStart);
  tracker_.record(edit(AgentKind::cursor, "web", "src/b.ts"), "cursor:C", kStart);
  const auto collision =
      tracker_.check(edit(AgentKind::claude, "web", "src/b.ts", {"src/a.ts"}), "claude:A", true, kStart);
  ASSERT_TRUE(collision);
  EXPECT_EQ(collision->path, path("web/src/b.ts"));
  EXPECT_EQ(collision->otherSessionKey, "cursor:C");
}

TEST_F(CollisionTrackerTest, OnlyEditsAreLookedUpOrRecorded) {
  tracker_.record(edit(AgentKind::claude, "web", "src/app.ts"), "claude:A", kStart);
  struct Case {
    std::optional<std::string> toolName;
    bool isEdit;
  };
  const Case cases[] = {
      {"Read", false}, {"Bash", false}, {"Grep", false},       {std::nullopt, false}, {"editor", false},
      {"Edit", true},  {"EDIT", true},  {"apply_patch", true}, {"write_file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolName.value_or("(no tool)"));
    HookEvent event = edit(AgentKind::codex, "web", "src/app.ts", {"src/other.ts"});
    event.toolName = c.toolName;
    EXPECT_EQ(tracker_.check(event, "codex:B", true, kStart + seconds(1)).has_value(), c.isEdit);

    CollisionTracker fresh(60);
    fresh.record(event, "codex:B", kStart);
    EXPECT_EQ(fresh.claimOn(path("web/src/other.ts")).has_value(), c.isEdit);
    EXPECT_EQ(fresh.check(event, "codex:B", true, kStart), std::nullopt);
    EXPECT_EQ(fresh.claimOn(path("web/src/app.ts")).has_value(), c.isEdit);
  }
}

TEST_F(CollisionTrackerTest, ReleaseRemovesOnlyThatSessionsClaims) {
  tracker_.record(edit(AgentKind::claude, "web", "src/a.ts", {"src/b.ts"}), "claude:A", kStart);
  tracker_.record(edit(AgentKind::codex, "api", "c.ts"), "codex:B", kStart);
  tracker_.release("claude:A");
  EXPECT_EQ(tracker_.claimOn(path("web/src/a.ts")), std::nullopt);
  EXPECT_EQ(tracker_.claimOn(path("web/src/b.ts")), std::nullopt);
  const CollisionTracker::Claim kept{"codex:B", "api", AgentKind::codex, kStart};
  EXPECT_EQ(tracker_.claimOn(path("api/c.ts")), kept);
  EXPECT_EQ(tracker_.check(edit(AgentKind::gemini, "web", "src/a.ts"), "gemini:G", false, kStart), std::nullopt);
  tracker_.release("nobody");
  EXPECT_EQ(tracker_.claimOn(path("api/c.ts")), kept);
}

TEST_F(CollisionTrackerTest, ExpiredClaimStaysUntilAnotherSessionReplacesIt) {
  tracker_.record(edit(AgentKind::claude, "web", "src/app.ts"), "claude:A", kStart);
  const Timestamp later = kStart + seconds(600);
  EXPECT_EQ(tracker_.check(edit(AgentKind::codex, "api", path("web/src/app.ts")), "codex:B", false, later),
            std::nullopt);
  EXPECT_EQ(tracker_.claimOn(path("web/src/app.ts"))->sessionKey, "claude:A");  // not pruned

  EXPECT_EQ(tracker_.check(edit(AgentKind::codex, "api", path("web/src/app.ts")), "codex:B", true, later),
            std::nullopt);
  const CollisionTracker::Claim replaced{"codex:B", "api", AgentKind::codex, later};
  EXPECT_EQ(tracker_.claimOn(path("web/src/app.ts")), replaced);
}

TEST_F(CollisionTrackerTest, PathsAreNormalisedAgainstTheEventsOwnCwd) {
  fs::create_directory_symlink(root_ + "/web", root_ + "/web-link");
  tracker_.record(edit(AgentKind::claude, "web", "./src/app.ts"), "claude:A", kStart);
  const std::string key = path("web/src/app.ts");
  ASSERT_TRUE(tracker_.claimOn(key));

  struct Case {
    const char* cwdProject;
    std::string filePath;
  };
  const Case cases[] = {
      {"web", key},
      {"web", "src/../src/app.ts"},
      {"api", "../web/src/app.ts"},
      {"web-link", "src/app.ts"},
      {"api", path("web-link/src/app.ts")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cwdProject) + " " + c.filePath);
    const auto collision =
        tracker_.check(edit(AgentKind::codex, c.cwdProject, c.filePath), "codex:B", false, kStart + seconds(1));
    ASSERT_TRUE(collision);
    EXPECT_EQ(collision->path, key);
  }
  EXPECT_EQ(CollisionTracker::absolutePath("/private/tmp/x", "/"), "/tmp/x");
  EXPECT_EQ(CollisionTracker::absolutePath("./a.ts", "/p"), CollisionTracker::absolutePath("/p/a.ts", "/"));
}

TEST_F(CollisionTrackerTest, EmptyPathsClaimNothing) {
  HookEvent event = edit(AgentKind::claude, "web", "", {""});
  EXPECT_EQ(tracker_.check(event, "claude:A", true, kStart), std::nullopt);
  tracker_.record(event, "claude:A", kStart);
  EXPECT_EQ(tracker_.claimOn(path("web")), std::nullopt);
  EXPECT_EQ(tracker_.check(edit(AgentKind::codex, "web", std::nullopt), "codex:B", true, kStart), std::nullopt);
}

TEST(LastPathComponentTest, Cases) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/work/web", "web"},
      {"/work/web/", "web"},
      {"/work/web/src/app.ts", "app.ts"},
      {"app.ts", "app.ts"},
      {"/", "/"},
      {"//", "/"},
      {"", ""},
      {"a/b//", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path), c.expected);
  }
}

}  // namespace
}  // namespace corvane
