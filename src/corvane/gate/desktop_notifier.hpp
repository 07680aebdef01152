// DesktopNotifier: a desktop notification through `notify-send`, when the program exists and a
// desktop session is present (DISPLAY or WAYLAND_DISPLAY set). Each notification runs on a
// short-lived thread of its own with a time limit, so the caller never waits for the desktop.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace corvane {

class DesktopNotifier {
 public:
  // Absent when there is no notify-send on PATH or no desktop session in `environment`.
  static std::optional<DesktopNotifier> find(const std::map<std::string, std::string>& environment);

  // Shows `title` and `body`; failures are ignored.
  void notify(const std::string& title, const std::string& body) const;

  const std::string& program() const { return program_; }

 private:
  explicit DesktopNotifier(std::string program) : program_(std::move(program)) {}
  std::string program_;
};

}  // namespace corvane
