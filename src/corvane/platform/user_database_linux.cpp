#include <fstream>
#include <string_view>

#include "corvane/platform/user_database.hpp"

namespace corvane {

// Reads /etc/passwd directly rather than through getpwuid_r: the hook command is linked fully
// static for start-up speed, and glibc's name-service modules cannot be loaded into a static
// binary. This only runs when $HOME is unset.
std::optional<std::string> userDatabaseHome(uid_t uid) {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  const std::string wanted = std::to_string(uid);
  while (std::getline(passwd, line)) {
    // name:password:uid:gid:gecos:home:shell
    std::string_view fields[7];
    size_t count = 0, start = 0;
    while (count < 7) {
      const size_t colon = line.find(':', start);
      fields[count++] = std::string_view(line).substr(start, colon == std::string::npos ? colon : colon - start);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (count >= 6 && fields[2] == wanted) return std::string(fields[5]);
  }
  return std::nullopt;
}

}  // namespace corvane
