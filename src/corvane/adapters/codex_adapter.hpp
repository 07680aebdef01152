// CodexAdapter: Codex runs its hooks with Claude Code's hook names, payload keys and answers, but
// edits files through an "apply_patch" tool whose input is a multi-file patch. The adapter reads
// every file the patch touches, so the rules and the collision guard see all of them.
//
//   std::vector<std::string> paths = CodexAdapter::patchPaths(patchText);   // a.txt, b.txt, ...
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/adapters/agent_adapter.hpp"
#include "corvane/protocol/waits.hpp"

namespace corvane {

class CodexAdapter : public AgentAdapter {
 public:
  // The patch header lines that name a file, in the order they are tried.
  static constexpr std::array<std::string_view, 4> patchHeaderPrefixes = {
      "*** Add File:", "*** Update File:", "*** Delete File:", "*** Move to:"};

  // Claude Code's hook names. The installer registers the six Codex runs; the others are still
  // understood when a user wires them by hand.
  static constexpr std::array<HookEntry, 9> events = {{
      {"SessionStart", EventKind::sessionStart, false, 5},
      {"UserPromptSubmit", EventKind::prompt, false, 5},
      {"PreToolUse", EventKind::preTool, true, 10},
      {"PermissionRequest", EventKind::permissionRequest, true, waits::kGateHookSeconds},
      {"Stop", EventKind::stop, false, 5},
      {"SessionEnd", EventKind::sessionEnd, false, 2},
      {"PostToolUse", EventKind::postTool, true, 5, false},
      {"Notification", EventKind::notification, false, 5, false},
      {"SubagentStop", EventKind::stop, false, 5, false},
  }};

  AgentKind agent() const override { return AgentKind::codex; }
  std::span<const HookEntry> hooks() const override { return events; }

  // Claude Code's parse; for "apply_patch" / "applypatch" calls, the patch's files become
  // filePath (unless the input named one) and extraPaths, and the patch body is not a command.
  std::optional<HookEvent> parse(std::string_view hookName, const nlohmann::json& payload,
                                 const HostInfo& host) const override;

  // Exactly Claude Code's answers.
  std::string render(const Decision& decision, const HookEvent& event) const override;

  // The file paths named in a patch's header lines, in order of first appearance, without
  // duplicates. Header lines may be indented; a header with no path is ignored.
  static std::vector<std::string> patchPaths(std::string_view text);
};

}  // namespace corvane
