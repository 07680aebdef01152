#include "corvane/usage/usage_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "corvane/usage/codex_usage_reader.hpp"

namespace corvane {
namespace {

using std::chrono::minutes;

const Timestamp t0 = Timestamp(std::chrono::seconds(1740821400));  // 2025-03-01T09:30:00Z

UsageWindow window(const char* id, double used, std::optional<Timestamp> resetsAt = std::nullopt) {
  return UsageWindow{id, id, used, resetsAt, std::nullopt};
}

TEST(UsageStoreTest, UpdateRules) {
  const UsageSnapshot first{{window("five_hour", 10)}, t0 + minutes(5)};
  const struct {
    const char* name;
    std::vector<UsageWindow> windows;
    Timestamp asOf;
    UsageSnapshot expected;
  } cases[] = {
      {"older report ignored", {window("five_hour", 20)}, t0, first},
      {"equal time replaces", {window("five_hour", 20)}, t0 + minutes(5), {{window("five_hour", 20)}, t0 + minutes(5)}},
      {"newer replaces", {window("seven_day", 30)}, t0 + minutes(6), {{window("seven_day", 30)}, t0 + minutes(6)}},
      {"empty list ignored", {}, t0 + minutes(9), first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageStore store;
    store.update(AgentKind::claude, first.windows, first.asOf);
    store.update(AgentKind::claude, c.windows, c.asOf);
    ASSERT_EQ(store.snapshots().size(), 1U);
    EXPECT_EQ(store.snapshots().at(AgentKind::claude), c.expected);
  }
}

TEST(UsageStoreTest, ApplyEventsAndCodexUsage) {
  HookEvent event;
  event.agent = AgentKind::gemini;
  event.kind = EventKind::usage;
  event.timestamp = t0;

  UsageStore store;
  EXPECT_FALSE(store.apply(event)) << "a usage event without a list";
  event.usage = std::vector<UsageWindow>{};
  EXPECT_TRUE(store.apply(event)) << "an empty list is applied, and changes nothing";
  EXPECT_TRUE(store.snapshots().empty());
  event.kind = EventKind::preTool;
  event.usage = std::vector<UsageWindow>{window("five_hour", 1)};
  EXPECT_FALSE(store.apply(event));
  EXPECT_TRUE(store.snapshots().empty());
  event.kind = EventKind::usage;
  EXPECT_TRUE(store.apply(event));
  EXPECT_EQ(store.snapshots().at(AgentKind::gemini), (UsageSnapshot{{window("five_hour", 1)}, t0}));

  store.apply(CodexUsage{{window("primary", 5)}, t0, "plus"});
  EXPECT_EQ(store.snapshots().at(AgentKind::codex), (UsageSnapshot{{window("primary", 5)}, t0}));
}

TEST(UsageStoreTest, ExpiryHidesAndDropsWindows) {
  const struct {
    const char* name;
    std::vector<UsageWindow> windows;
    std::optional<std::vector<UsageWindow>> live;
  } cases[] = {
      {"reset exactly at now", {window("a", 1, t0)}, std::nullopt},
      {"reset before now", {window("a", 1, t0 - minutes(1))}, std::nullopt},
      {"mixed",
       {window("a", 1, t0), window("b", 2, t0 + minutes(1)), window("c", 3)},
       std::vector<UsageWindow>{window("b", 2, t0 + minutes(1)), window("c", 3)}},
      {"no reset time never expires", {window("c", 3)}, std::vector<UsageWindow>{window("c", 3)}},
  };
  const Timestamp asOf = t0 - minutes(30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageStore store;
    store.update(AgentKind::claude, c.windows, asOf);
    const UsageStore before = store;
    std::optional<UsageSnapshot> live = store.snapshot(AgentKind::claude, t0);
    EXPECT_EQ(store, before) << "snapshot() only reads";
    store.dropStale(t0);
    if (!c.live) {
      EXPECT_EQ(live, std::nullopt);
      EXPECT_TRUE(store.snapshots().empty());
    } else {
      const UsageSnapshot expected{*c.live, asOf};
      EXPECT_EQ(live, expected);
      EXPECT_EQ(store.snapshots().at(AgentKind::claude), expected);
    }
  }
  EXPECT_EQ(UsageStore().snapshot(AgentKind::codex, t0), std::nullopt);
}

TEST(UsageSnapshotTest, JsonFormRoundTripsAndRejectsMissingKeys) {
  const UsageSnapshot snapshot{{UsageWindow{"five_hour", "5-hour", 42.5, t0, 300}, window("secondary", 3)}, t0};
  const nlohmann::json form = toJson(snapshot);
  EXPECT_EQ(form.dump(), R"({"asOf":"2025-03-01T09:30:00Z","windows":[{"id":"five_hour","label":"5-hour","resetsAt":)"
                         R"("2025-03-01T09:30:00Z","usedPercent":42.5,"windowMinutes":300},{"id":"secondary","label":)"
                         R"("secondary","usedPercent":3.0}]})");
  EXPECT_EQ(usageSnapshotFromJson(form), snapshot);
  EXPECT_EQ(usageSnapshotFromJson(nlohmann::json::parse(R"({"windows": [], "asOf": "2025-03-01T09:30:00Z", "x": 1})")),
            (UsageSnapshot{{}, t0}));
  for (const char* bad : {R"({"windows": []})", R"({"asOf": "2025-03-01T09:30:00Z"})",
                          R"({"windows": [{"id": "a"}], "asOf": "2025-03-01T09:30:00Z"})",
                          R"({"windows": [], "asOf": "today"})", R"([])"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(usageSnapshotFromJson(nlohmann::json::parse(bad)), std::nullopt);
  }
}

}  // namespace
}  // namespace corvane
