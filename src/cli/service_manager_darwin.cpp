#include <unistd.h>

#include "service_manager.hpp"

namespace corvane::cli {
namespace {

constexpr const char* kLabel = "com.corvane.serve";

std::string lookup(const std::map<std::string, std::string>& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

std::string xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string domain() {
  return "gui/" + std::to_string(::getuid());
}

}  // namespace

std::string ServiceManager::name() {
  return "launchd";
}

std::string ServiceManager::unitPath(const std::map<std::string, std::string>& env) {
  return lookup(env, "HOME") + "/Library/LaunchAgents/" + kLabel + ".plist";
}

std::string ServiceManager::unitText(const ServiceDefinition& d) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "  <key>Label</key><string>" +
      std::string(kLabel) +
      "</string>\n"
      "  <key>ProgramArguments</key>\n  <array>\n"
      "    <string>" +
      xml(d.executable) + "</string>\n    <string>serve</string>\n";
  for (const std::string& a : d.serveArguments) text += "    <string>" + xml(a) + "</string>\n";
  text += "  </array>\n";
  if (!d.environment.empty()) {
    text += "  <key>EnvironmentVariables</key>\n  <dict>\n";
    for (const auto& [key, value] : d.environment) {
      text += "    <key>" + xml(key) + "</key><string>" + xml(value) + "</string>\n";
    }
    text += "  </dict>\n";
  }
  text +=
      "  <key>RunAtLoad</key><true/>\n"
      "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
      "</dict>\n</plist>\n";
  return text;
}

bool ServiceManager::available(const std::map<std::string, std::string>&) {
  return true;
}

std::vector<std::vector<std::string>> ServiceManager::startCommands(const std::string& unitPath) {
  return {{"launchctl", "bootstrap", domain(), unitPath}};
}

std::vector<std::vector<std::string>> ServiceManager::stopCommands(const std::string& unitPath) {
  return {{"launchctl", "bootout", domain(), unitPath}};
}

std::vector<std::vector<std::string>> ServiceManager::forgetCommands() {
  return {};
}

std::vector<std::string> ServiceManager::runningCommand() {
  return {"launchctl", "print", domain() + "/" + kLabel};
}

}  // namespace corvane::cli
