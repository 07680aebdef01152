// Where the platform's conventions put an application's per-user files.
//
//   applicationSupportDirectory("Corvane", "corvane")
//     macOS: ~/Library/Application Support/Corvane
//     Linux: $XDG_CONFIG_HOME/corvane when that is an absolute path, else ~/.config/corvane
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The per-user directory for an application's own files. `displayName` is the folder name where
// the platform uses capitalised names (macOS), `fileName` where it uses lower-case ones (Linux).
// Computed from the environment and the home directory on each call.
std::string applicationSupportDirectory(std::string_view displayName, std::string_view fileName);

// Where earlier versions kept those files on this platform when that differs from
// applicationSupportDirectory (on Linux: the macOS folder under the home directory); absent
// where nothing moved.
std::optional<std::string> formerApplicationSupportDirectory(std::string_view displayName);

}  // namespace corvane
