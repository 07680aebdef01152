#include "corvane/phone/telegram_bot.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using nlohmann::json;

constexpr std::string_view kRedacted = "\u2022\u2022\u2022";
constexpr double kShortTimeout = 15;
// Far more than any Bot API answer (a getUpdates batch is at most 100 short updates).
constexpr size_t kMaxBody = 16U << 20;
constexpr size_t kMaxIdleHandles = 4;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The state one exchange shares with libcurl's callbacks.
struct Exchange {
  std::string body;
  bool tooLarge = false;
  const std::atomic<bool>* cancelled = nullptr;
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  if (exchange->body.size() + bytes > kMaxBody) {
    exchange->tooLarge = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  exchange->body.append(data, bytes);
  return bytes;
}

// Called by libcurl at least once a second while a transfer runs; non-zero aborts it.
int checkCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->cancelled->load(std::memory_order_relaxed) ? 1 : 0;
}

const json* fieldIn(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<int64_t> integer(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const uint64_t u = value->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

json emptyKeyboard() {
  return json{{"inline_keyboard", json::array()}};
}

}  // namespace

// ---- Failure ----

TelegramBot::Failure::Failure(Kind kind, std::string text, const std::string& description)
    : std::runtime_error(description), kind_(kind), text_(std::move(text)) {}

TelegramBot::Failure TelegramBot::Failure::api(const std::string& text) {
  return Failure(Kind::api, text, "Telegram said: " + text);
}

TelegramBot::Failure TelegramBot::Failure::badResponse() {
  return Failure(Kind::badResponse, {}, "Telegram sent an answer Corvane couldn't read.");
}

TelegramBot::Failure TelegramBot::Failure::badToken() {
  return Failure(Kind::badToken, {}, "That doesn't look like a bot token. It looks like 123456789:ABC\u2026");
}

// ---- Session ----

struct TelegramBot::Session::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  std::atomic<bool> cancelled{false};

  // A handle for one exchange: an idle one with its options cleared (its connections and caches
  // stay), or a new one. Null only when libcurl is out of memory.
  CURL* acquire() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }

  void release(CURL* handle) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }
};

TelegramBot::Session::Session() : pool_(std::make_unique<Pool>()) {
  initCurlOnce();
}

TelegramBot::Session::~Session() {
  for (CURL* handle : pool_->idle) curl_easy_cleanup(handle);
}

std::shared_ptr<TelegramBot::Session> TelegramBot::Session::create() {
  return std::shared_ptr<Session>(new Session());
}

void TelegramBot::Session::cancel() {
  pool_->cancelled.store(true);
}

// ---- TelegramBot ----

TelegramBot::TelegramBot(std::string token, std::string base, std::shared_ptr<Session> session)
    : token_(std::move(token)), base_(std::move(base)), session_(session ? std::move(session) : Session::create()) {}

bool TelegramBot::looksLikeToken(std::string_view token) {
  const size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon < 5) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
  }
  const std::string_view secret = token.substr(colon + 1);
  if (secret.size() < 30) return false;
  return std::all_of(secret.begin(), secret.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

json TelegramBot::call(std::string_view method, const json& parameters, double timeoutSeconds) const {
  if (!looksLikeToken(token_)) throw Failure::badToken();
  // Error texts may quote the URL (libcurl) or echo it (Telegram's descriptions).
  const auto scrub = [this](std::string text) {
    replaceAll(text, token_, kRedacted);
    replaceAll(text, std::string_view(token_).substr(token_.find(':') + 1), kRedacted);
    return text;
  };

  std::string url = base_;
  if (url.empty() || url.back() != '/') url.push_back('/');
  url.append("bot").append(token_).append("/").append(method);
  // Text from the agent may hold bytes that are not UTF-8: they travel as U+FFFD.
  const std::string body = parameters.dump(-1, ' ', false, json::error_handler_t::replace);

  Session::Pool& pool = *session_->pool_;
  Exchange exchange;
  exchange.cancelled = &pool.cancelled;
  if (pool.cancelled.load()) {
    throw TransportError("Couldn't reach Telegram: the request was cancelled.", false, true);
  }
  CURL* handle = pool.acquire();
  if (handle == nullptr) throw TransportError("Couldn't reach Telegram: out of memory.", false, false);

  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip for longer bodies
  const long timeoutMs = std::max(1L, std::lround(timeoutSeconds * 1000));
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // several threads: no SIGALRM for DNS time limits
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkCancelled);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "corvane");
  const CURLcode code = curl_easy_perform(handle);
  // Unhook our stack buffer before the handle goes back to the pool.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  pool.release(handle);

  if (code != CURLE_OK) {
    if (exchange.tooLarge) throw Failure::badResponse();
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      throw TransportError("Couldn't reach Telegram: the request was cancelled.", false, true);
    }
    const std::string detail = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
    throw TransportError(scrub("Couldn't reach Telegram: " + detail), code == CURLE_OPERATION_TIMEDOUT, false);
  }

  json answer = json::parse(exchange.body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) throw Failure::badResponse();
  const json* ok = fieldIn(answer, "ok");
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
    const auto result = answer.find("result");
    return result == answer.end() ? json() : std::move(*result);
  }
  const json* description = fieldIn(answer, "description");
  throw Failure::api(description != nullptr && description->is_string() ? scrub(description->get<std::string>())
                                                                        : "unknown error");
}

std::string TelegramBot::username() const {
  const json result = call("getMe", json::object(), kShortTimeout);
  const json* name = fieldIn(result, "username");
  if (name == nullptr || !name->is_string()) throw Failure::badResponse();
  return name->get<std::string>();
}

int64_t TelegramBot::send(int64_t chat, std::string_view text, const std::vector<Button>& buttons) const {
  json parameters = {{"chat_id", chat}, {"text", std::string(text)}, {"disable_web_page_preview", true}};
  if (!buttons.empty()) {
    json row = json::array();
    for (const Button& button : buttons) row.push_back({{"text", button.title}, {"callback_data", button.data}});
    parameters["reply_markup"] = {{"inline_keyboard", json::array({std::move(row)})}};
  }
  const json result = call("sendMessage", parameters, kShortTimeout);
  const std::optional<int64_t> message = integer(fieldIn(result, "message_id"));
  if (!message) throw Failure::badResponse();
  return *message;
}

void TelegramBot::edit(int64_t chat, int64_t message, std::string_view text) const {
  call("editMessageText",
       {{"chat_id", chat}, {"message_id", message}, {"text", std::string(text)}, {"reply_markup", emptyKeyboard()}},
       kShortTimeout);
}

void TelegramBot::removeButtons(int64_t chat, int64_t message) const {
  call("editMessageReplyMarkup", {{"chat_id", chat}, {"message_id", message}, {"reply_markup", emptyKeyboard()}},
       kShortTimeout);
}

void TelegramBot::answer(std::string_view callbackId, const std::optional<std::string>& text) const {
  json parameters = {{"callback_query_id", std::string(callbackId)}};
  if (text) parameters["text"] = *text;
  call("answerCallbackQuery", parameters, kShortTimeout);
}

std::vector<TelegramUpdate> TelegramBot::updates(std::optional<int64_t> after, int wait) const {
  wait = std::max(wait, 0);
  json parameters = {{"timeout", wait}, {"allowed_updates", {"message", "callback_query"}}};
  if (after) parameters["offset"] = *after < INT64_MAX ? *after + 1 : *after;
  const json result = call("getUpdates", parameters, static_cast<double>(wait) + 10);
  if (!result.is_array()) throw Failure::badResponse();
  std::vector<TelegramUpdate> updates;
  updates.reserve(result.size());
  for (const json& element : result) {
    if (!element.is_object()) throw Failure::badResponse();
  }
  for (const json& element : result) {
    if (std::optional<TelegramUpdate> update = TelegramUpdate::decode(element)) updates.push_back(std::move(*update));
  }
  return updates;
}

}  // namespace corvane
