// Socket calls whose spelling differs between Linux and macOS.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace corvane {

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
