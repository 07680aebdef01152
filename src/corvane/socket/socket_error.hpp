// SocketError: why SocketServer::start failed. what() is a sentence a person can act on.
#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

class SocketError : public std::runtime_error {
 public:
  // socket, bind, listen, connect: that call failed (with errno). path: the path is longer than
  // the address holds. notSocket: something other than a socket is at the path (`detail` says
  // what); it is left alone. inUse: a server is listening on the socket already.
  enum class Kind { socket, bind, listen, connect, path, notSocket, inUse };

  SocketError(Kind kind, int error, const std::string& path, const std::string& detail = {});

  Kind kind() const { return kind_; }
  // The errno of the failing call; 0 for `path`, `notSocket` and `inUse`.
  int error() const { return error_; }

 private:
  Kind kind_;
  int error_;
};

}  // namespace corvane
