// The path of the running executable (links resolved as the kernel reports them).
#pragma once

#include <optional>
#include <string>

namespace corvane {

// Linux /proc/self/exe, macOS _NSGetExecutablePath; nothing when the system cannot tell.
std::optional<std::string> currentExecutablePath();

}  // namespace corvane
