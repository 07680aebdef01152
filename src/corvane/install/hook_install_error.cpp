#include "corvane/install/hook_install_error.hpp"

namespace corvane {

std::string HookFileProblem::description() const {
  std::string prefix;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    if (!prefix.empty()) prefix += " \u203A ";
    prefix += "\u201C" + keys[i] + "\u201D";
  }
  const std::string last = keys.empty() ? std::string() : keys.back();
  return (prefix.empty() ? last : prefix + ": " + last) + " is " + literal;
}

}  // namespace corvane
