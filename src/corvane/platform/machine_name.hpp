// How messages name the computer the user sits at, as its owner would call it.
#pragma once

#include <string_view>

namespace corvane {

// "the Mac" on macOS, "the computer" elsewhere: used in texts such as "Allowed on the Mac" that
// tell a phone user where a question was answered.
std::string_view thisComputerName();

}  // namespace corvane
