// TelegramUpdate: one entry of a getUpdates answer, decoded into what the relay acts on.
//
//   for (const TelegramUpdate& u : bot.updates(offset, 25)) {
//     offset = std::max(offset, u.id);  // placeholders too, so Telegram does not send them again
//     if (const auto* tap = std::get_if<TelegramUpdate::Tap>(&u.kind)) ...
//   }
//
// Updates of kinds the relay does not handle (stickers, photos, edited messages, taps without
// their message) decode to a placeholder: chat 0 and an empty text, kept for its id.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

namespace corvane {

struct TelegramUpdate {
  // A text message and its sender's first name, when Telegram gave one.
  struct Text {
    std::string text;
    std::optional<std::string> firstName;

    bool operator==(const Text&) const = default;
  };
  // A tap on an inline button: the callback query's id (to acknowledge it), the button's data and
  // the id of the message that carried the button, when known.
  struct Tap {
    std::string callbackId;
    std::string data;
    std::optional<int64_t> message;

    bool operator==(const Tap&) const = default;
  };

  int64_t id = 0;    // "update_id"
  int64_t chat = 0;  // 0 for a placeholder
  std::variant<Text, Tap> kind;

  // Absent when `json` is not an object with an integer "update_id"; otherwise a text message, a
  // tap, or a placeholder, in that order of preference. Never throws.
  static std::optional<TelegramUpdate> decode(const nlohmann::json& json);

  bool operator==(const TelegramUpdate&) const = default;
};

}  // namespace corvane
