#include "corvane/platform/locations.hpp"
#include "corvane/platform/system.hpp"

namespace corvane {

std::string applicationSupportDirectory(std::string_view displayName, std::string_view /*fileName*/) {
  std::string home = homeDirectory();
  if (home.back() != '/') home.push_back('/');
  return home + "Library/Application Support/" + std::string(displayName);
}

std::optional<std::string> formerApplicationSupportDirectory(std::string_view /*displayName*/) {
  return std::nullopt;
}

}  // namespace corvane
