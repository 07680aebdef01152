// HookEntry: one hook an installer registers for an agent, as the agent's adapter lists them.
#pragma once

#include <string_view>

namespace corvane {

struct HookEntry {
  // The agent's own hook name, for example "BeforeTool".
  std::string_view name;
  // Fires around tool calls; installers register such hooks with a match-all tool matcher.
  bool toolEvent;
  // How long the agent may wait for the hook, in seconds (installers convert to the agent's unit).
  int timeout;
};

}  // namespace corvane
