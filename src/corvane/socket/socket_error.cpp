#include "corvane/socket/socket_error.hpp"

#include "corvane/platform/error.hpp"
#include "corvane/socket/unix_address.hpp"

namespace corvane {
namespace {

std::string describe(SocketError::Kind kind, int error, const std::string& path, const std::string& detail) {
  const std::string reason = error != 0 ? ": " + errnoText(error) : std::string();
  switch (kind) {
    case SocketError::Kind::socket: return "Could not create a socket" + reason;
    case SocketError::Kind::bind: return "Could not bind the socket at " + path + reason;
    case SocketError::Kind::listen: return "Could not listen on the socket at " + path + reason;
    case SocketError::Kind::connect: return "Could not connect to the socket at " + path + reason;
    case SocketError::Kind::notSocket:
      return "Will not use " + path + " for the socket: it is " + detail + ", not a socket (left as it is)";
    case SocketError::Kind::inUse: return "Another server is already listening on the socket at " + path;
    case SocketError::Kind::path: break;
  }
  return "The socket path is longer than " + std::to_string(kMaxSocketPathBytes) + " bytes: " + path;
}

}  // namespace

SocketError::SocketError(Kind kind, int error, const std::string& path, const std::string& detail)
    : std::runtime_error(describe(kind, error, path, detail)), kind_(kind), error_(error) {}

}  // namespace corvane
