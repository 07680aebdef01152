// The corvane-hook installed beside this corvane, and what it says its version is.
#pragma once

#include <optional>
#include <string>

namespace corvane::cli {

// "corvane-hook" in the directory of the running executable (whether or not it exists); absent
// when the running executable's path is unknown.
std::optional<std::string> hookBeside();

// What `hook --version` printed ("corvane-hook 0.1.0"), without the line feed; absent when it
// could not be run or printed nothing.
std::optional<std::string> hookVersion(const std::string& hook);

// One line about the hook beside this corvane: "corvane-hook 0.1.0 (/usr/local/bin/corvane-hook)"
// or why there is none.
std::string hookReport();

}  // namespace corvane::cli
