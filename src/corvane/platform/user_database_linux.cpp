#include <string_view>

#include "corvane/platform/files.hpp"
#include "corvane/platform/user_database.hpp"

namespace corvane {

// Reads /etc/passwd directly rather than through getpwuid_r: the hook command is linked fully
// static for start-up speed, and glibc's name-service modules cannot be loaded into a static
// binary. This only runs when $HOME is unset.
std::optional<std::string> userDatabaseHome(uid_t uid) {
  const Result<std::string> passwd = readFile("/etc/passwd", 16 << 20);
  if (!passwd) return std::nullopt;
  const std::string wanted = std::to_string(uid);
  std::string_view rest = *passwd;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // name:password:uid:gid:gecos:home:shell
    std::string_view fields[7];
    size_t count = 0, start = 0;
    while (count < 7) {
      const size_t colon = line.find(':', start);
      fields[count++] = line.substr(start, colon == std::string_view::npos ? colon : colon - start);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (count >= 6 && fields[2] == wanted) return std::string(fields[5]);
  }
  return std::nullopt;
}

}  // namespace corvane
