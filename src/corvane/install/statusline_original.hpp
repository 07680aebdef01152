// The user's own Claude Code status line, kept while Corvane's status-line command stands in for
// it: "statusline-original.json" in the support directory, written when the status line is
// installed, read back to restore it, and read by the hook's status-line mode to chain to the
// user's command.
//
//   StatuslineOriginal::save(dir, previousStatusLine);        // throws std::system_error
//   StatuslineOriginal::Saved saved = StatuslineOriginal::load(dir);
//   std::optional<std::string> command = StatuslineOriginal::savedCommand(dir);  // for the hook
//
// The file is replaced atomically, so a reader in another process sees the old or the new file.
// Stateless; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/install/lossless_json.hpp"

namespace corvane {

struct StatuslineOriginal {
  static constexpr std::string_view fileName = "statusline-original.json";

  // supportDirectory + "/statusline-original.json".
  static std::string originalURL(const std::string& supportDirectory);

  // Whether `text` is Corvane's status-line command: it names the hook ("corvane-hook", or the
  // legacy "pelto-hook") and ends with " claude statusline".
  static bool isCorvaneCommand(std::string_view text);

  // Writes {"version": 1, "statusLine": value} (null when absent) to originalURL, creating the
  // support directory (0700) when needed. Numbers keep their spelling. Throws std::system_error
  // ("PATH: reason") when the directory or the file cannot be written.
  static void save(const std::string& supportDirectory, const std::optional<LosslessJSON::Value>& value);

  // What load found. `kind` is nothing when there is no readable, well-formed file.
  struct Saved {
    enum class Kind { nothing, absent, value };
    Kind kind = Kind::nothing;
    LosslessJSON::Value value;  // the saved status line when kind is value
  };
  // Never fails: unreadable or malformed files count as nothing saved.
  static Saved load(const std::string& supportDirectory);

  // The user's command for the status-line mode to run: the saved status line's "command" when it
  // is an object of type "command" (the default), the command is not blank and is not Corvane's
  // own. Never fails.
  static std::optional<std::string> savedCommand(const std::string& supportDirectory);
};

}  // namespace corvane
