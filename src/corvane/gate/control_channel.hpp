// The gate's second socket, for a person's commands (`corvane pending`, `allow`, `deny`), never
// mixed with the hook socket: one JSON request line in, one JSON answer line out, per connection.
//
//   ControlServer server(controlSocketPath(), [](const std::string& request) { return answerTo(request); });
//   server.start();                                        // throws ControlError
//   std::string answer = controlRequest(controlSocketPath(), R"({"op":"list"})");  // throws ControlError
//
// The socket file is 0600 from the start and every connection's peer must be this user. A stale
// socket file (nobody listening) is replaced; a socket someone answers on, or anything that is not
// a socket, is left alone and reported. Thread-safe; requests are served one at a time on the
// server's own thread, each with a short read deadline.
#pragma once

#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane {

// "control.sock" in the support directory.
std::string controlSocketPath();

// What a person should read: the message is the whole explanation.
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ControlServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;

  ControlServer(std::string path, Handler handler);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  void start();
  // Stops serving and removes the socket file if it is still the one bound here. Idempotent.
  void stop();

 private:
  void serve(int listenFd);

  std::string path_;
  Handler handler_;
  int listenFd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::thread thread_;
};

// Sends one request line and returns the answer line. Throws ControlError when no gate answers
// (with a message that says so) or the exchange fails.
std::string controlRequest(const std::string& path, const std::string& request);

}  // namespace corvane
