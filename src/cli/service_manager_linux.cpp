#include <sys/stat.h>

#include "service_manager.hpp"

namespace corvane::cli {
namespace {

constexpr const char* kUnit = "corvane.service";

std::string lookup(const std::map<std::string, std::string>& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

// One word of ExecStart or Environment=: quoted, with the characters systemd treats specially
// escaped ("%" specifiers, "$" variables, backslashes and quotes).
std::string unitWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string ServiceManager::name() {
  return "systemd user manager";
}

std::string ServiceManager::unitPath(const std::map<std::string, std::string>& env) {
  std::string config = lookup(env, "XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') config = lookup(env, "HOME") + "/.config";
  return config + "/systemd/user/" + kUnit;
}

std::string ServiceManager::unitText(const ServiceDefinition& d) {
  std::string exec = unitWord(d.executable) + " serve";
  for (const std::string& a : d.serveArguments) exec += " " + unitWord(a);
  std::string text =
      "# Written by `corvane service install`; `corvane service uninstall` removes it.\n"
      "[Unit]\n"
      "Description=Corvane, the permission gate for command-line coding agents\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=" +
      exec + "\n";
  for (const auto& [key, value] : d.environment) text += "Environment=" + unitWord(key + "=" + value) + "\n";
  text +=
      "Restart=on-failure\n"
      "RestartSec=2\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  return text;
}

bool ServiceManager::available(const std::map<std::string, std::string>& env) {
  // The user manager listens on $XDG_RUNTIME_DIR/systemd/private; without it systemctl --user
  // cannot work (a login without lingering, a container, a test).
  const std::string runtime = lookup(env, "XDG_RUNTIME_DIR");
  struct stat st {};
  return !runtime.empty() && ::stat((runtime + "/systemd/private").c_str(), &st) == 0;
}

std::vector<std::vector<std::string>> ServiceManager::startCommands(const std::string&) {
  return {{"systemctl", "--user", "daemon-reload"}, {"systemctl", "--user", "enable", "--now", kUnit}};
}

std::vector<std::vector<std::string>> ServiceManager::stopCommands(const std::string&) {
  return {{"systemctl", "--user", "disable", "--now", kUnit}};
}

std::vector<std::vector<std::string>> ServiceManager::forgetCommands() {
  return {{"systemctl", "--user", "daemon-reload"}};
}

std::vector<std::string> ServiceManager::runningCommand() {
  return {"systemctl", "--user", "is-active", "--quiet", kUnit};
}

}  // namespace corvane::cli
