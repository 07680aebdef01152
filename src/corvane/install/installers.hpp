// Installers: the installer and settings file for each agent, below the user's home directory.
//
//   if (auto installer = Installers::forAgent(AgentKind::codex, hookPath)) installer->install();
#pragma once

#include <memory>
#include <string>

#include "corvane/install/agent_hook_installer.hpp"
#include "corvane/protocol/records.hpp"

namespace corvane {

struct Installers {
  // Nothing for AgentKind::unknown.
  static std::unique_ptr<AgentHookInstaller> forAgent(AgentKind agent, const std::string& helperPath);
};

}  // namespace corvane
