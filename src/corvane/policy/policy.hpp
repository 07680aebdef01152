// Policy: the decision for one hook event, from the rules in force, the session's project root and
// the collision guard.
//
//   auto tracker = std::make_shared<CollisionTracker>(120);
//   Policy policy(RuleEngine(RuleEngine::defaultRiskRules(), RuleEngine::defaultAllowRules(), true), tracker);
//   Decision d = policy.evaluate(event);   // the rules see the session's first cwd as the project
//
// With the guard on, an allowed pre-tool edit claims its files in the tracker; an edit by another
// session of a claimed file within the tracker's ttl is answered with a risky "ask" from the rule
// "Collision guard", unless the rules deny it. With the guard off, allowed pre-tool edits are still
// recorded as claims, so switching the guard on later finds them.
//
// Thread safety: every operation may be called from any thread. One lock guards the engine, the
// guard switch and the project roots, and is held only for short reads and writes: rules are
// evaluated on a snapshot (a shared, immutable engine) outside it, and it is never held while the
// tracker's own lock is. The policy shares ownership of its tracker with whoever created it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "corvane/platform/iso8601.hpp"
#include "corvane/policy/collision_tracker.hpp"
#include "corvane/protocol/records.hpp"
#include "corvane/rules/rule_engine.hpp"

namespace corvane {

class Policy {
 public:
  // Sessions remembered before the project roots are dropped all at once.
  static constexpr size_t kMaxRoots = 500;
  // The rule name of a collision answer.
  static constexpr const char* kCollisionRule = "Collision guard";

  // The guard starts on and no roots are known. Throws std::invalid_argument for a null tracker.
  Policy(RuleEngine engine, std::shared_ptr<CollisionTracker> collisions);
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  // A copy of the rules in force.
  RuleEngine snapshot() const;
  // Runs `body` on a copy of the engine under the lock and puts the copy in force when it returns;
  // when `body` throws, the rules stay as they were. `body` must not call back into the policy.
  void update(const std::function<void(RuleEngine&)>& body);

  bool collisionGuard() const;
  // Takes effect on the next evaluation.
  void setCollisionGuard(bool on);

  CollisionTracker& collisions() const;

  // The agent's raw value, ":" and the session id: "codex:abc".
  static std::string sessionKey(const HookEvent& event);

  // The cwd of the first event seen for the event's session (stored as it came). When a new
  // session arrives while more than kMaxRoots are remembered, all remembered roots are dropped.
  std::string projectRoot(const HookEvent& event);

  // Drops the session's project root, then its claims in the tracker.
  void forget(const std::string& sessionKey);

  // The answer to `event`, with the current time for the tracker.
  Decision evaluate(const HookEvent& event);
  // The same, with the time given.
  Decision evaluate(const HookEvent& event, Timestamp now);

  // What to tell the agent when the user refused an edit that the collision guard put to them.
  static std::string collisionDenyReason(const Decision& decision);

 private:
  // Caller holds mutex_.
  std::string rootLocked(const HookEvent& event, const std::string& key);

  mutable std::mutex mutex_;
  std::shared_ptr<const RuleEngine> engine_;
  bool collisionGuard_ = true;
  std::unordered_map<std::string, std::string> roots_;
  const std::shared_ptr<CollisionTracker> collisions_;
};

}  // namespace corvane
