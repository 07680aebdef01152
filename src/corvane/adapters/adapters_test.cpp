#include <gtest/gtest.h>

#include "corvane/adapters/agent_adapter.hpp"
#include "corvane/adapters/antigravity_adapter.hpp"
#include "corvane/adapters/cursor_adapter.hpp"
#include "corvane/adapters/gemini_adapter.hpp"

namespace corvane {
namespace {

TEST(AdaptersTest, OneAdapterPerAgent) {
  const struct {
    AgentKind agent;
    bool holdsRisky;
  } cases[] = {
      {AgentKind::claude, false}, {AgentKind::codex, false},       {AgentKind::cursor, true},
      {AgentKind::gemini, true},  {AgentKind::antigravity, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.agent)));
    const AgentAdapter* adapter = Adapters::adapter(c.agent);
    ASSERT_NE(nullptr, adapter);
    EXPECT_EQ(c.agent, adapter->agent());
    EXPECT_EQ(c.holdsRisky, adapter->holdsRiskyInCorvane());
    EXPECT_EQ(adapter, Adapters::adapter(c.agent));  // one shared instance
  }
  EXPECT_EQ(nullptr, Adapters::adapter(AgentKind::unknown));
}

// Every hook name each agent registers, plus names no adapter knows.
std::vector<std::string> hookNames() {
  std::vector<std::string> names = {"PreToolUse",
                                    "PermissionRequest",
                                    "SessionStart",
                                    "Stop",
                                    "SubagentStop",
                                    "Notification",
                                    "UserPromptSubmit",
                                    "PostToolUse",
                                    "SessionEnd",
                                    "",
                                    "x"};
  for (const auto& e : CursorAdapter::events) names.emplace_back(e.name);
  for (const auto& e : GeminiAdapter::events) names.emplace_back(e.name);
  for (const auto& e : AntigravityAdapter::events) names.emplace_back(e.name);
  return names;
}

TEST(AdaptersTest, PayloadsOfTheWrongShapeNeverFail) {
  // Each key every adapter reads, holding values of every other JSON type.
  const char* payloads[] = {
      R"j({})j",
      R"j({"session_id": [], "cwd": {}, "tool_name": 1, "tool_input": [], "message": false, "prompt": null})j",
      R"j({"conversation_id": 5, "workspace_roots": "/x", "status": [], "mcp_server_name": {}, "file_path": 2})j",
      R"j({"workspace_roots": [[], {}], "command": {"a": 1}, "tool_input": "{\"path\": 5, \"command\": [\"x\"]}"})j",
      R"j({"conversationId": [], "workspacePaths": [null], "toolCall": {"name": [], "args": 12}, "lastUserInput": 1})j",
      R"j({"toolCall": {"args": "\"just a string\""}, "notification_type": "ToolPermission", "message": {}})j",
      R"j({"tool_name": "apply_patch", "tool_input": {"a": "*** Add File: \u0000", "b": 1, "c": "\n\n"}})j",
      R"j({"background_tasks": [1, {"status": "running"}], "prompt_response": 3, "response": []})j",
  };
  for (AgentKind agent : kAllAgentKinds) {
    const AgentAdapter* adapter = Adapters::adapter(agent);
    if (adapter == nullptr) continue;
    for (const char* text : payloads) {
      const nlohmann::json payload = nlohmann::json::parse(text);
      for (const std::string& hook : hookNames()) {
        SCOPED_TRACE(std::string(rawValue(agent)) + " " + hook + " " + text);
        std::optional<HookEvent> event = adapter->parse(hook, payload, HostInfo{});
        if (!event) continue;
        EXPECT_EQ(agent, event->agent);
        for (Verdict verdict : {Verdict::allow, Verdict::deny, Verdict::ask}) {
          const std::string out = adapter->render({verdict, std::nullopt, std::nullopt, true}, *event);
          if (!out.empty()) {
            EXPECT_TRUE(nlohmann::json::accept(out)) << out;
          }
        }
      }
    }
  }
}

TEST(AdaptersTest, EveryEventIsNew) {
  const nlohmann::json payload = nlohmann::json::parse(R"j({"session_id": "s"})j");
  for (AgentKind agent : kAllAgentKinds) {
    const AgentAdapter* adapter = Adapters::adapter(agent);
    if (adapter == nullptr) continue;
    SCOPED_TRACE(std::string(rawValue(agent)));
    const std::string_view hook = agent == AgentKind::cursor ? "sessionStart" : "SessionStart";
    std::optional<HookEvent> first = adapter->parse(hook, payload, HostInfo{});
    std::optional<HookEvent> second = adapter->parse(hook, payload, HostInfo{});
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(EventKind::sessionStart, first->kind);
  }
}

}  // namespace
}  // namespace corvane
