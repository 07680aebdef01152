#include <sys/random.h>

#include <cerrno>

#include "corvane/platform/random.hpp"

namespace corvane {

Status secureRandom(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError("read random bytes from", "the kernel");
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace corvane
