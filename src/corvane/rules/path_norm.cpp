#include "corvane/rules/path_norm.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <optional>
#include <vector>

namespace corvane {
namespace {

// Loops of links end here, as the kernel's own limit does.
constexpr int kMaxLinkHops = 40;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string joinedPath(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

std::string mappedOutOfPrivate(std::string path) {
  static constexpr std::array<std::string_view, 3> kPrefixes = {"/tmp", "/var", "/etc"};
  static constexpr std::string_view kPrivate = "/private";
  for (std::string_view prefix : kPrefixes) {
    const std::string full = std::string(kPrivate) + std::string(prefix);
    if (path == full || path.rfind(full + "/", 0) == 0) return path.substr(kPrivate.size());
  }
  return path;
}

std::optional<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    if (target.size() >= 65536) return std::nullopt;
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::string PathNorm::absolute(std::string_view path, std::string_view cwd) {
  std::string combined;
  if (!path.empty() && path.front() == '/') {
    combined = std::string(path);
  } else {
    combined = cwd.empty() ? std::string("/") : std::string(cwd);
    combined += '/';
    combined += path;
  }
  std::vector<std::string> parts;
  for (std::string_view part : components(combined)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return mappedOutOfPrivate(joinedPath(parts));
}

std::string PathNorm::real(std::string_view path, std::string_view cwd) {
  const std::string start = absolute(path, cwd);
  std::deque<std::string> pending;
  for (std::string_view part : components(start)) pending.emplace_back(part);

  std::vector<std::string> resolved;
  int hops = 0;
  bool missing = false;  // below a missing component nothing can exist: stop asking the disk
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      missing = false;
      continue;
    }
    resolved.push_back(part);
    if (missing) continue;
    const std::string candidate = joinedPath(resolved);
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(info.st_mode) || ++hops > kMaxLinkHops) continue;
    const auto target = readLink(candidate);
    if (!target) continue;
    // The link's target replaces it; a relative target is read from the link's directory.
    resolved.pop_back();
    if (!target->empty() && target->front() == '/') resolved.clear();
    const auto targetParts = components(*target);
    for (auto it = targetParts.rbegin(); it != targetParts.rend(); ++it) pending.emplace_front(*it);
  }
  return absolute(joinedPath(resolved), "/");
}

}  // namespace corvane
