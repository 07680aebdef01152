// Arbitrary JSON objects through every registered adapter's parse, with each hook name the agents
// use, and every parsed event rendered with each verdict: no crash, no sanitizer report.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/adapters/agent_adapter.hpp"

namespace {

// Hook names of every agent, plus one nobody handles. An adapter ignores the names it lacks.
const std::vector<std::string>& hookNames() {
  static const std::vector<std::string> names = {
      "SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "Notification",
      "Stop", "SubagentStop", "SessionEnd", "beforeShellExecution", "beforeMCPExecution", "beforeReadFile",
      "afterFileEdit", "beforeSubmitPrompt", "stop", "preToolUse", "postToolUse", "sessionStart", "sessionEnd",
      "BeforeTool", "AfterTool", "BeforeAgent", "AfterAgent", "PreInvocation", "pre_tool_use", "post_tool_use",
      "Nothing"};
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nlohmann::json payload =
      nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded() || !payload.is_object()) return 0;
  const corvane::HostInfo host;
  for (corvane::AgentKind agent : corvane::kAllAgentKinds) {
    const corvane::AgentAdapter* adapter = corvane::Adapters::adapter(agent);
    if (adapter == nullptr) continue;
    for (const std::string& hook : hookNames()) {
      std::optional<corvane::HookEvent> event = adapter->parse(hook, payload, host);
      if (!event) continue;
      for (corvane::Verdict verdict : {corvane::Verdict::allow, corvane::Verdict::deny, corvane::Verdict::ask}) {
        for (bool risky : {false, true}) {
          (void)adapter->render(corvane::Decision{verdict, "reason", "rule", risky}, *event);
        }
      }
    }
    (void)corvane::Adapters::cursorHostSession(agent, payload, {});
  }
  return 0;
}
