// TelegramBot: the small Telegram Bot API client that relays questions to the user's phone.
#pragma once

#include <string>

namespace corvane {

class TelegramBot {
 public:
  // One inline keyboard button: the label shown on the phone and the callback data Telegram
  // returns when it is tapped.
  struct Button {
    std::string title;
    std::string data;

    bool operator==(const Button&) const = default;
  };
};

}  // namespace corvane
