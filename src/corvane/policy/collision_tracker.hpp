// CollisionTracker: remembers which agent session last edited each file, so that a second session
// about to edit the same file within a short while can be stopped and the user asked.
//
//   CollisionTracker tracker(120);                      // a claim holds its file for 120 seconds
//   tracker.check(editByA, "claude:A", true, now);      // no collision; A claims the file
//   tracker.check(editByB, "codex:B", true, now + 5s);  // Collision{path, "claude:A", ...}
//
// Only edits count (HookEvent::isEdit); every other event is ignored. Files are keyed by
// absolutePath(): resolved against the event's own cwd, symbolic links followed. Claims live in
// memory only; an expired claim stays until a later claim on its file replaces it or its session
// is released. The tracker never reads the clock: callers pass the time in.
//
// Thread safety: every operation may be called from any thread. The claims are guarded by one
// lock, held for the whole of one check, record or release and never while the file system is
// read; the lock is never held while calling out. ttl is atomic and not under the lock.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/platform/iso8601.hpp"
#include "corvane/protocol/records.hpp"

namespace corvane {

// One conflict: `path` is claimed by another live session.
struct Collision {
  std::string path;
  std::string otherSessionKey;
  std::string otherProject;
  AgentKind otherAgent = AgentKind::unknown;
  Timestamp since;

  bool operator==(const Collision&) const = default;
};

class CollisionTracker {
 public:
  // The latest edit of one file by one session.
  struct Claim {
    std::string sessionKey;
    std::string project;  // last path component of the claiming event's cwd
    AgentKind agent = AgentKind::unknown;
    Timestamp time;  // when made or last renewed

    bool operator==(const Claim&) const = default;
  };

  // A claim keeps its file for `ttlSeconds` after its last renewal.
  explicit CollisionTracker(double ttlSeconds);
  CollisionTracker(const CollisionTracker&) = delete;
  CollisionTracker& operator=(const CollisionTracker&) = delete;

  double ttl() const;
  // Takes effect on the next check.
  void setTtl(double ttlSeconds);

  // The key a file is tracked under: PathNorm::real(path, cwd).
  static std::string absolutePath(const std::string& path, const std::string& cwd);

  // For an edit: the first of the event's paths (filePath, then extraPaths) claimed by another
  // session less than ttl seconds before `now`. When there is none and `claim` is true, the
  // session claims every path of the event; when there is one, nothing is stored. Search and
  // claim happen under one holding of the lock, so of two racing sessions exactly one wins.
  std::optional<Collision> check(const HookEvent& event, const std::string& sessionKey, bool claim, Timestamp now);

  // For an edit: the session claims every path of the event, replacing any earlier claims.
  void record(const HookEvent& event, const std::string& sessionKey, Timestamp now);

  // Removes every claim of the session.
  void release(const std::string& sessionKey);

  // The claim stored under an already normalised path, expired or not.
  std::optional<Claim> claimOn(const std::string& normalisedPath) const;

 private:
  static std::vector<std::string> normalisedPaths(const HookEvent& event);
  // Caller holds mutex_.
  void store(const std::vector<std::string>& paths, const HookEvent& event, const std::string& sessionKey,
             Timestamp now);

  std::atomic<double> ttl_;
  mutable std::mutex mutex_;
  std::map<std::string, Claim, std::less<>> claims_;
};

// The text after the last "/" once trailing slashes are dropped: "/work/web/" -> "web",
// "a.ts" -> "a.ts", "/" -> "/", "" -> "".
std::string lastPathComponent(std::string_view path);

}  // namespace corvane
