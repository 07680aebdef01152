#include "corvane/phone/telegram_update.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using nlohmann::json;

// An integer that fits a signed 64-bit value; Telegram's ids always do.
std::optional<int64_t> integer(const json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// Any JSON number read as a signed 64-bit integer (chat ids are numbers; a fraction is cut off).
// Numbers outside the range are not chat ids.
std::optional<int64_t> numeric(const json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return integer(value);
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The numeric "chat"."id" of a message object.
std::optional<int64_t> chatOf(const json* message) {
  if (message == nullptr || !message->is_object()) return std::nullopt;
  const json* chat = member(*message, "chat");
  if (chat == nullptr || !chat->is_object()) return std::nullopt;
  const json* id = member(*chat, "id");
  return id == nullptr ? std::nullopt : numeric(*id);
}

}  // namespace

std::optional<TelegramUpdate> TelegramUpdate::decode(const json& update) {
  const json* updateId = member(update, "update_id");
  if (updateId == nullptr) return std::nullopt;
  const std::optional<int64_t> id = integer(*updateId);
  if (!id) return std::nullopt;

  const json* message = member(update, "message");
  if (const std::optional<int64_t> chat = chatOf(message)) {
    const json* text = member(*message, "text");
    if (text != nullptr && text->is_string()) {
      Text kind{text->get<std::string>(), std::nullopt};
      const json* from = member(*message, "from");
      const json* firstName = from == nullptr ? nullptr : member(*from, "first_name");
      if (firstName != nullptr && firstName->is_string()) kind.firstName = firstName->get<std::string>();
      return TelegramUpdate{*id, *chat, std::move(kind)};
    }
  }

  const json* query = member(update, "callback_query");
  if (query != nullptr && query->is_object()) {
    const json* queryId = member(*query, "id");
    const json* data = member(*query, "data");
    const json* carrier = member(*query, "message");
    if (queryId != nullptr && queryId->is_string() && data != nullptr && data->is_string()) {
      if (const std::optional<int64_t> chat = chatOf(carrier)) {
        Tap kind{queryId->get<std::string>(), data->get<std::string>(), std::nullopt};
        if (const json* messageId = member(*carrier, "message_id")) kind.message = integer(*messageId);
        return TelegramUpdate{*id, *chat, std::move(kind)};
      }
    }
  }

  return TelegramUpdate{*id, 0, Text{}};
}

}  // namespace corvane
