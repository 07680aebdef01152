// AgentHookInstaller: what every agent's installer offers. An installer edits one settings file;
// it keeps everything that is not Corvane's own entry, with its member order and number spellings,
// and does not rewrite the file at all when an operation changes nothing.
//
//   std::unique_ptr<AgentHookInstaller> installer = Installers::forAgent(AgentKind::claude, hook);
//   if (!installer->isInstalled()) installer->install();  // throws on failure, file unchanged
//
// Operations run synchronously on the caller's thread and take no locks: their guard is against
// other processes writing the same file (the edit re-reads and retries).
#pragma once

#include <string>
#include <vector>

#include "corvane/install/hook_install_error.hpp"

namespace corvane {

class AgentHookInstaller {
 public:
  virtual ~AgentHookInstaller() = default;

  // The settings file as configured (links not followed).
  virtual std::string settingsURL() const = 0;
  // Whether Corvane's entries are all there. Never fails: errors read as not installed.
  virtual bool isInstalled() const = 0;
  // Adds or refreshes Corvane's entries. Throws LosslessJSON::ParseError, CorruptSettingsError,
  // HookInstallError or std::system_error; the file is then unchanged.
  virtual void install() const = 0;
  // Removes Corvane's entries; same errors as install.
  virtual void uninstall() const = 0;
  // Defects that fixProblems repairs. Never fails.
  virtual std::vector<HookFileProblem> problems() const { return {}; }
  virtual void fixProblems() const {}
};

}  // namespace corvane
