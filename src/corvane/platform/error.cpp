#include "corvane/platform/error.hpp"

#include <cerrno>
#include <cstring>

namespace corvane {
namespace {

// strerror_r comes in two shapes (XSI returns int, GNU returns the text); both are handled so the
// same source builds with either C library.
[[maybe_unused]] std::string fromStrerror(int result, const char* buffer, int code) {
  return result == 0 ? std::string(buffer) : "error " + std::to_string(code);
}
[[maybe_unused]] std::string fromStrerror(const char* result, const char* /*buffer*/, int /*code*/) {
  return std::string(result);
}

}  // namespace

std::string errnoText(int code) {
  char buffer[256] = {};
  return fromStrerror(::strerror_r(code, buffer, sizeof buffer), buffer, code);
}

std::string SystemError::message() const {
  std::string text = "cannot " + operation;
  if (!path.empty()) text += " " + path;
  return text + ": " + errnoText(code);
}

SystemError lastError(std::string operation, std::string path) {
  const int code = errno;
  return SystemError{std::move(operation), std::move(path), code};
}

}  // namespace corvane
