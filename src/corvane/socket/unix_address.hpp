// The Unix-domain socket address both ends build from a path.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <string_view>

namespace corvane {

// The longest socket path, in bytes of UTF-8, that fits the smallest platform's address field
// (104 bytes with the terminating NUL). The limit holds on every platform.
inline constexpr size_t kMaxSocketPathBytes = 103;

// Fills `out` (family AF_UNIX, path, NUL, zeros). False when `path` is too long or holds a NUL.
bool makeUnixAddress(std::string_view path, struct sockaddr_un& out);

}  // namespace corvane
