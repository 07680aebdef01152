/*
 * Exercises Policy through a fixture with two projects, web (with src and sub) and api, under one
 * temporary root. A 60-second tracker is shared with the fixture's policy, and edit() builds the
 * events. The tests cover session keys, refusal of a null tracker, pinning each session's root to
 * its first cwd, the 500-root cap, and collision asks with the guard on and off. They also check
 * that only allowed pre-tool edits claim, and cover forget, rule updates, the clock overload and
 * the refusal text.
 */
#include "corvane/policy/policy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "corvane/rules/path_norm.hpp"
#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const Timestamp kT0 = Timestamp{} + seconds(1'700'000'000);

// Tests compare snapshots against a fresh call, relying on RuleEngine's equality between
// separately built engines.
RuleEngine defaultEngine() {
  return RuleEngine(RuleEngine::defaultRiskRules(), RuleEngine::defaultAllowRules(), true);
}

// The answer the default rules give an edit inside the session's project: allow under that rule
// name, with every other field at Decision's defaults.
Decision allowedInProject() {
  Decision decision;
  decision.verdict = Verdict::allow;
  decision.rule = "Edits inside the project";
  return decision;
}

// Mirrors the Decision that Policy::evaluate builds for a collision: a risky ask under the rule
// "Collision guard".
Decision collisionAsk(const std::string& reason) {
  Decision decision;
  decision.verdict = Verdict::ask;
  decision.reason = reason;
  decision.rule = "Collision guard";
  decision.risky = true;
  return decision;
}

// Projects <root>/web (with src/ and sub/) and <root>/api under a temporary HOME elsewhere.
class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    ASSERT_FALSE(homeDir_.path().empty());
    root_ = PathNorm::real(temp_.path(), "/");
    fs::create_directories(root_ + "/web/src");
    fs::create_directories(root_ + "/web/sub");
    fs::create_directories(root_ + "/api");
  }

  // The cwd is root_ + "/" + project. The kind defaults to a pre-tool edit, the only kind that can
  // claim.
  HookEvent edit(AgentKind agent, const std::string& session, const std::string& project, const std::string& filePath,
                 EventKind kind = EventKind::preTool) const {
    HookEvent event;
    event.agent = agent;
    event.kind = kind;
    event.sessionId = session;
    event.cwd = root_ + "/" + project;
    event.toolName = "Edit";
    event.filePath = filePath;
    return event;
  }

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  test::TempDir temp_;
  test::TempDir homeDir_;
  test::ScopedHome home_{homeDir_.path()};
  std::string root_;
  // tracker_ is declared before policy_, so it is already built when policy_'s initializer takes
  // it.
  std::shared_ptr<CollisionTracker> tracker_ = std::make_shared<CollisionTracker>(60);
  Policy policy_{defaultEngine(), tracker_};
};

TEST(PolicySessionKeyTest, AgentRawValueColonSessionId) {
  struct Case {
    AgentKind agent;
    const char* sessionId;
    const char* expected;
  };
  // An empty id still gets the colon, and colons inside the id are kept as they are
  // ("unknown:x:y").
  const Case cases[] = {
      {AgentKind::codex, "abc", "codex:abc"},
      {AgentKind::claude, "abc", "claude:abc"},
      {AgentKind::antigravity, "", "antigravity:"},
      {AgentKind::unknown, "x:y", "unknown:x:y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    HookEvent event;
    event.agent = c.agent;
    event.sessionId = c.sessionId;
    EXPECT_EQ(Policy::sessionKey(event), c.expected);
  }
}

TEST(PolicyConstructionTest, NullTrackerIsRefused) {
  EXPECT_THROW(Policy(defaultEngine(), nullptr), std::invalid_argument);
}

TEST_F(PolicyTest, StartsWithTheGuardOnAndTheGivenRules) {
  EXPECT_TRUE(policy_.collisionGuard());
  EXPECT_EQ(policy_.snapshot(), defaultEngine());
  EXPECT_EQ(&policy_.collisions(), tracker_.get());
  policy_.setCollisionGuard(false);
  EXPECT_FALSE(policy_.collisionGuard());
}

// The first event pins web as session claude:A's root for every later evaluation and projectRoot
// call.
TEST_F(PolicyTest, FirstCwdOfASessionIsItsProjectRoot) {
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "src/a.ts"), kT0), allowedInProject());

  // Read against the root web, "../a.ts" lies outside the project: no opinion. (Against the
  // event's own cwd web/sub it would be web/a.ts, an edit inside the project.)
  const HookEvent fromSub = edit(AgentKind::claude, "A", "web/sub", "../a.ts");
  // "../a.ts" read against web leaves the project, so the rules give a pass-through rather than an
  // allow.
  EXPECT_EQ(policy_.evaluate(fromSub, kT0), Decision::passThrough());
  EXPECT_EQ(policy_.projectRoot(fromSub), path("web"));
  EXPECT_EQ(policy_.projectRoot(edit(AgentKind::claude, "A", "api", "x")), path("web"));

  // The tracker resolves against the event's own cwd and names the claim's project after it.
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web/sub", "b.ts"), kT0), allowedInProject());
  const auto claim = tracker_->claimOn(path("web/sub/b.ts"));
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->project, "sub");

  // Another agent with the same session id is another session.
  EXPECT_EQ(policy_.projectRoot(edit(AgentKind::codex, "A", "api", "x")), path("api"));
}

// A session whose first cwd is /etc keeps /etc as its root. Its edits get pass-through, and since
// only allows claim, nothing is recorded.
TEST_F(PolicyTest, ASessionStartedInASystemDirectoryHasNoProject) {
  HookEvent inEtc = edit(AgentKind::claude, "S", "x", "/etc/hosts");
  inEtc.cwd = "/etc";
  EXPECT_EQ(policy_.evaluate(inEtc, kT0), Decision::passThrough());
  inEtc.filePath = "sudoers.d/agent";
  EXPECT_EQ(policy_.evaluate(inEtc, kT0), Decision::passThrough());
  // Nothing was allowed, so nothing was claimed.
  EXPECT_FALSE(tracker_->claimOn("/etc/hosts"));
  // A later event from a project directory keeps the session's first root.
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "S", "web", path("web/src/a.ts")), kT0), Decision::passThrough());
  // Another session started in the project gets its edits allowed as usual.
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "T", "web", "src/a.ts"), kT0), allowedInProject());
}

TEST_F(PolicyTest, ADeniedEditClaimsNothingAndIsNeverACollision) {
  policy_.update([](RuleEngine& engine) {
    engine.denyRules = {Rule{"user.lock", "Lock file", Rule::Target::editPath, "package-lock\\.json$", Verdict::deny,
                             std::string("Let npm write it"), false, true}};
  });
  // The fields in order are verdict, reason, rule and risky.
  const Decision denied{Verdict::deny, "Let npm write it", "Lock file", true};
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "package-lock.json"), kT0), denied);
  EXPECT_FALSE(tracker_->claimOn(path("web/package-lock.json")));
  // Another session's claim on the file does not turn the denial into a collision question.
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::codex, "B", "web", "src/a.ts"), kT0), allowedInProject());
  // claude:A now collides with codex:B's claim on src/a.ts.
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "src/a.ts"), kT0).rule, "Collision guard");
  policy_.update([](RuleEngine& engine) {
    engine.denyRules = {
        Rule{"user.a", "No a.ts", Rule::Target::editPath, "a\\.ts$", Verdict::deny, std::nullopt, false, true}};
  });
  // A deny skips the tracker, so B's claim cannot turn it into an ask. With the reason given as
  // nullopt, the expected reason is the rule's name.
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "src/a.ts"), kT0),
            (Decision{Verdict::deny, "No a.ts", "No a.ts", true}));
}

TEST_F(PolicyTest, RootsAreDroppedOnlyWhenMoreThan500AreRemembered) {
  struct Case {
    int remembered;
    bool dropped;
  };
  // rootLocked clears only when size > 500. With 501 remembered, "new" clears the map and is
  // stored alone, so session "0" is new again. With 500, "new" makes 501 and "0" keeps "/r/0".
  const Case cases[] = {{499, false}, {500, false}, {501, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remembered);
    // A fresh policy per case. projectRoot never touches the shared tracker.
    Policy policy(defaultEngine(), tracker_);
    HookEvent event;
    event.agent = AgentKind::codex;
    for (int i = 0; i < c.remembered; ++i) {
      event.sessionId = std::to_string(i);
      event.cwd = "/r/" + std::to_string(i);
      ASSERT_EQ(policy.projectRoot(event), event.cwd);
    }
    event.sessionId = "new";
    event.cwd = "/r/new";
    EXPECT_EQ(policy.projectRoot(event), "/r/new");

    event.sessionId = "0";
    event.cwd = "/elsewhere";
    EXPECT_EQ(policy.projectRoot(event), c.dropped ? "/elsewhere" : "/r/0");
    event.sessionId = "new";
    EXPECT_EQ(policy.projectRoot(event), "/r/new");  // the arrival itself is kept
  }
}

TEST_F(PolicyTest, EditOfAFileClaimedByAnotherSessionIsACollisionAsk) {
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "src/app.ts"), kT0), allowedInProject());

  struct Case {
    const char* name;
    HookEvent event;
  };
  // The three cases cover a pre-tool edit the rules allow, one they have no opinion on, and a
  // permission request. Each is checked against claude:A's claim at ten seconds, within the
  // 60-second ttl.
  const Case cases[] = {
      // The rules would allow this one: the collision still wins.
      {"same project, relative path", edit(AgentKind::codex, "B", "web", "src/app.ts")},
      // The rules have no opinion on this one (outside B's project).
      {"other project, absolute path", edit(AgentKind::cursor, "C", "api", path("web/src/app.ts"))},
      {"permission request", edit(AgentKind::gemini, "G", "web", "./src/app.ts", EventKind::permissionRequest)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(policy_.evaluate(c.event, kT0 + seconds(10)),
              collisionAsk("app.ts is being edited by another agent (web, Claude Code)"));
  }
  // None of the asks moved the claim. It stays with the first session.
  EXPECT_EQ(tracker_->claimOn(path("web/src/app.ts"))->sessionKey, "claude:A");

  // After the claim lapses, B is allowed and takes the file over.
  EXPECT_EQ(policy_.evaluate(cases[0].event, kT0 + seconds(60)), allowedInProject());
  EXPECT_EQ(tracker_->claimOn(path("web/src/app.ts"))->sessionKey, "codex:B");
}

TEST_F(PolicyTest, ReasonNamesTheOtherAgentAndItsProject) {
  struct Case {
    AgentKind agent;
    const char* project;
    const char* file;
    const char* reason;
  };
  // The reason is the file's last component, the claiming event's cwd name and the other agent's
  // display name. In the third case the unknown agent shows as "Agent", and cwd web/sub gives
  // "sub".
  const Case cases[] = {
      {AgentKind::codex, "api", "api/server.go", "server.go is being edited by another agent (api, Codex)"},
      {AgentKind::gemini, "web", "web/src/app.ts", "app.ts is being edited by another agent (web, Gemini CLI)"},
      {AgentKind::unknown, "web/sub", "web/sub/x.py", "x.py is being edited by another agent (sub, Agent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fresh policy and tracker per case, so the first session's claim in one case never meets
    // the next.
    Policy policy(defaultEngine(), std::make_shared<CollisionTracker>(60));
    ASSERT_EQ(policy.evaluate(edit(c.agent, "first", c.project, path(c.file)), kT0).verdict, Verdict::allow);
    EXPECT_EQ(policy.evaluate(edit(AgentKind::claude, "second", "web", path(c.file)), kT0), collisionAsk(c.reason));
  }
}

TEST_F(PolicyTest, GuardOffAllowsTheEditButStillRecordsClaims) {
  policy_.setCollisionGuard(false);
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "src/app.ts"), kT0), allowedInProject());
  const CollisionTracker::Claim claimA{"claude:A", "web", AgentKind::claude, kT0};
  EXPECT_EQ(tracker_->claimOn(path("web/src/app.ts")), claimA);

  // With the guard off, B's allowed edit is recorded over A's claim, and the claim moves to
  // codex:B.
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::codex, "B", "web", "src/app.ts"), kT0 + seconds(1)), allowedInProject());
  EXPECT_EQ(tracker_->claimOn(path("web/src/app.ts"))->sessionKey, "codex:B");

  // Switched on again, the recorded claim is enforced.
  policy_.setCollisionGuard(true);
  // With the guard back on, B's claim from two seconds ago holds, so A gets the ask.
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "src/app.ts"), kT0 + seconds(2)),
            collisionAsk("app.ts is being edited by another agent (web, Codex)"));
}

TEST_F(PolicyTest, OnlyAllowedPreToolEditsClaim) {
  struct Case {
    const char* name;
    HookEvent event;
    Decision rules;
  };
  Decision secrets;
  secrets.verdict = Verdict::ask;
  secrets.reason = "Touches secrets or credentials";
  secrets.rule = "Secrets file";
  secrets.risky = true;
  // An allowed permission request, a risky ask and an outside pass-through. None is an allowed
  // pre-tool edit, and each is run under both guard settings.
  const Case cases[] = {
      {"allowed permission request", edit(AgentKind::claude, "A", "web", "src/p.ts", EventKind::permissionRequest),
       allowedInProject()},
      {"risky edit", edit(AgentKind::claude, "A", "web", ".env"), secrets},
      {"edit outside the project", edit(AgentKind::claude, "A", "web", path("api/x.ts")), Decision::passThrough()},
  };
  for (const bool guard : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (guard ? " (guard on)" : " (guard off)"));
      policy_.setCollisionGuard(guard);
      EXPECT_EQ(policy_.evaluate(c.event, kT0), c.rules);
      // The lookup resolves the file against the event's own cwd, as the tracker does when
      // claiming.
      EXPECT_EQ(tracker_->claimOn(CollisionTracker::absolutePath(*c.event.filePath, c.event.cwd)), std::nullopt);
    }
  }
}

TEST_F(PolicyTest, CommandsAreNeverScreenedForCollisions) {
  HookEvent command;
  command.agent = AgentKind::claude;
  command.kind = EventKind::preTool;
  command.sessionId = "A";
  command.cwd = path("web");
  command.toolName = "Bash";
  command.command = "npm test && npm publish";
  // Even the allowed git status below leaves no claim on this path, though that call passes
  // Policy's own claim test (allow and pre-tool).
  command.filePath = "src/app.ts";  // a stray path on a shell call claims nothing
  Decision deploy;
  deploy.verdict = Verdict::ask;
  deploy.reason = "Deploys, publishes or changes infrastructure";
  deploy.rule = "Deploy or infrastructure";
  deploy.risky = true;
  EXPECT_EQ(policy_.evaluate(command, kT0), deploy);

  command.command = "git status";
  EXPECT_EQ(policy_.evaluate(command, kT0).verdict, Verdict::allow);
  EXPECT_EQ(tracker_->claimOn(path("web/src/app.ts")), std::nullopt);
}

TEST_F(PolicyTest, ForgetDropsTheRootAndTheClaims) {
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "src/app.ts"), kT0), allowedInProject());
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::codex, "B", "api", "b.ts"), kT0), allowedInProject());
  policy_.forget("claude:A");

  // Forgetting claude:A frees its claim on app.ts. B's claim on api/b.ts stays.
  EXPECT_EQ(tracker_->claimOn(path("web/src/app.ts")), std::nullopt);
  EXPECT_TRUE(tracker_->claimOn(path("api/b.ts")));
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::cursor, "C", "web", "src/app.ts"), kT0 + seconds(1)), allowedInProject());
  // A's pinned root was dropped, so its next cwd, api, becomes its root.
  EXPECT_EQ(policy_.projectRoot(edit(AgentKind::claude, "A", "api", "x")), path("api"));
}

TEST_F(PolicyTest, UpdateChangesTheRulesForTheNextEvaluation) {
  const HookEvent event = edit(AgentKind::claude, "A", "web", "src/app.ts");
  const RuleEngine before = policy_.snapshot();
  policy_.update([](RuleEngine& engine) { engine.allowEditsInProject = false; });
  EXPECT_EQ(policy_.evaluate(event, kT0), Decision::passThrough());
  EXPECT_FALSE(policy_.snapshot().allowEditsInProject);
  // The earlier snapshot still reads true, so a snapshot does not follow later updates.
  EXPECT_TRUE(before.allowEditsInProject);  // a snapshot is a copy

  // A body that throws leaves the rules as they were.
  EXPECT_THROW(policy_.update([](RuleEngine& engine) {
    engine.allowEditsInProject = true;
    engine.riskRules.clear();
    throw std::runtime_error("rules file unreadable");
  }),
               std::runtime_error);
  EXPECT_FALSE(policy_.snapshot().allowEditsInProject);
  EXPECT_EQ(policy_.snapshot().riskRules, RuleEngine::defaultRiskRules());

  // With allowRules empty, allowEditsInProject alone still yields "Edits inside the project".
  policy_.update([](RuleEngine& engine) {
    engine.allowEditsInProject = true;
    engine.allowRules.clear();
  });
  EXPECT_EQ(policy_.evaluate(event, kT0), allowedInProject());
}

TEST_F(PolicyTest, EvaluateWithoutATimeUsesTheClock) {
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::claude, "A", "web", "src/app.ts")), allowedInProject());
  const auto claim = tracker_->claimOn(path("web/src/app.ts"));
  ASSERT_TRUE(claim);
  // The claim's time comes from system_clock::now() in the overload without a time, so its age
  // lies between zero and the 60-second ttl.
  const auto age = std::chrono::system_clock::now() - claim->time;
  EXPECT_GE(age, Timestamp::duration::zero());
  EXPECT_LT(age, seconds(60));
  EXPECT_EQ(policy_.evaluate(edit(AgentKind::codex, "B", "web", "src/app.ts")).rule, "Collision guard");
}

TEST(PolicyCollisionDenyReasonTest, ReasonOrDefaultFollowedByTheRefusal) {
  Decision withReason = collisionAsk("app.ts is being edited by another agent (web, Claude Code)");
  EXPECT_EQ(Policy::collisionDenyReason(withReason),
            "app.ts is being edited by another agent (web, Claude Code). The user denied this edit in Corvane. "
            "Don't edit this file now: work on something else, or ask the user how to coordinate.");
  // passThrough carries no reason, so value_or's default sentence leads the text.
  EXPECT_EQ(Policy::collisionDenyReason(Decision::passThrough()),
            "Another agent is editing this file. The user denied this edit in Corvane. Don't edit this file now: "
            "work on something else, or ask the user how to coordinate.");
}

}  // namespace
}  // namespace corvane
