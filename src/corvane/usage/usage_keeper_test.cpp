#include "corvane/usage/usage_keeper.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until `done` holds; false after ten seconds.
template <typename F>
bool eventually(F done) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

Timestamp wholeSeconds(Timestamp t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

HookEvent usageEvent(AgentKind agent, std::vector<UsageWindow> windows, Timestamp at) {
  HookEvent event;
  event.agent = agent;
  event.kind = EventKind::usage;
  event.timestamp = at;
  event.usage = std::move(windows);
  return event;
}

UsageKeeperOptions keeperOptions(const std::string& path,
                                 std::function<std::optional<CodexUsage>(Timestamp)> readCodex) {
  UsageKeeperOptions options;
  options.usagePath = path;
  options.readCodex = std::move(readCodex);
  return options;
}

UsageStore fileStore(const std::string& path) {
  return UsageKeeper::parseFileText(readText(path).value_or(""));
}

TEST(UsageKeeperTest, WritesEventsAndCodexFiguresToThePrivateFile) {
  test::TempDir dir;
  const std::string path = dir / "support/usage.json";
  const Timestamp now = wholeSeconds(std::chrono::system_clock::now());
  const CodexUsage codex{{{"five_hour", "5-hour", 12, now + 1h, 300}}, now - 1min, "plus"};
  UsageKeeper keeper(keeperOptions(path, [&](Timestamp) { return std::optional(codex); }));
  keeper.start();
  ASSERT_TRUE(eventually([&] { return fileStore(path).snapshots().count(AgentKind::codex) == 1; }));

  const UsageWindow weekly{"seven_day", "Weekly", 40, now + 48h, 10080};
  keeper.observe(usageEvent(AgentKind::claude, {weekly}, now));
  keeper.observe(usageEvent(AgentKind::claude, {}, now + 1s));  // an empty report changes nothing
  ASSERT_TRUE(eventually([&] { return fileStore(path).snapshots().count(AgentKind::claude) == 1; }));
  keeper.stop();

  UsageStore expected;
  expected.apply(codex);
  expected.update(AgentKind::claude, {weekly}, now);
  EXPECT_EQ(fileStore(path), expected);
  EXPECT_EQ(keeper.store(), expected);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(::stat((dir / "support").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_EQ(readText(path), UsageKeeper::fileText(expected));
}

TEST(UsageKeeperTest, ExpiredWindowsLeaveTheFile) {
  test::TempDir dir;
  const std::string path = dir / "usage.json";
  UsageKeeper keeper(keeperOptions(path, [](Timestamp) { return std::optional<CodexUsage>(); }));
  keeper.start();
  const Timestamp now = std::chrono::system_clock::now();
  const UsageWindow soon{"five_hour", "5-hour", 90, now + 300ms, 300};
  const UsageWindow later{"seven_day", "Weekly", 10, now + 1h, 10080};
  keeper.observe(usageEvent(AgentKind::claude, {soon, later}, now));
  keeper.observe(usageEvent(AgentKind::gemini, {soon}, now));
  // Once the short window has reset, the file keeps only the weekly one, and Gemini is gone.
  ASSERT_TRUE(eventually([&] {
    const UsageStore store = fileStore(path);
    return store.snapshots().size() == 1 && store.snapshots().count(AgentKind::claude) == 1 &&
           store.snapshots().at(AgentKind::claude).windows.size() == 1;
  }));
  EXPECT_EQ(fileStore(path).snapshots().at(AgentKind::claude).windows.at(0).id, "seven_day");
}

TEST(UsageKeeperTest, CodexEventsAskForAThrottledReadOffTheCallersThread) {
  test::TempDir dir;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> reads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  UsageKeeperOptions options = keeperOptions(dir / "usage.json", [&](Timestamp) {
    {
      std::lock_guard lock(mutex);
      reads.push_back(std::chrono::steady_clock::now());
    }
    released.wait();  // a slow disk
    return std::optional<CodexUsage>();
  });
  options.codexInterval = 1h;
  options.codexThrottle = 400ms;
  UsageKeeper keeper(std::move(options));
  const auto readCount = [&] {
    std::lock_guard lock(mutex);
    return reads.size();
  };
  keeper.start();
  ASSERT_TRUE(eventually([&] { return readCount() == 1; }));

  // The first read is still running: events are taken at once all the same.
  HookEvent codexEvent;
  codexEvent.agent = AgentKind::codex;
  codexEvent.kind = EventKind::postTool;
  auto observed = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5; ++i) keeper.observe(codexEvent);
    keeper.observe(usageEvent(AgentKind::claude, {{"a", "a", 1, std::nullopt, std::nullopt}}, Timestamp()));
  });
  ASSERT_EQ(observed.wait_for(10s), std::future_status::ready);
  release.set_value();

  ASSERT_TRUE(eventually([&] { return readCount() == 2; }));
  std::this_thread::sleep_for(800ms);
  keeper.stop();
  std::lock_guard lock(mutex);
  ASSERT_EQ(reads.size(), 2U) << "one burst of events, one more read";
  // The gap counts from the start of the previous read, a moment before the reader noted it.
  EXPECT_GE(reads[1] - reads[0], 350ms);
}

}  // namespace
}  // namespace corvane
