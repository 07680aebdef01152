#include <stdio.h>

#include <cerrno>

#include "corvane/platform/rename_ops.hpp"

namespace corvane {

int exchangePaths(const std::string& a, const std::string& b) {
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
}

int renameExclusive(const std::string& from, const std::string& to) {
  return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0 ? 0 : errno;
}

}  // namespace corvane
