// HookEntry: one hook of an agent, as its adapter lists them. Each adapter keeps one table of these;
// it drives the adapter's parsing (which hook name makes which event) and the installers (which hooks
// to register, with a tool matcher or not, and with what time limit).
//
//   for (const HookEntry& hook : ClaudeCodeAdapter::events) {
//     if (hook.installed) ...;
//   }
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "corvane/protocol/records.hpp"

namespace corvane {

struct HookEntry {
  // The agent's own hook name, for example "BeforeTool".
  std::string_view name;
  // The event the adapter makes of it.
  EventKind kind;
  // Fires around tool calls; installers register such hooks with a match-all tool matcher.
  bool toolEvent;
  // How long the agent may wait for the hook, in seconds (installers convert to the agent's unit).
  int timeout;
  // Registered by the installer. A hook that is not is still understood when the agent sends it
  // (Claude Code's "SubagentStop", for instance, reaches the hook through a user's own entry).
  bool installed = true;
};

// The event `hookName` makes according to `table`; names match exactly.
inline std::optional<EventKind> kindFor(std::span<const HookEntry> table, std::string_view hookName) {
  for (const HookEntry& hook : table) {
    if (hook.name == hookName) return hook.kind;
  }
  return std::nullopt;
}

}  // namespace corvane
