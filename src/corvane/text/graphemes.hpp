// User-perceived characters (extended grapheme clusters) of UTF-8 text, as ICU's character
// break iterator finds them: "e" followed by a combining accent is one character, "\r\n" is one,
// an emoji with modifiers is one.
//
//   for (std::string_view c : userPerceivedCharacters(command)) { if (c == "'") ... }
//
// Ill-formed UTF-8 never crashes: each bad byte comes out as a character of its own. The views
// point into `text`. Thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace corvane {

std::vector<std::string_view> userPerceivedCharacters(std::string_view text);

}  // namespace corvane
