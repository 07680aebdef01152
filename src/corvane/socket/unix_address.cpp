#include "corvane/socket/unix_address.hpp"

#include <sys/socket.h>

#include <cstring>

namespace corvane {

bool makeUnixAddress(std::string_view path, struct sockaddr_un& out) {
  std::memset(&out, 0, sizeof out);
  if (path.size() > kMaxSocketPathBytes || path.find('\0') != std::string_view::npos) return false;
  out.sun_family = AF_UNIX;
  std::memcpy(out.sun_path, path.data(), path.size());
  return true;
}

}  // namespace corvane
