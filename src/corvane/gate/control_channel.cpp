#include "corvane/gate/control_channel.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "corvane/platform/socket_ops.hpp"
#include "corvane/platform/system.hpp"
#include "corvane/platform/unique_fd.hpp"
#include "corvane/protocol/corvane_paths.hpp"
#include "corvane/socket/line_io.hpp"
#include "corvane/socket/unix_address.hpp"

namespace corvane {
namespace {

// A person's command is small; a client that sends nothing for this long is dropped.
constexpr auto kReadDeadline = std::chrono::seconds(2);
constexpr size_t kRequestLimit = 65536;
constexpr auto kAnswerDeadline = std::chrono::seconds(10);

// A connected socket to `path`, or -1 with errno set.
int connectTo(const std::string& path) {
  struct sockaddr_un address;
  if (!makeUnixAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

std::string controlSocketPath() {
  return CorvanePaths::supportDirectory() + "/control.sock";
}

ControlServer::ControlServer(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {}

ControlServer::~ControlServer() {
  stop();
}

void ControlServer::start() {
  if (listenFd_ >= 0) return;
  CorvanePaths::ensureSupportDirectory();
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw ControlError(path_ + " exists and is not a socket; it was left alone (move it away and start again)");
    }
    if (const int other = connectTo(path_); other >= 0) {
      ::close(other);
      throw ControlError("another corvane serve answers held requests on " + path_);
    }
    ::unlink(path_.c_str());  // a socket nobody listens on: left by a server that crashed
  }
  struct sockaddr_un address;
  if (!makeUnixAddress(path_, address)) throw ControlError(path_ + " is too long for a socket path");
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw ControlError(std::string("cannot make a socket: ") + std::strerror(errno));
  if (const int error = bindPrivately(fd.get(), address); error != 0) {
    throw ControlError("cannot listen on " + path_ + ": " + std::strerror(error));
  }
  if (::listen(fd.get(), 16) != 0) {
    const int error = errno;
    ::unlink(path_.c_str());
    throw ControlError("cannot listen on " + path_ + ": " + std::strerror(error));
  }
  ::chmod(path_.c_str(), 0600);
  if (::lstat(path_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  listenFd_ = fd.release();
  thread_ = std::thread([this, listenFd = listenFd_] { serve(listenFd); });
}

void ControlServer::stop() {
  if (listenFd_ < 0) return;
  // close() alone does not wake a thread blocked in accept on Linux; shutdown does.
  ::shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

void ControlServer::serve(int listenFd) {
  setCurrentThreadName("corvane.control");
  const uid_t self = ::getuid();
  while (true) {
    UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
      const int error = errno;
      if (error == EINTR) continue;
      // Out of descriptors or an aborted handshake must not end the channel; after stop()'s
      // shutdown, accept fails with EINVAL and the loop ends.
      if (error == ECONNABORTED || error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return;
    }
    const std::optional<uid_t> peer = peerUid(client.get());
    if (!peer || *peer != self) continue;
    disableSigpipe(client.get());
    struct timeval sendTimeout {
      2, 0
    };
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    const std::optional<std::string> request =
        readLine(client.get(), std::chrono::steady_clock::now() + kReadDeadline, kRequestLimit);
    if (!request) continue;
    std::string answer;
    try {
      answer = handler_(*request);
    } catch (...) {
      answer = R"({"ok":false,"error":"the gate could not answer"})";
    }
    answer.push_back('\n');
    writeAll(client.get(), answer);
  }
}

std::string controlRequest(const std::string& path, const std::string& request) {
  UniqueFd fd(connectTo(path));
  if (!fd) {
    const int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) {
      throw ControlError("no corvane serve is running (nothing answers on " + path + ")");
    }
    throw ControlError("cannot reach corvane serve on " + path + ": " + std::strerror(error));
  }
  if (!writeAll(fd.get(), request + "\n")) throw ControlError("cannot talk to corvane serve on " + path);
  const std::optional<std::string> answer =
      readLine(fd.get(), std::chrono::steady_clock::now() + kAnswerDeadline, kMaxLineBytes);
  if (!answer) throw ControlError("corvane serve on " + path + " did not answer");
  return *answer;
}

}  // namespace corvane
