// CorvanePaths: where the host keeps its socket and data files. Every value is computed on each
// call from the environment and the home directory; nothing is cached.
//
//   supportDirectory()  ~/Library/Application Support/Corvane
//   socketPath()        $CORVANE_SOCKET when set and not empty, else supportDirectory()/corvane.sock
//   rulesFile()         supportDirectory()/rules.json
//   decisionLog()       supportDirectory()/decisions.jsonl
#pragma once

#include <string>

namespace corvane {

struct CorvanePaths {
  static std::string supportDirectory();
  // The directory of the product Corvane replaces; read once by migrateLegacySupportDirectory.
  static std::string legacySupportDirectory();
  static std::string socketPath();
  static std::string rulesFile();
  static std::string decisionLog();

  // Creates supportDirectory() and any missing parents with mode 0700. An existing directory is
  // left as it is; failures are ignored (the caller's own file operation reports them later).
  static void ensureSupportDirectory();

  // Copies the files of `from` into `to` once: names ending in ".sock" are skipped, names already
  // in `to` win, and the marker ".migrated-from-pelto" is written afterwards. Returns false when
  // the marker already exists, `from` does not exist or cannot be listed; true otherwise. `from`
  // is never modified.
  static bool migrateLegacySupportDirectory(const std::string& from, const std::string& to);
};

}  // namespace corvane
