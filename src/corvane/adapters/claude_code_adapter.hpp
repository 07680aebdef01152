// ClaudeCodeAdapter: Claude Code's hooks ("PreToolUse", "PermissionRequest", ...) and its
// "hookSpecificOutput" answers.
#pragma once

#include "corvane/adapters/agent_adapter.hpp"

namespace corvane {

class ClaudeCodeAdapter : public AgentAdapter {
 public:
  AgentKind agent() const override { return AgentKind::claude; }
  std::optional<HookEvent> parse(std::string_view hookName, const nlohmann::json& payload,
                                 const HostInfo& host) const override;
  std::string render(const Decision& decision, const HookEvent& event) const override;

  // The parse with another agent's kind; Codex speaks Claude Code's protocol.
  static std::optional<HookEvent> parseAs(AgentKind agent, std::string_view hookName, const nlohmann::json& payload,
                                          const HostInfo& host);
  // The render shared with Codex.
  static std::string renderClaudeStyle(const Decision& decision, const HookEvent& event);
};

}  // namespace corvane
