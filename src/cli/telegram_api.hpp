// The Telegram Bot API base URL of `corvane phone` and `corvane serve`.
#pragma once

#include <cstdlib>
#include <string>

namespace corvane::cli {

inline constexpr const char* kTelegramApiHelp =
    "Telegram Bot API base URL (default: $CORVANE_TELEGRAM_API, else https://api.telegram.org)";

// `option` when given, else CORVANE_TELEGRAM_API when set and not empty, else Telegram's own.
inline std::string telegramApiBase(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("CORVANE_TELEGRAM_API"); env != nullptr && *env != '\0') return env;
  return "https://api.telegram.org";
}

}  // namespace corvane::cli
