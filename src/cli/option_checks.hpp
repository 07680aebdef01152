// Option checks whose errors say in words what is allowed, e.g.
//   "--collision-ttl: 0 is not allowed: give a number of seconds greater than 0 and at most 86400".
#pragma once

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace corvane::cli {

// A whole number from `min` to `max`; `what` names the unit ("a count of entries").
inline CLI::Validator wholeNumberIn(const std::string& what, long long min, long long max) {
  const std::string allowed = "give " + what + " from " + std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [=](std::string& input) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(input.c_str(), &end, 10);
        if (input.empty() || end != input.c_str() + input.size() || errno == ERANGE || value < min || value > max) {
          return input + " is not allowed: " + allowed;
        }
        return {};
      },
      std::to_string(min) + ".." + std::to_string(max));
}

// A number greater than 0 and at most `max`; `what` names the unit ("a number of seconds").
inline CLI::Validator positiveNumberUpTo(const std::string& what, double max) {
  const std::string maxText = std::to_string(static_cast<long long>(max));
  const std::string allowed = "give " + what + " greater than 0 and at most " + maxText;
  return CLI::Validator(
      [=](std::string& input) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(input.c_str(), &end);
        if (input.empty() || end != input.c_str() + input.size() || !std::isfinite(value) || value <= 0 ||
            value > max) {
          return input + " is not allowed: " + allowed;
        }
        return {};
      },
      "(0.." + maxText + "]");
}

}  // namespace corvane::cli
