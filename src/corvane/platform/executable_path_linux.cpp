#include <limits.h>
#include <unistd.h>

#include "corvane/platform/executable_path.hpp"

namespace corvane {

std::optional<std::string> currentExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace corvane
