#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "corvane/platform/socket_ops.hpp"

namespace corvane {

namespace {

// No SOCK_CLOEXEC or accept4 on macOS: a spawn on another thread may briefly inherit the
// descriptor, which the host tolerates (it spawns nothing that outlives it).
int closeOnExec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

int openUnixStreamSocket() {
  return closeOnExec(::socket(AF_UNIX, SOCK_STREAM, 0));
}

int acceptConnection(int listenFd) {
  return closeOnExec(::accept(listenFd, nullptr, nullptr));
}

void disableSigpipe(int fd) {
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
}

ssize_t sendNoSignal(int fd, const void* data, size_t size) {
  ssize_t n = ::send(fd, data, size, 0);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data, size);
  return n;
}

std::optional<uid_t> peerUid(int fd) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
  return uid;
}

}  // namespace corvane

#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <string>

namespace corvane {

int bindPrivately(int fd, const struct sockaddr_un& address) {
  // macOS ignores the socket's own mode: bind inside a fresh 0700 directory beside the target,
  // tighten the file, then move it into place. Nobody else can reach it before the rename.
  std::string target(address.sun_path);
  const size_t slash = target.rfind('/');
  std::string dir = (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) + "/.cvb-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return errno;
  struct sockaddr_un temp = address;
  const std::string tempPath = dir + "/s";
  int err = 0;
  if (tempPath.size() >= sizeof temp.sun_path) {
    err = ENAMETOOLONG;
  } else {
    std::memset(temp.sun_path, 0, sizeof temp.sun_path);
    std::memcpy(temp.sun_path, tempPath.data(), tempPath.size());
    if (::bind(fd, reinterpret_cast<const struct sockaddr*>(&temp), sizeof temp) != 0) {
      err = errno;
    } else if (::chmod(tempPath.c_str(), 0600) != 0 || ::rename(tempPath.c_str(), target.c_str()) != 0) {
      err = errno;
      ::unlink(tempPath.c_str());
    }
  }
  ::rmdir(dir.c_str());
  return err;
}

}  // namespace corvane
