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

namespace corvane {

class CursorAdapter : public AgentAdapter {
 public:
  // One hook the installer registers in Cursor's hook file, with Cursor's time limit in seconds.
  struct Event {
    std::string_view name;
    int timeout;
  };

  // The gate hooks may wait longer than the longest hold time (570 seconds).
  static constexpr std::array<Event, 8> events = {{
      {"sessionStart", 5},
      {"beforeSubmitPrompt", 5},
      {"beforeShellExecution", 600},
      {"beforeMCPExecution", 600},
      {"preToolUse", 600},
      {"afterFileEdit", 5},
      {"stop", 5},
      {"sessionEnd", 5},
  }};

  AgentKind agent() const override { return AgentKind::cursor; }

  // No event for unknown hook names, nor for "preToolUse" calls of shell and MCP tools (Cursor
  // reports those again through "beforeShellExecution" and "beforeMCPExecution").
  std::optional<HookEvent> parse(std::string_view hookName, const nlohmann::json& payload,
                                 const HostInfo& host) const override;

  // Answers preTool and permissionRequest events with "allow" or "deny"; "ask" prints nothing.
  std::string render(const Decision& decision, const HookEvent& event) const override;

  bool holdsRiskyInCorvane() const override { return true; }
};

}  // namespace corvane
