#include "corvane/policy/policy.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

namespace corvane {

Policy::Policy(RuleEngine engine, std::shared_ptr<CollisionTracker> collisions)
    : engine_(std::make_shared<const RuleEngine>(std::move(engine))), collisions_(std::move(collisions)) {
  if (!collisions_) throw std::invalid_argument("Policy needs a collision tracker");
}

RuleEngine Policy::snapshot() const {
  std::shared_ptr<const RuleEngine> engine;
  {
    std::lock_guard lock(mutex_);
    engine = engine_;
  }
  return *engine;
}

void Policy::update(const std::function<void(RuleEngine&)>& body) {
  std::shared_ptr<const RuleEngine> previous;
  {
    std::lock_guard lock(mutex_);
    // Evaluations in flight keep the engine they took; the edited copy serves the next ones.
    auto next = std::make_shared<RuleEngine>(*engine_);
    body(*next);
    previous = std::exchange(engine_, std::move(next));
  }
  // `previous` may be the last owner: its rules are freed here, outside the lock.
}

bool Policy::collisionGuard() const {
  std::lock_guard lock(mutex_);
  return collisionGuard_;
}

void Policy::setCollisionGuard(bool on) {
  std::lock_guard lock(mutex_);
  collisionGuard_ = on;
}

CollisionTracker& Policy::collisions() const {
  return *collisions_;
}

std::string Policy::sessionKey(const HookEvent& event) {
  std::string key(rawValue(event.agent));
  key += ':';
  key += event.sessionId;
  return key;
}

std::string Policy::rootLocked(const HookEvent& event, const std::string& key) {
  if (const auto found = roots_.find(key); found != roots_.end()) return found->second;
  if (roots_.size() > kMaxRoots) roots_.clear();
  roots_.emplace(key, event.cwd);
  return event.cwd;
}

std::string Policy::projectRoot(const HookEvent& event) {
  const std::string key = sessionKey(event);
  std::lock_guard lock(mutex_);
  return rootLocked(event, key);
}

void Policy::forget(const std::string& sessionKey) {
  {
    std::lock_guard lock(mutex_);
    roots_.erase(sessionKey);
  }
  // Taken only after the policy's lock is released: the two locks are never held together.
  collisions_->release(sessionKey);
}

Decision Policy::evaluate(const HookEvent& event) {
  return evaluate(event, std::chrono::system_clock::now());
}

Decision Policy::evaluate(const HookEvent& event, Timestamp now) {
  const std::string key = sessionKey(event);
  std::string root;
  std::shared_ptr<const RuleEngine> engine;
  bool guard = false;
  {
    // One holding for the root, the rules and the guard: an evaluation sees one state of the policy.
    std::lock_guard lock(mutex_);
    root = rootLocked(event, key);
    engine = engine_;
    guard = collisionGuard_;
  }

  // The rules see the session's project root as the working directory.
  std::optional<HookEvent> rooted;
  if (root != event.cwd) {
    rooted = event;
    rooted->cwd = root;
  }
  const Decision decision = engine->evaluate(rooted ? *rooted : event);

  // A risky answer never claims, and neither does a permission request.
  const bool claim = decision.verdict == Verdict::allow && event.kind == EventKind::preTool;
  if (guard) {
    if (decision.verdict != Verdict::deny) {
      // The tracker gets the event as it came: its paths are resolved against the event's own cwd.
      if (const auto collision = collisions_->check(event, key, claim, now)) {
        Decision ask;
        ask.verdict = Verdict::ask;
        ask.reason = lastPathComponent(collision->path) + " is being edited by another agent (" +
                     collision->otherProject + ", " + std::string(displayName(collision->otherAgent)) + ")";
        ask.rule = kCollisionRule;
        ask.risky = true;
        return ask;
      }
    }
  } else if (claim) {
    collisions_->record(event, key, now);
  }
  return decision;
}

std::string Policy::collisionDenyReason(const Decision& decision) {
  return decision.reason.value_or("Another agent is editing this file") +
         ". The user denied this edit in Corvane. Don't edit this file now: work on something else, or ask the "
         "user how to coordinate.";
}

}  // namespace corvane
