#include "corvane/protocol/corvane_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "corvane/platform/locations.hpp"
#include "corvane/platform/system.hpp"
#include "corvane/platform/unique_fd.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string join(std::string base, const std::string& name) {
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base + name;
}

// mkdir -p with `mode` for every directory it creates.
void makeDirectories(const std::string& path, mode_t mode) {
  std::error_code ec;
  fs::path p(path);
  std::vector<fs::path> missing;
  for (fs::path cur = p; !cur.empty() && !fs::exists(cur, ec); cur = cur.parent_path()) {
    missing.push_back(cur);
    if (cur == cur.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) == 0) {
      ::chmod(it->c_str(), mode);  // the umask may have taken bits away; it never adds any
    }
  }
}

constexpr const char* kMarker = ".migrated-from-pelto";

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Sockets and lock files belong to the process that made them; they are never carried over.
bool staysBehind(const std::string& name) {
  return endsWith(name, ".sock") || endsWith(name, ".lock");
}

// The names directly inside `dir` (hidden ones included); absent when it cannot be listed.
std::optional<std::vector<std::string>> listDirectory(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  return names;
}

bool copyFileContents(int in, int out) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Copies `from` to the new name `to`: a file with mode 0600, a directory (with its contents) with
// 0700, a symbolic link as a link. Other kinds (sockets, pipes, devices) are not copied. False on
// any failure; whatever was made of `to` is then removed again.
bool copyPrivately(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  bool ok = true;
  if (S_ISREG(st.st_mode)) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return false;
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return false;
    ok = ::fchmod(out.get(), 0600) == 0 && copyFileContents(in.get(), out.get());
  } else if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return false;
    ok = ::chmod(to.c_str(), 0700) == 0;
    const std::optional<std::vector<std::string>> names = listDirectory(from);
    ok = ok && names.has_value();
    for (size_t i = 0; ok && i < names->size(); ++i) {
      const std::string& name = (*names)[i];
      ok = copyPrivately(join(from, name), join(to, name));
    }
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    ok = !ec && ::symlink(target.c_str(), to.c_str()) == 0;
    if (!ok) return false;
  } else {
    return true;
  }
  if (!ok) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
  }
  return ok;
}

bool existsOrDangles(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string CorvanePaths::supportDirectory() {
  if (const char* env = std::getenv("CORVANE_SUPPORT_DIR"); env != nullptr && *env != '\0') return env;
  return applicationSupportDirectory("Corvane", "corvane");
}

// The earlier product was a macOS application: its folder is where macOS puts it, on every platform.
std::string CorvanePaths::legacySupportDirectory() {
  return join(homeDirectory(), "Library/Application Support/Pelto");
}

std::optional<std::string> CorvanePaths::formerSupportDirectory() {
  if (const char* env = std::getenv("CORVANE_SUPPORT_DIR"); env != nullptr && *env != '\0') return std::nullopt;
  return formerApplicationSupportDirectory("Corvane");
}

std::string CorvanePaths::socketPath() {
  if (const char* env = std::getenv("CORVANE_SOCKET"); env != nullptr && *env != '\0') return env;
  return join(supportDirectory(), "corvane.sock");
}

std::string CorvanePaths::rulesFile() {
  return join(supportDirectory(), "rules.json");
}
std::string CorvanePaths::decisionLog() {
  return join(supportDirectory(), "decisions.jsonl");
}

void CorvanePaths::ensureSupportDirectory() {
  makeDirectories(supportDirectory(), 0700);
}

bool CorvanePaths::migrateLegacySupportDirectory(const std::string& from, const std::string& to,
                                                 std::vector<std::string>* copied) {
  if (existsOrDangles(join(to, kMarker))) return false;
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return false;
  const std::optional<std::vector<std::string>> names = listDirectory(from);
  if (!names) return false;

  makeDirectories(to, 0700);
  for (const std::string& name : *names) {
    if (staysBehind(name) || existsOrDangles(join(to, name))) continue;
    if (copyPrivately(join(from, name), join(to, name)) && copied != nullptr) copied->push_back(name);
  }
  UniqueFd marker(::open(join(to, kMarker).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  return true;
}

std::vector<std::string> CorvanePaths::moveSupportDirectory(const std::string& from, const std::string& to) {
  std::vector<std::string> moved;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return moved;
  const std::optional<std::vector<std::string>> names = listDirectory(from);
  if (!names) return moved;
  makeDirectories(to, 0700);
  for (const std::string& name : *names) {
    if (staysBehind(name) || existsOrDangles(join(to, name))) continue;
    if (!copyPrivately(join(from, name), join(to, name))) continue;
    std::error_code ignored;
    fs::remove_all(join(from, name), ignored);
    moved.push_back(name);
  }
  ::rmdir(from.c_str());  // only succeeds when nothing stayed behind
  return moved;
}

}  // namespace corvane
