#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "corvane/platform/executable_path.hpp"

namespace corvane {

std::optional<std::string> currentExecutablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace corvane
