#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "corvane/platform/socket_ops.hpp"

namespace corvane {

int openUnixStreamSocket() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int acceptConnection(int listenFd) {
  return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

void disableSigpipe(int /*fd*/) {}

ssize_t sendNoSignal(int fd, const void* data, size_t size) {
  ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data, size);
  return n;
}

std::optional<uid_t> peerUid(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

}  // namespace corvane

#include <sys/stat.h>
#include <sys/un.h>

namespace corvane {

int bindPrivately(int fd, const struct sockaddr_un& address) {
  // Linux creates the socket file with the socket inode's mode less the umask, so restricting
  // the inode first closes the window without touching the process-wide umask.
  if (::fchmod(fd, 0600) != 0) return errno;
  if (::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) return errno;
  return 0;
}

}  // namespace corvane
