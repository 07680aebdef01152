// SocketError: why SocketServer::start failed. what() is a sentence a person can act on.
#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

class SocketError : public std::runtime_error {
 public:
  enum class Kind { socket, bind, listen, connect, path };

  SocketError(Kind kind, int error, const std::string& path);

  Kind kind() const { return kind_; }
  // The errno of the failing call; 0 for `path`.
  int error() const { return error_; }

 private:
  Kind kind_;
  int error_;
};

}  // namespace corvane
