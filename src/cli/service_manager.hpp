// The user's service manager, for `corvane service`: a systemd user unit on Linux, a launchd
// agent on macOS (the implementation is picked by CMake, service_manager_<platform>.cpp).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace corvane::cli {

struct ServiceDefinition {
  // The corvane to run, and what follows `serve` on its command line.
  std::string executable;
  std::vector<std::string> serveArguments;
  // Variables the service runs with (those that move Corvane's files, as set at install time).
  std::map<std::string, std::string> environment;
};

struct ServiceManager {
  // "systemd user manager" / "launchd".
  static std::string name();
  // Where the unit (or agent) file goes, under the user's home.
  static std::string unitPath(const std::map<std::string, std::string>& environment);
  // The unit (or agent) file's text.
  static std::string unitText(const ServiceDefinition& definition);
  // Whether the manager can be asked now (a running user manager, a GUI session).
  static bool available(const std::map<std::string, std::string>& environment);
  // The commands that load and start the written file, stop and unload it, and the one whose exit
  // status 0 means running (program first; looked up in PATH).
  static std::vector<std::vector<std::string>> startCommands(const std::string& unitPath);
  static std::vector<std::vector<std::string>> stopCommands(const std::string& unitPath);
  // Run after the file is removed (the manager forgets it).
  static std::vector<std::vector<std::string>> forgetCommands();
  static std::vector<std::string> runningCommand();
};

}  // namespace corvane::cli
