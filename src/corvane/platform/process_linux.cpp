#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "corvane/platform/process.hpp"
#include "corvane/platform/unique_fd.hpp"

namespace corvane {
namespace {

// The device number as /proc encodes tty_nr: major in bits 8-19, minor in bits 0-7 and 20-31.
dev_t decodeTtyNr(unsigned long nr) {
  const unsigned major = static_cast<unsigned>((nr >> 8) & 0xfffU);
  const unsigned minor = static_cast<unsigned>((nr & 0xffU) | ((nr >> 12) & 0xfff00U));
  return makedev(major, minor);
}

// Finds the character device under /dev (one level, plus /dev/pts) with this device number.
std::optional<std::string> devName(dev_t device) {
  const unsigned major = ::major(device);
  if (major >= 136 && major <= 143) {  // Unix98 pseudo-terminals.
    return "/dev/pts/" + std::to_string((major - 136) * 256 + ::minor(device));
  }
  DIR* dir = ::opendir("/dev");
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISCHR(st.st_mode) && st.st_rdev == device) {
      found = std::string("/dev/") + entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::optional<ProcessInfo> processInfo(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  std::string_view text(buf, static_cast<size_t>(n));
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Fields after the name: state ppid pgrp session tty_nr ...
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0;
  unsigned long ttyNr = 0;
  if (std::sscanf(buf + close + 1, " %c %ld %ld %ld %lu", &state, &ppid, &pgrp, &session, &ttyNr) != 5) {
    return std::nullopt;
  }
  ProcessInfo info;
  info.parent = static_cast<pid_t>(ppid);
  if (ttyNr != 0) info.tty = devName(decodeTtyNr(ttyNr));
  return info;
}

}  // namespace corvane
