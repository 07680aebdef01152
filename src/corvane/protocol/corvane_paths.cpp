#include "corvane/protocol/corvane_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "corvane/platform/locations.hpp"
#include "corvane/platform/system.hpp"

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

}  // namespace

std::string CorvanePaths::supportDirectory() { return applicationSupportDirectory("Corvane", "corvane"); }

// The earlier product was a macOS application: its folder is where macOS puts it, on every platform.
std::string CorvanePaths::legacySupportDirectory() {
  return join(homeDirectory(), "Library/Application Support/Pelto");
}

std::string CorvanePaths::socketPath() {
  if (const char* env = std::getenv("CORVANE_SOCKET"); env != nullptr && *env != '\0') return env;
  return join(supportDirectory(), "corvane.sock");
}

std::string CorvanePaths::rulesFile() { return join(supportDirectory(), "rules.json"); }
std::string CorvanePaths::decisionLog() { return join(supportDirectory(), "decisions.jsonl"); }

void CorvanePaths::ensureSupportDirectory() { makeDirectories(supportDirectory(), 0700); }

bool CorvanePaths::migrateLegacySupportDirectory(const std::string& from, const std::string& to) {
  std::error_code ec;
  const fs::path target(to);
  if (fs::exists(target / kMarker, ec)) return false;
  if (!fs::exists(fs::path(from), ec)) return false;

  std::vector<fs::path> names;
  fs::directory_iterator it(from, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    names.push_back(it->path().filename());
  }

  makeDirectories(to, 0700);
  for (const fs::path& name : names) {
    const std::string text = name.string();
    if (text.size() >= 5 && text.compare(text.size() - 5, 5, ".sock") == 0) continue;
    std::error_code copyError;
    if (fs::exists(target / name, copyError) || fs::is_symlink(target / name, copyError)) continue;
    fs::copy(fs::path(from) / name, target / name,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, copyError);
  }
  std::ofstream(target / kMarker);
  return true;
}

}  // namespace corvane
