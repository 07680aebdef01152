// Arbitrary bytes as a Bot API answer and as texts from the phone: decoding updates, reading a
// tapped button's data, finding a pairing code and redacting must never crash, and what they
// accept must have the promised shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "corvane/phone/phone_text.hpp"
#include "corvane/phone/telegram_update.hpp"

namespace {

void checkUpdate(const nlohmann::json& element) {
  const std::optional<corvane::TelegramUpdate> update = corvane::TelegramUpdate::decode(element);
  if (!update) return;
  if (!element.is_object() || element["update_id"] != update->id) std::abort();
  if (update->chat == 0) return;
  // Only a real text message or tap carries a chat.
  if (std::holds_alternative<corvane::TelegramUpdate::Text>(update->kind) ? !element.contains("message")
                                                                          : !element.contains("callback_query")) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_array()) {
    for (const nlohmann::json& element : json) checkUpdate(element);
  } else {
    checkUpdate(json);
  }

  if (auto tap = corvane::PhoneText::parseTap(bytes)) {
    const std::string again = (tap->first == corvane::Verdict::allow ? "a:" : "d:") + tap->second.string();
    if (corvane::PhoneText::parseTap(again) != tap) std::abort();
  }
  if (auto code = corvane::PhoneText::pairingCode(bytes)) {
    if (code->size() != 6 || code->find_first_not_of("0123456789") != std::string::npos) std::abort();
  }
  if (size <= 4096) {
    const std::string redacted = corvane::PhoneText::redact(bytes);
    if (redacted.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
