// HookInstaller: an agent whose settings file keeps hooks in the Claude layout (Claude Code, Codex,
// Gemini CLI), with that agent's hook table and time unit.
//
//   HookInstaller gemini = HookInstaller::gemini(hookPath, home + "/.gemini/settings.json");
//   gemini.install();   // "BeforeTool" gets "timeout": 600000 (Gemini counts milliseconds)
#pragma once

#include <string>
#include <vector>

#include "corvane/adapters/hook_entry.hpp"
#include "corvane/install/agent_hook_installer.hpp"
#include "corvane/install/claude_hook_installer.hpp"

namespace corvane {

class HookInstaller : public AgentHookInstaller {
 public:
  HookInstaller(AgentKind agent, std::string settingsURL, std::string helperPath, std::vector<HookEntry> events,
                int timeoutScale = 1);

  static HookInstaller claude(const std::string& helperPath, const std::string& settingsURL);
  static HookInstaller codex(const std::string& helperPath, const std::string& settingsURL);
  // Timeouts in milliseconds.
  static HookInstaller gemini(const std::string& helperPath, const std::string& settingsURL);

  AgentKind agent() const { return agent_; }
  const std::vector<HookEntry>& events() const { return events_; }
  int timeoutScale() const { return timeoutScale_; }
  const std::string& helperPath() const { return helperPath_; }

  std::string settingsURL() const override { return settingsURL_; }
  bool isInstalled() const override { return engine().isInstalled(); }
  void install() const override { engine().install(); }
  void uninstall() const override { engine().uninstall(); }

  ClaudeHookInstaller engine() const;

 private:
  AgentKind agent_;
  std::string settingsURL_;
  std::string helperPath_;
  std::vector<HookEntry> events_;
  int timeoutScale_;
};

}  // namespace corvane
