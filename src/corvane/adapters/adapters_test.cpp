#include <gtest/gtest.h>

#include "corvane/adapters/agent_adapter.hpp"
#include "corvane/adapters/payload_field.hpp"

namespace corvane {
namespace {

using nlohmann::json;

TEST(Adapters, RegistryHasNoAdapterForUnknown) {
  EXPECT_EQ(Adapters::adapter(AgentKind::unknown), nullptr);
  const AgentAdapter* claude = Adapters::adapter(AgentKind::claude);
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->agent(), AgentKind::claude);
  EXPECT_FALSE(claude->holdsRiskyInCorvane());
}

TEST(Adapters, CursorHostSession) {
  const json cursorKeys = {{"conversation_id", "conv"}, {"generation_id", nullptr}};
  struct Case {
    const char* name;
    AgentKind agent;
    json payload;
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  } cases[] = {
      {"grok session wins for any agent", AgentKind::gemini, cursorKeys, {{"GROK_SESSION_ID", "g1"}}, "g1"},
      {"empty grok session is ignored", AgentKind::claude, cursorKeys, {{"GROK_SESSION_ID", ""}}, "conv"},
      {"claude payload with cursor keys", AgentKind::claude, cursorKeys, {}, "conv"},
      {"only claude payloads are checked", AgentKind::codex, cursorKeys, {}, std::nullopt},
      {"no generation id", AgentKind::claude, {{"conversation_id", "conv"}}, {}, std::nullopt},
      {"empty conversation id", AgentKind::claude, {{"conversation_id", ""}, {"generation_id", 1}}, {}, std::nullopt},
      {"conversation id not a string", AgentKind::claude, {{"conversation_id", 7}, {"generation_id", 1}}, {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Adapters::cursorHostSession(c.agent, c.payload, c.env), c.expected);
  }
}

TEST(PayloadField, ObjectAcceptsObjectsAndObjectText) {
  EXPECT_EQ(PayloadField::object(json{{"a", 1}}), (json{{"a", 1}}));
  EXPECT_EQ(PayloadField::object(json(R"({"path":"/x"})")), (json{{"path", "/x"}}));
  for (const json& other : {json(nullptr), json::array({1}), json(3), json("[1]"), json("not json"), json("")}) {
    SCOPED_TRACE(other.dump());
    EXPECT_EQ(PayloadField::object(other), json::object());
  }
  EXPECT_EQ(PayloadField::object(nullptr), json::object());
}

TEST(PayloadField, FirstNonEmptyStringInKeyOrder) {
  EXPECT_EQ(PayloadField::first(json{{"path", ""}, {"absolute_path", 4}, {"TargetFile", "/t"}, {"notebook_path", "/n"}},
                                PayloadField::pathKeys),
            "/t");
  EXPECT_EQ(PayloadField::first(json{{"cmd", "ls"}, {"command", "pwd"}}, PayloadField::commandKeys), "pwd");
  EXPECT_EQ(PayloadField::first(json{{"command", ""}}, PayloadField::commandKeys), std::nullopt);
  EXPECT_EQ(PayloadField::first(json::array(), PayloadField::commandKeys), std::nullopt);
}

}  // namespace
}  // namespace corvane
