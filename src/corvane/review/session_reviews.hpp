// SessionReviews: the review bookkeeping of a running gate. It watches every hook event, takes a
// session's baseline at its first event with a working directory, collects the shell commands it
// ran and its last stop message, and when the session ends builds its review, stores it and
// announces it in one line.
//
//   SessionReviews reviews(options);     // options.announce prints the line
//   server handler: reviews.observe(event); ...answer the event...
//
// observe() only queues a copy of the event: the bookkeeping runs in order of the observe calls on
// a thread of its own ("corvane.review"), and git runs on small worker pools of their own, one for
// baselines and one for builds, so neither the caller nor other sessions' baselines wait for a
// slow repository. Sessions that never end are forgotten after `idleLimit`, and at most
// `maxSessions` are kept, so memory stays flat. Thread-safe. Destruction finishes the queued work
// (each git run is bounded by its time limit), so no git outlives the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/protocol/records.hpp"
#include "corvane/review/review_builder.hpp"
#include "corvane/review/review_store.hpp"

namespace corvane {

struct SessionReviewsOptions {
  // Where reviews are stored (ReviewStore).
  std::string reviewsDirectory = ReviewStore::defaultDirectory();
  GitSetup git = GitSetup::standard();
  // Untracked files recorded at a session's start.
  size_t untrackedLimit = ReviewBuilder::kUntrackedLimit;
  // Commands kept per session (the first ones).
  size_t maxCommands = 1000;
  size_t maxSessions = 10000;
  // A session with no event for this long is dropped without a review.
  std::chrono::milliseconds idleLimit = std::chrono::hours(12);
  // Receives one line per review built (stored or not, it says which); called on a worker thread.
  std::function<void(const std::string&)> announce;
  // The monotonic clock for idleness; tests move their own.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

class SessionReviews {
 public:
  explicit SessionReviews(SessionReviewsOptions options);
  ~SessionReviews();
  SessionReviews(const SessionReviews&) = delete;
  SessionReviews& operator=(const SessionReviews&) = delete;

  // Queues the event; returns at once.
  void observe(const HookEvent& event);

  // Waits until every event observed so far is handled and every git job it caused is done.
  void waitIdle();

  // Sessions currently tracked (started, not ended, not forgotten).
  size_t trackedSessions() const;

  // "review shop: 2 files, +12 −3, Medium (Touches authentication or permissions) 3F2504E0"
  static std::string summaryLine(const ReviewItem& item);

  class WorkPool;

 private:
  struct Session;
  void run();
  void handle(const HookEvent& event);
  void onBaseline(const std::string& key, uint64_t serial, std::optional<ReviewBuilder::Baseline> baseline,
                  ReviewBuilder::Snapshot preexisting);
  // With sessionsMutex_ held: hands an ended session to the builders (when it is ready) and drops it.
  void finishIfDone(std::map<std::string, Session>::iterator it);
  void forgetIdle(std::chrono::steady_clock::time_point now);
  void buildAndStore(const ReviewBuilder::Session& session);

  const SessionReviewsOptions options_;
  const ReviewStore store_;

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<HookEvent> queue_;
  bool handling_ = false;
  bool stopping_ = false;

  mutable std::mutex sessionsMutex_;
  std::map<std::string, Session> sessions_;
  uint64_t nextSerial_ = 0;

  std::unique_ptr<WorkPool> baselines_;
  std::unique_ptr<WorkPool> builds_;
  std::thread worker_;
};

}  // namespace corvane
