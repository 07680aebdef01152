// CursorAdapter: the Cursor editor's agent hooks. Cursor names its hooks in lower camel case
// ("beforeShellExecution"), sends a conversation id and workspace roots, gates shell and MCP calls
// through hooks of their own, and reads a flat answer with a "permission" key.
//
// Cursor is never handed an "ask": a risky one is held in the host as a permissionRequest
// (holdsRiskyInCorvane), and whatever the person answers there is printed as the preTool answer.
#pragma once

#include <array>
#include <string_view>

#include "corvane/adapters/agent_adapter.hpp"
#include "corvane/protocol/waits.hpp"

namespace corvane {

class CursorAdapter : public AgentAdapter {
 public:
  // Cursor's hooks carry no tool matcher. The gate hooks may be held for a person's answer, so they
  // may wait longer than the longest hold.
  static constexpr std::array<HookEntry, 8> events = {{
      {"sessionStart", EventKind::sessionStart, false, 5},
      {"beforeSubmitPrompt", EventKind::prompt, false, 5},
      {"beforeShellExecution", EventKind::preTool, false, waits::kGateHookSeconds},
      {"beforeMCPExecution", EventKind::preTool, false, waits::kGateHookSeconds},
      {"preToolUse", EventKind::preTool, false, waits::kGateHookSeconds},
      {"afterFileEdit", EventKind::postTool, false, 5},
      {"stop", EventKind::stop, false, 5},
      {"sessionEnd", EventKind::sessionEnd, false, 5},
  }};

  AgentKind agent() const override { return AgentKind::cursor; }
  std::span<const HookEntry> hooks() const override { return events; }

  // No event for unknown hook names, nor for "preToolUse" calls of shell and MCP tools (Cursor
  // reports those again through "beforeShellExecution" and "beforeMCPExecution").
  std::optional<HookEvent> parse(std::string_view hookName, const nlohmann::json& payload,
                                 const HostInfo& host) const override;

  // Answers preTool and permissionRequest events with "allow" or "deny"; "ask" prints nothing.
  std::string render(const Decision& decision, const HookEvent& event) const override;

  bool holdsRiskyInCorvane() const override { return true; }
};

}  // namespace corvane
