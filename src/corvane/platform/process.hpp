// Process-tree facts the hook command needs to find the agent process and its terminal.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace corvane {

struct ProcessInfo {
  pid_t parent = 0;
  // "/dev/" plus the device name of the controlling terminal, absent when there is none.
  std::optional<std::string> tty;

  bool operator==(const ProcessInfo&) const = default;
};

// Parent and controlling terminal of `pid`; absent when the process cannot be inspected
// (gone, not ours to read). Never throws.
std::optional<ProcessInfo> processInfo(pid_t pid);

}  // namespace corvane
