#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <cerrno>

#include "corvane/platform/rename_ops.hpp"

namespace corvane {
namespace {

int renameWithFlags(const std::string& from, const std::string& to, unsigned int flags) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return 0;
  // A kernel without renameat2 is a file system without the flag as far as callers go.
  return errno == ENOSYS ? ENOTSUP : errno;
}

}  // namespace

int exchangePaths(const std::string& a, const std::string& b) {
  return renameWithFlags(a, b, RENAME_EXCHANGE);
}

int renameExclusive(const std::string& from, const std::string& to) {
  return renameWithFlags(from, to, RENAME_NOREPLACE);
}

}  // namespace corvane
