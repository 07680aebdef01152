// Small text helpers shared by the host command's output.
#pragma once

#include <string>

namespace corvane::cli {

// Line breaks turned into spaces: a command may span lines, the output keeps one entry per line.
inline std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace corvane::cli
