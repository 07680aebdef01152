#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "corvane/platform/user_database.hpp"

namespace corvane {

std::optional<std::string> userDatabaseHome(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1U << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (result == nullptr || result->pw_dir == nullptr) return std::nullopt;
  return std::string(result->pw_dir);
}

}  // namespace corvane
