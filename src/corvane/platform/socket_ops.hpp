// Socket calls whose spelling differs between Linux and macOS. Nothing outside the platform layer
// names a Linux-only or macOS-only socket call or flag.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace corvane {

// A new Unix-domain stream socket, close-on-exec from the start where the platform can (Linux
// SOCK_CLOEXEC; macOS sets FD_CLOEXEC right after). -1 with errno on failure.
int openUnixStreamSocket();

// Accepts one connection on `listenFd` (no peer address), the new descriptor close-on-exec
// (Linux accept4; macOS accept and FD_CLOEXEC). -1 with errno on failure.
int acceptConnection(int listenFd);

// Makes writes on `fd` report EPIPE instead of raising SIGPIPE where the platform does that per
// socket (macOS SO_NOSIGPIPE). On Linux this is a no-op: sendNoSignal passes MSG_NOSIGNAL instead.
void disableSigpipe(int fd);

// One send(2) that never raises SIGPIPE. Falls back to write(2) for descriptors that are not
// sockets. Returns what the call returned; errno is left as the call set it.
ssize_t sendNoSignal(int fd, const void* data, size_t size);

// The user id of the process at the other end of a connected Unix-domain socket.
std::optional<uid_t> peerUid(int fd);

}  // namespace corvane

struct sockaddr_un;

namespace corvane {

// Binds `fd` to `address` so that the socket file is never connectable by another user, not even
// for the moment between bind and chmod. Returns 0 or the errno of the failing step.
int bindPrivately(int fd, const struct sockaddr_un& address);

}  // namespace corvane
