#include "corvane/policy/collision_tracker.hpp"

#include <chrono>
#include <utility>

#include "corvane/rules/path_norm.hpp"

namespace corvane {

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

CollisionTracker::CollisionTracker(double ttlSeconds) : ttl_(ttlSeconds) {}

double CollisionTracker::ttl() const {
  return ttl_.load(std::memory_order_relaxed);
}

void CollisionTracker::setTtl(double ttlSeconds) {
  ttl_.store(ttlSeconds, std::memory_order_relaxed);
}

std::string CollisionTracker::absolutePath(const std::string& path, const std::string& cwd) {
  return PathNorm::real(path, cwd);
}

std::vector<std::string> CollisionTracker::normalisedPaths(const HookEvent& event) {
  std::vector<std::string> paths;
  for (const std::string& path : event.allPaths()) {
    // An empty path names no file; normalised it would claim the whole working directory.
    if (path.empty()) continue;
    paths.push_back(absolutePath(path, event.cwd));
  }
  return paths;
}

void CollisionTracker::store(const std::vector<std::string>& paths, const HookEvent& event,
                             const std::string& sessionKey, Timestamp now) {
  const std::string project = lastPathComponent(event.cwd);
  for (const std::string& path : paths) claims_[path] = Claim{sessionKey, project, event.agent, now};
}

std::optional<Collision> CollisionTracker::check(const HookEvent& event, const std::string& sessionKey, bool claim,
                                                 Timestamp now) {
  if (!event.isEdit()) return std::nullopt;
  // Normalising reads the file system: done before the lock is taken.
  const std::vector<std::string> paths = normalisedPaths(event);
  if (paths.empty()) return std::nullopt;
  const double ttlSeconds = ttl();

  std::lock_guard lock(mutex_);
  for (const std::string& path : paths) {
    const auto found = claims_.find(path);
    if (found == claims_.end()) continue;
    const Claim& held = found->second;
    if (held.sessionKey == sessionKey) continue;
    const double age = std::chrono::duration<double>(now - held.time).count();
    if (age < ttlSeconds) return Collision{path, held.sessionKey, held.project, held.agent, held.time};
  }
  if (claim) store(paths, event, sessionKey, now);
  return std::nullopt;
}

void CollisionTracker::record(const HookEvent& event, const std::string& sessionKey, Timestamp now) {
  if (!event.isEdit()) return;
  const std::vector<std::string> paths = normalisedPaths(event);
  if (paths.empty()) return;
  std::lock_guard lock(mutex_);
  store(paths, event, sessionKey, now);
}

void CollisionTracker::release(const std::string& sessionKey) {
  std::lock_guard lock(mutex_);
  std::erase_if(claims_, [&](const auto& entry) { return entry.second.sessionKey == sessionKey; });
}

std::optional<CollisionTracker::Claim> CollisionTracker::claimOn(const std::string& normalisedPath) const {
  std::lock_guard lock(mutex_);
  const auto found = claims_.find(normalisedPath);
  if (found == claims_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvane
