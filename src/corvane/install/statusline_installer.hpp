// StatuslineInstaller: puts the hook command in Claude Code's "statusLine" (with the arguments
// "claude statusline") and keeps the user's own status line in the support directory, so the hook
// can still run the user's command and uninstalling can put it back.
//
//   StatuslineInstaller line(hookPath, ClaudeHookInstaller::userSettings(), CorvanePaths::supportDirectory());
//   line.install();     // saves the user's status line first
//   line.uninstall();   // restores it
//
// Edits go through ClaudeHookInstaller's engine (links, backup, safe edit); "hooks" is never touched.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "corvane/install/claude_hook_installer.hpp"
#include "corvane/install/statusline_original.hpp"

namespace corvane {

class StatuslineInstaller {
 public:
  StatuslineInstaller(std::string helperPath, std::string settingsURL, std::string supportDirectory);

  const std::string& settingsURL() const { return settingsURL_; }
  const std::string& helperPath() const { return helperPath_; }
  const std::string& supportDirectory() const { return supportDirectory_; }

  // 'HOOK PATH' claude statusline
  std::string command() const;
  std::string originalURL() const { return StatuslineOriginal::originalURL(supportDirectory_); }
  static std::string originalURL(const std::string& supportDirectory) {
    return StatuslineOriginal::originalURL(supportDirectory);
  }

  // Never fails: errors read as not installed.
  bool isInstalled() const;
  // Throws as ClaudeHookInstaller::modify does, and std::system_error when the saved status line
  // cannot be written; the settings file is then unchanged.
  void install() const;
  // Restores the saved status line (or removes Corvane's) and deletes the saved file.
  void uninstall() const;

  void saveOriginal(const std::optional<LosslessJSON::Value>& value) const {
    StatuslineOriginal::save(supportDirectory_, value);
  }
  StatuslineOriginal::Saved loadOriginal() const { return StatuslineOriginal::load(supportDirectory_); }
  static std::optional<std::string> savedOriginalCommand(const std::string& supportDirectory) {
    return StatuslineOriginal::savedCommand(supportDirectory);
  }

  static bool isCorvaneCommand(std::string_view text) { return StatuslineOriginal::isCorvaneCommand(text); }
  // An object whose "command" is Corvane's status-line command; false for anything else.
  static bool isCorvaneStatusLine(const LosslessJSON::Value* value);
  static bool isCorvaneStatusLine(const nlohmann::json* value);

 private:
  ClaudeHookInstaller engine() const;

  std::string helperPath_;
  std::string settingsURL_;
  std::string supportDirectory_;
};

}  // namespace corvane
