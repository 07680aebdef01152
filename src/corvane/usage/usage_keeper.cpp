#include "corvane/usage/usage_keeper.hpp"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "corvane/platform/files.hpp"
#include "corvane/platform/system.hpp"
#include "corvane/protocol/corvane_paths.hpp"

namespace corvane {
namespace {

Timestamp wallNow() {
  return std::chrono::system_clock::now();
}

// The earliest reset time still ahead: the store changes then, when that window expires.
std::optional<Timestamp> nextExpiry(const UsageStore& store, Timestamp now) {
  std::optional<Timestamp> next;
  for (const auto& [agent, snapshot] : store.snapshots()) {
    for (const UsageWindow& window : snapshot.windows) {
      if (window.resetsAt && *window.resetsAt > now && (!next || *window.resetsAt < *next)) next = window.resetsAt;
    }
  }
  return next;
}

}  // namespace

UsageKeeper::UsageKeeper(UsageKeeperOptions options) : options_(std::move(options)) {
  if (options_.usagePath.empty()) options_.usagePath = defaultPath();
  if (options_.sessionsDir.empty()) options_.sessionsDir = CodexUsageReader::defaultSessionsDirectory();
  if (!options_.readCodex) {
    options_.readCodex = [dir = options_.sessionsDir](Timestamp now) { return CodexUsageReader::latest(dir, now); };
  }
}

UsageKeeper::~UsageKeeper() {
  stop();
}

void UsageKeeper::start() {
  std::lock_guard lock(mutex_);
  if (worker_.joinable()) return;
  stopping_ = false;
  worker_ = std::thread([this] {
    setCurrentThreadName("corvane.usage");
    run();
  });
}

void UsageKeeper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void UsageKeeper::observe(const HookEvent& event) {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    if (event.kind == EventKind::usage && event.usage && !event.usage->empty()) {
      const UsageStore before = store_;
      store_.apply(event);
      if (!(store_ == before)) dirty_ = notify = true;
    }
    if (event.agent == AgentKind::codex && !codexWanted_) codexWanted_ = notify = true;
  }
  if (notify) wake_.notify_all();
}

UsageStore UsageKeeper::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

void UsageKeeper::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    const SteadyClock::time_point now = SteadyClock::now();
    std::optional<SteadyClock::time_point> codexDue;
    if (!lastCodexRead_) {
      codexDue = now;
    } else {
      codexDue = *lastCodexRead_ + options_.codexInterval;
      if (codexWanted_) codexDue = std::min(*codexDue, *lastCodexRead_ + options_.codexThrottle);
    }
    if (stopping_) {
      if (dirty_) {
        dirty_ = false;
        store_.dropStale(wallNow());
        const UsageStore copy = store_;
        lock.unlock();
        write(copy);
      }
      return;
    }
    if (*codexDue <= now) {
      lastCodexRead_ = now;
      codexWanted_ = false;
      lock.unlock();
      std::optional<CodexUsage> usage = options_.readCodex(wallNow());
      lock.lock();
      if (usage) {
        const UsageStore before = store_;
        store_.apply(*usage);
        if (!(store_ == before)) dirty_ = true;
      }
      continue;
    }
    SteadyClock::time_point wakeAt = *codexDue;
    if (dirty_) {
      const SteadyClock::time_point writeAt = lastWrite_ + options_.writeGap;
      if (writeAt <= now) {
        dirty_ = false;
        lastWrite_ = now;
        store_.dropStale(wallNow());
        const UsageStore copy = store_;
        lock.unlock();
        write(copy);
        lock.lock();
        continue;
      }
      wakeAt = std::min(wakeAt, writeAt);
    }
    const Timestamp wall = wallNow();
    if (std::optional<Timestamp> expiry = nextExpiry(store_, wall)) {
      const auto untilExpiry = std::chrono::duration_cast<SteadyClock::duration>(*expiry - wall);
      wakeAt = std::min(wakeAt, now + untilExpiry + std::chrono::milliseconds(1));
    }
    wake_.wait_until(lock, wakeAt);
    // A window reaching its reset time changes what the file should hold.
    const Timestamp after = wallNow();
    for (const auto& [agent, snapshot] : store_.snapshots()) {
      if (!store_.snapshot(agent, after) || store_.snapshot(agent, after)->windows.size() != snapshot.windows.size()) {
        dirty_ = true;
      }
    }
  }
}

void UsageKeeper::write(const UsageStore& store) {
  const std::string text = fileText(store);
  Status written = writeFileAtomically(options_.usagePath, text, 0600);
  if (!written && written.error().code == ENOENT) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(options_.usagePath).parent_path();
    if (std::filesystem::create_directories(parent, ec)) ::chmod(parent.c_str(), 0700);
    written = writeFileAtomically(options_.usagePath, text, 0600);
  }
  if (!written && options_.warn) options_.warn(written.error().message());
}

std::string UsageKeeper::defaultPath() {
  std::string dir = CorvanePaths::supportDirectory();
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir + "usage.json";
}

std::string UsageKeeper::fileText(const UsageStore& store) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [agent, snapshot] : store.snapshots()) object[std::string(rawValue(agent))] = toJson(snapshot);
  return object.dump() + "\n";
}

UsageStore UsageKeeper::parseFileText(const std::string& text) {
  UsageStore store;
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return store;
  for (const auto& [key, value] : json.items()) {
    const std::optional<AgentKind> agent = agentKindFromRaw(key);
    std::optional<UsageSnapshot> snapshot = usageSnapshotFromJson(value);
    if (agent && snapshot) store.update(*agent, snapshot->windows, snapshot->asOf);
  }
  return store;
}

}  // namespace corvane
