#include "corvane/install/hook_installer.hpp"

#include "corvane/adapters/claude_code_adapter.hpp"
#include "corvane/adapters/codex_adapter.hpp"
#include "corvane/adapters/gemini_adapter.hpp"

namespace corvane {

HookInstaller::HookInstaller(AgentKind agent, std::string settingsURL, std::string helperPath,
                             std::vector<HookEntry> events, int timeoutScale)
    : agent_(agent),
      settingsURL_(std::move(settingsURL)),
      helperPath_(std::move(helperPath)),
      events_(std::move(events)),
      timeoutScale_(timeoutScale) {}

HookInstaller HookInstaller::claude(const std::string& helperPath, const std::string& settingsURL) {
  return HookInstaller(AgentKind::claude, settingsURL, helperPath, ClaudeHookInstaller::events());
}

HookInstaller HookInstaller::codex(const std::string& helperPath, const std::string& settingsURL) {
  return HookInstaller(AgentKind::codex, settingsURL, helperPath,
                       ClaudeHookInstaller::installedHooks(CodexAdapter::events));
}

HookInstaller HookInstaller::gemini(const std::string& helperPath, const std::string& settingsURL) {
  return HookInstaller(AgentKind::gemini, settingsURL, helperPath,
                       ClaudeHookInstaller::installedHooks(GeminiAdapter::events), 1000);
}

ClaudeHookInstaller HookInstaller::engine() const {
  return ClaudeHookInstaller(settingsURL_, helperPath_, agent_, events_, timeoutScale_);
}

}  // namespace corvane
