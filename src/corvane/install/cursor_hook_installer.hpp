// CursorHookInstaller: Cursor's hooks file, ~/.cursor/hooks.json:
//
//   { "version": 1, "hooks": { "beforeShellExecution": [ { "command": "'/p/corvane-hook' cursor
//     beforeShellExecution", "timeout": 600 } ] } }
//
// Hook objects sit directly in each event's list (no "type", no "matcher"). "version" is set to 1
// only when the file has none.
#pragma once

#include <string>

#include "corvane/install/agent_hook_installer.hpp"
#include "corvane/install/claude_hook_installer.hpp"

namespace corvane {

class CursorHookInstaller : public AgentHookInstaller {
 public:
  CursorHookInstaller(std::string helperPath, std::string settingsURL);

  // ~/.cursor/hooks.json
  static std::string defaultSettings();

  std::string settingsURL() const override { return settingsURL_; }
  bool isInstalled() const override;
  void install() const override;
  void uninstall() const override;

  // The "hooks" object without Corvane's hook objects; lists left empty are dropped.
  static LosslessJSON::Object strip(LosslessJSON::Object hooks);

 private:
  ClaudeHookInstaller engine() const;

  std::string helperPath_;
  std::string settingsURL_;
};

}  // namespace corvane
