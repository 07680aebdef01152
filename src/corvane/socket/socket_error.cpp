#include "corvane/socket/socket_error.hpp"

#include <cstring>

#include "corvane/socket/unix_address.hpp"

namespace corvane {
namespace {

std::string describe(SocketError::Kind kind, int error, const std::string& path) {
  const std::string reason = error != 0 ? std::string(": ") + std::strerror(error) : std::string();
  switch (kind) {
    case SocketError::Kind::socket: return "Could not create a socket" + reason;
    case SocketError::Kind::bind: return "Could not bind the socket at " + path + reason;
    case SocketError::Kind::listen: return "Could not listen on the socket at " + path + reason;
    case SocketError::Kind::connect: return "Could not connect to the socket at " + path + reason;
    case SocketError::Kind::path: break;
  }
  return "The socket path is longer than " + std::to_string(kMaxSocketPathBytes) + " bytes: " + path;
}

}  // namespace

SocketError::SocketError(Kind kind, int error, const std::string& path)
    : std::runtime_error(describe(kind, error, path)), kind_(kind), error_(error) {}

}  // namespace corvane
