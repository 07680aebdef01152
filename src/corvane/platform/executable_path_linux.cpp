#include <unistd.h>

#include <vector>

#include "corvane/platform/executable_path.hpp"

namespace corvane {

std::optional<std::string> executablePath() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  std::string path(buf.data(), static_cast<size_t>(n));
  // The kernel marks an executable that was replaced or removed while running.
  if (path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace corvane
