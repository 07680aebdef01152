// TelegramBot: the small Telegram Bot API client that relays questions to the user's phone.
//
//   TelegramBot bot(link.token, "https://api.telegram.org");
//   std::string name = bot.username();                        // "corvane_bot"
//   int64_t message = bot.send(chat, text, PhoneText::buttons(id));
//   std::vector<TelegramUpdate> news = bot.updates(lastSeen, 25);   // long poll
//   bot.edit(chat, message, text + "\n" + outcome);
//
// Every operation is one blocking HTTPS POST of compact JSON to base/bot<token>/<method> with its
// own time limit; the answer's JSON alone decides (the HTTP status is not consulted). Failures
// are exceptions: `Failure` when Telegram refused or answered nonsense, `TransportError` when no
// answer arrived. No operation retries.
//
// The token never leaves this class: it is in the request URL only, verbose output is never
// turned on, and every error text (libcurl's, and Telegram's own descriptions, which may echo the
// URL) has the token and its secret part replaced by "•••".
//
// Handles. A `Session` keeps a small pool of idle libcurl easy handles. Each request borrows one
// for its whole exchange (or makes a new one when all are busy) and gives it back afterwards, so
// concurrent requests never share a handle (libcurl forbids that), while a later request reuses
// the open connection and TLS session of an earlier one. Nothing is shared between handles while
// they run: libcurl's share interface documents its connection pool as not thread-safe. A bot
// without a session given makes its own; copies of a bot share it.
//
// Thread safety: a TelegramBot is immutable; any number of threads may call it at once (a long
// poll runs while messages are sent and edited). `Session::cancel` may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/phone/telegram_update.hpp"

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

  // Telegram refused the request, answered something unreadable, or the token is malformed.
  // what() is the text to show the user.
  class Failure : public std::runtime_error {
   public:
    enum class Kind { api, badResponse, badToken };

    // Telegram's "ok" was not true; `text` is its description, or "unknown error".
    static Failure api(const std::string& text);
    static Failure badResponse();
    static Failure badToken();

    Kind kind() const { return kind_; }
    // Telegram's description for `api`, empty otherwise.
    const std::string& text() const { return text_; }

    bool operator==(const Failure& other) const { return kind_ == other.kind_ && text_ == other.text_; }

   private:
    Failure(Kind kind, std::string text, const std::string& description);
    Kind kind_;
    std::string text_;
  };

  // No answer: the connection failed, the time limit ran out, or the session was cancelled.
  // what() is "Couldn't reach Telegram: " and libcurl's explanation, without the token.
  class TransportError : public std::runtime_error {
   public:
    TransportError(const std::string& what, bool timedOut, bool cancelled)
        : std::runtime_error(what), timedOut_(timedOut), cancelled_(cancelled) {}
    bool timedOut() const { return timedOut_; }
    bool cancelled() const { return cancelled_; }

   private:
    bool timedOut_;
    bool cancelled_;
  };

  // The pool of libcurl handles the requests of one or more bots go through.
  class Session {
   public:
    static std::shared_ptr<Session> create();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Ends every running request of this session within about a second, and fails every later
    // one at once, with a TransportError whose cancelled() is true. For shutting down while a
    // long poll is in flight.
    void cancel();

   private:
    friend class TelegramBot;
    struct Pool;
    Session();
    std::unique_ptr<Pool> pool_;
  };

  // `base` is the Bot API endpoint ("https://api.telegram.org"); requests go to
  // base/bot<token>/<method>. Without `session`, the bot makes its own.
  TelegramBot(std::string token, std::string base, std::shared_ptr<Session> session = nullptr);

  // The whole token matches ^[0-9]{5,}:[A-Za-z0-9_-]{30,}$ (no white space around it).
  static bool looksLikeToken(std::string_view token);

  // Posts `parameters` (a JSON object) to `method` and returns the answer's "result" (null when
  // missing). Throws Failure::badToken before any traffic when the token is malformed,
  // Failure::api when "ok" is not true, Failure::badResponse when the body is not a JSON object,
  // and TransportError when no answer came within `timeoutSeconds`.
  nlohmann::json call(std::string_view method, const nlohmann::json& parameters, double timeoutSeconds) const;

  // The bot's user name ("getMe").
  std::string username() const;
  // Sends `text` to `chat` with `buttons` side by side in one row (none: no keyboard); returns
  // the new message's id.
  int64_t send(int64_t chat, std::string_view text, const std::vector<Button>& buttons = {}) const;
  // Replaces a message's text and takes its buttons away.
  void edit(int64_t chat, int64_t message, std::string_view text) const;
  // Takes a message's buttons away and keeps its text.
  void removeButtons(int64_t chat, int64_t message) const;
  // Acknowledges a button tap, showing `text` on the phone when given.
  void answer(std::string_view callbackId, const std::optional<std::string>& text = std::nullopt) const;
  // Long-polls for messages and taps newer than `after`, waiting up to `wait` seconds for the first
  // one; the request's own limit is `wait` + 10 seconds. Entries without an update id are skipped.
  std::vector<TelegramUpdate> updates(std::optional<int64_t> after, int wait) const;

  const std::string& base() const { return base_; }

 private:
  std::string token_;
  std::string base_;
  std::shared_ptr<Session> session_;
};

}  // namespace corvane
