// UsageKeeper: the host's usage bookkeeping. It files `usage` events in a UsageStore, reads
// Codex's session files (at start, every minute, and soon after any Codex event), and keeps
// usage.json current: one object keyed by agent raw value, each a UsageSnapshot JSON form,
// written 0600 and replaced atomically shortly after any change.
//
//   UsageKeeperOptions options;
//   options.usagePath = dir + "/usage.json";
//   options.sessionsDir = CodexUsageReader::defaultSessionsDirectory();
//   UsageKeeper keeper(options);
//   keeper.start();
//   ... keeper.observe(event);   // from any thread, for every event
//   keeper.stop();               // writes what is pending
//
// Thread-safe. observe() only takes a lock and copies the event's windows: reading files and
// writing usage.json happen on the keeper's own thread ("corvane.usage"), never on the caller's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "corvane/protocol/records.hpp"
#include "corvane/usage/codex_usage_reader.hpp"
#include "corvane/usage/usage_store.hpp"

namespace corvane {

struct UsageKeeperOptions {
  // Empty: UsageKeeper::defaultPath().
  std::string usagePath;
  // Empty: CodexUsageReader::defaultSessionsDirectory().
  std::string sessionsDir;
  // A Codex read at most this long after the previous one...
  std::chrono::milliseconds codexInterval{60000};
  // ...and after a Codex event as soon as this long has passed since the previous one
  // (throttled: more events do not postpone it).
  std::chrono::milliseconds codexThrottle{10000};
  // Changes close together are written once; well under a second.
  std::chrono::milliseconds writeGap{250};
  // Reads Codex's figures; empty: CodexUsageReader::latest of sessionsDir.
  std::function<std::optional<CodexUsage>(Timestamp now)> readCodex;
  // Told when usage.json cannot be written.
  std::function<void(const std::string&)> warn;
};

class UsageKeeper {
 public:
  explicit UsageKeeper(UsageKeeperOptions options);
  ~UsageKeeper();
  UsageKeeper(const UsageKeeper&) = delete;
  UsageKeeper& operator=(const UsageKeeper&) = delete;

  void start();
  // Ends the thread after writing any pending change. Safe to call twice.
  void stop();

  // Any event may come here: usage events are filed, Codex events ask for a Codex read.
  void observe(const HookEvent& event);

  UsageStore store() const;

  // usage.json in the support directory.
  static std::string defaultPath();

  // The text of usage.json for `store`.
  static std::string fileText(const UsageStore& store);
  // Reads usage.json's text; entries that cannot be read are left out.
  static UsageStore parseFileText(const std::string& text);

 private:
  using SteadyClock = std::chrono::steady_clock;
  void run();
  void write(const UsageStore& store);

  UsageKeeperOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  UsageStore store_;
  bool dirty_ = false;
  bool stopping_ = false;
  bool codexWanted_ = false;
  std::optional<SteadyClock::time_point> lastCodexRead_;
  SteadyClock::time_point lastWrite_{};
  std::thread worker_;
};

}  // namespace corvane
