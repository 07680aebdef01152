// Where the running program's executable file is, so a command can find the files installed
// beside it (the host command finds corvane-hook in its own directory).
#pragma once

#include <optional>
#include <string>

namespace corvane {

// The absolute path of the running executable, links resolved; absent when the system does not
// say (a deleted file, an unusual mount).
std::optional<std::string> executablePath();

}  // namespace corvane
