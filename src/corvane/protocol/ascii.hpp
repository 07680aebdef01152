// Small ASCII text helpers, free of ICU so the hook command can use them too. They change ASCII
// letters only: bytes of UTF-8 sequences pass through untouched, so they are safe on any text.
//
//   ascii::lowered("Bash") == "bash";   ascii::isAscii("ls -la") == true
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace corvane::ascii {

inline bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases the ASCII letters of `text` in place.
inline void lowerInPlace(std::string& text) {
  for (char& c : text) c = toLower(c);
}

inline std::string lowered(std::string_view text) {
  std::string out(text);
  lowerInPlace(out);
  return out;
}

// `text` without any single or double quote character.
inline std::string removingQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\'' && c != '"') out.push_back(c);
  }
  return out;
}

}  // namespace corvane::ascii
