#include "corvane/review/review_item.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using nlohmann::json;

ReviewItem sampleItem() {
  ReviewItem item;
  item.id = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  item.sessionKey = "claude:s-1";
  item.agent = AgentKind::claude;
  item.sessionId = "s-1";
  item.cwd = "/Users/x/code/shop/web";
  item.repoRoot = "/Users/x/code/shop";
  item.branch = "main";
  item.base = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  item.finishedAt = *parseIso8601("2025-03-01T09:30:00Z");
  item.files = {{"src/auth.ts", 12, 3, "M"}, {"logo.png", 0, 0, "B"}};
  item.risk = RiskLevel::medium;
  item.riskReasons = {"Touches authentication or permissions"};
  item.summary = "Fixed the login form";
  item.commandsRun = {"npm test", "git status"};
  return item;
}

TEST(ReviewItem, WritesKeysInDeclarationOrderAndReadsBack) {
  const ReviewItem item = sampleItem();
  EXPECT_EQ(toJson(item).dump(),
            R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","sessionKey":"claude:s-1","agent":"claude",)"
            R"("sessionId":"s-1","cwd":"/Users/x/code/shop/web","repoRoot":"/Users/x/code/shop","branch":"main",)"
            R"("base":"4b825dc642cb6eb9a060e54bf8d69288fbee4904","finishedAt":"2025-03-01T09:30:00Z",)"
            R"("files":[{"path":"src/auth.ts","added":12,"removed":3,"status":"M"},)"
            R"({"path":"logo.png","added":0,"removed":0,"status":"B"}],"risk":1,)"
            R"("riskReasons":["Touches authentication or permissions"],"summary":"Fixed the login form",)"
            R"("commandsRun":["npm test","git status"]})");
  EXPECT_EQ(reviewItemFromJson(json::parse(toJson(item).dump())), item);

  ReviewItem bare = item;
  bare.branch.reset();
  bare.summary.reset();
  const std::string text = toJson(bare).dump();
  EXPECT_EQ(text.find("branch"), std::string::npos);
  EXPECT_EQ(text.find("summary"), std::string::npos);
  EXPECT_EQ(reviewItemFromJson(json::parse(text)), bare);
}

TEST(ReviewItem, ReadingRejectsAnyBadRequiredKey) {
  const json good = json::parse(toJson(sampleItem()).dump());
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
  } cases[] = {
      {"id missing", [](json& j) { j.erase("id"); }},
      {"id not a UUID", [](json& j) { j["id"] = "not-a-uuid"; }},
      {"sessionKey a number", [](json& j) { j["sessionKey"] = 3; }},
      {"agent outside its set", [](json& j) { j["agent"] = "copilot"; }},
      {"cwd missing", [](json& j) { j.erase("cwd"); }},
      {"repoRoot null", [](json& j) { j["repoRoot"] = nullptr; }},
      {"branch a number", [](json& j) { j["branch"] = 1; }},
      {"base missing", [](json& j) { j.erase("base"); }},
      {"finishedAt not a date", [](json& j) { j["finishedAt"] = "yesterday"; }},
      {"files not an array", [](json& j) { j["files"] = json::object(); }},
      {"file without status", [](json& j) { j["files"][0].erase("status"); }},
      {"file added a string", [](json& j) { j["files"][1]["added"] = "3"; }},
      {"file removed fractional", [](json& j) { j["files"][0]["removed"] = 1.5; }},
      {"risk 3", [](json& j) { j["risk"] = 3; }},
      {"risk -1", [](json& j) { j["risk"] = -1; }},
      {"risk as text", [](json& j) { j["risk"] = "1"; }},
      {"riskReasons holding a number", [](json& j) { j["riskReasons"] = json::array({1}); }},
      {"summary an array", [](json& j) { j["summary"] = json::array(); }},
      {"commandsRun missing", [](json& j) { j.erase("commandsRun"); }},
      {"not an object", [](json& j) { j = json::array(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json spoilt = good;
    c.spoil(spoilt);
    EXPECT_FALSE(reviewItemFromJson(spoilt).has_value());
  }
  json tolerant = good;
  tolerant["branch"] = nullptr;
  tolerant["extra"] = "ignored";
  std::optional<ReviewItem> read = reviewItemFromJson(tolerant);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->branch.has_value());
}

TEST(ReviewItem, RiskLevelsAndDerivedValues) {
  EXPECT_LT(RiskLevel::low, RiskLevel::medium);
  EXPECT_LT(RiskLevel::medium, RiskLevel::high);
  EXPECT_EQ(label(RiskLevel::low), "Low");
  EXPECT_EQ(label(RiskLevel::medium), "Medium");
  EXPECT_EQ(label(RiskLevel::high), "High");
  EXPECT_EQ(riskLevelFromRaw(2), RiskLevel::high);
  EXPECT_FALSE(riskLevelFromRaw(3).has_value());

  ReviewItem item = sampleItem();
  EXPECT_EQ(item.project(), "shop");
  EXPECT_EQ(item.added(), 12);
  EXPECT_EQ(item.removed(), 3);
  item.repoRoot = "/Users/x/code/shop/";
  EXPECT_EQ(item.project(), "shop");
  item.files.clear();
  EXPECT_EQ(item.added(), 0);
  EXPECT_EQ(item.removed(), 0);
}

}  // namespace
}  // namespace corvane
