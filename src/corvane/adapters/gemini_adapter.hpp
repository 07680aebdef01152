// GeminiAdapter: Gemini CLI's hooks ("BeforeTool", "AfterAgent", ...). Tool arguments arrive as
// an object or as a JSON string, with keys that differ per tool; answers are a small object whose
// "decision" carries the verdict.
//
// Gemini CLI is never handed an "ask": a risky one is held in the host as a permissionRequest
// (holdsRiskyInCorvane), and the person's answer there is printed as the preTool answer.
#pragma once

#include <array>

#include "corvane/adapters/agent_adapter.hpp"
#include "corvane/adapters/hook_entry.hpp"

namespace corvane {

class GeminiAdapter : public AgentAdapter {
 public:
  // The gate hook may wait longer than the longest hold time (570 seconds).
  static constexpr std::array<HookEntry, 7> events = {{
      {"SessionStart", false, 5},
      {"BeforeAgent", false, 5},
      {"BeforeTool", true, 600},
      {"AfterTool", true, 5},
      {"Notification", false, 5},
      {"AfterAgent", false, 5},
      {"SessionEnd", false, 5},
  }};

  AgentKind agent() const override { return AgentKind::gemini; }

  // A "ToolPermission" notification becomes a message naming the approval it waits for, with the
  // tool name "ToolPermission".
  std::optional<HookEvent> parse(std::string_view hookName, const nlohmann::json& payload,
                                 const HostInfo& host) const override;

  // Answers preTool and permissionRequest events with "allow" or "deny"; "ask" prints nothing.
  std::string render(const Decision& decision, const HookEvent& event) const override;

  bool holdsRiskyInCorvane() const override { return true; }
};

}  // namespace corvane
