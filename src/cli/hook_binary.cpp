#include "hook_binary.hpp"

#include <unistd.h>

#include <chrono>

#include "corvane/platform/executable_path.hpp"
#include "corvane/platform/subprocess.hpp"

namespace corvane::cli {

std::optional<std::string> hookBeside() {
  const std::optional<std::string> self = executablePath();
  if (!self) return std::nullopt;
  const size_t slash = self->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return self->substr(0, slash + 1) + "corvane-hook";
}

std::optional<std::string> hookVersion(const std::string& hook) {
  ProcessOptions options;
  options.executable = hook;
  options.arguments = {"--version"};
  options.timeLimit = std::chrono::seconds(5);
  const std::optional<ProcessResult> result = runProcess(options);
  if (!result || result->exitStatus != 0) return std::nullopt;
  std::string out = result->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty() || out.find('\n') != std::string::npos) return std::nullopt;
  return out;
}

std::string hookReport() {
  const std::optional<std::string> hook = hookBeside();
  if (!hook) return "corvane-hook: not found (the path of this corvane is unknown)";
  if (::access(hook->c_str(), X_OK) != 0) return "corvane-hook: not found beside corvane (looked for " + *hook + ")";
  const std::optional<std::string> version = hookVersion(*hook);
  if (!version) return "corvane-hook: " + *hook + " does not say its version (older than this corvane?)";
  return *version + " (" + *hook + ")";
}

}  // namespace corvane::cli
