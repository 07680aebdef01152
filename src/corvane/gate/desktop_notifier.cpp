#include "corvane/gate/desktop_notifier.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "corvane/platform/subprocess.hpp"

namespace corvane {

std::optional<DesktopNotifier> DesktopNotifier::find(const std::map<std::string, std::string>& environment) {
  const auto set = [&](const char* key) {
    auto it = environment.find(key);
    return it != environment.end() && !it->second.empty();
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return std::nullopt;
  auto path = environment.find("PATH");
  if (path == environment.end()) return std::nullopt;
  size_t begin = 0;
  while (begin <= path->second.size()) {
    size_t end = path->second.find(':', begin);
    if (end == std::string::npos) end = path->second.size();
    const std::string dir = path->second.substr(begin, end - begin);
    // An empty entry would mean the current directory: never run a program from there.
    if (!dir.empty() && dir.front() == '/') {
      const std::string candidate = dir + "/notify-send";
      if (::access(candidate.c_str(), X_OK) == 0) return DesktopNotifier(candidate);
    }
    begin = end + 1;
  }
  return std::nullopt;
}

void DesktopNotifier::notify(const std::string& title, const std::string& body) const {
  ProcessOptions options;
  options.executable = program_;
  // "--" keeps a title that starts with "-" from being read as an option.
  options.arguments = {"--app-name=Corvane", "--", title, body};
  options.timeLimit = std::chrono::seconds(10);
  std::thread([options = std::move(options)] { runProcess(options); }).detach();
}

}  // namespace corvane
