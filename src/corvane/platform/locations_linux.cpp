#include <cstdlib>

#include "corvane/platform/locations.hpp"
#include "corvane/platform/system.hpp"

namespace corvane {
namespace {

std::string underHome(std::string_view relative) {
  std::string home = homeDirectory();
  if (home.back() != '/') home.push_back('/');
  return home + std::string(relative);
}

}  // namespace

std::string applicationSupportDirectory(std::string_view /*displayName*/, std::string_view fileName) {
  // The XDG base directory convention ignores a relative $XDG_CONFIG_HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    std::string base = config;
    if (base.back() != '/') base.push_back('/');
    return base + std::string(fileName);
  }
  return underHome(".config/" + std::string(fileName));
}

std::optional<std::string> formerApplicationSupportDirectory(std::string_view displayName) {
  return underHome("Library/Application Support/" + std::string(displayName));
}

}  // namespace corvane
