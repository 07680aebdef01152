// FakeTelegram: a Bot API server on 127.0.0.1 for tests, answering like Telegram does.
//
//   FakeTelegram telegram;                        // listening on a free port
//   TelegramBot bot(kToken, telegram.base());
//   telegram.pushUpdate(FakeTelegram::textMessage(42, "123456", "Ada"));
//   EXPECT_EQ(bot.updates(std::nullopt, 0).size(), 1u);
//   EXPECT_EQ(telegram.requests("getUpdates")[0].body["allowed_updates"], ...);
//
// Out of the box: getMe names the bot "corvane_bot"; sendMessage answers with message ids 1, 2,
// ...; the edits and answerCallbackQuery succeed; getUpdates hands out the pushed updates from
// "offset" on, holding the poll open (at most a second) while there are none. `on` replaces any
// method's behaviour. Every request is recorded. Thread-safe; for tests only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace corvane::test {

class FakeTelegram {
 public:
  struct Request {
    std::string token;
    std::string method;
    std::string contentType;
    std::string rawBody;
    nlohmann::json body;  // discarded when the body is not JSON
  };
  struct Reply {
    int status = 200;
    std::string body;
  };
  using Handler = std::function<Reply(const Request&)>;

  FakeTelegram();
  ~FakeTelegram();
  FakeTelegram(const FakeTelegram&) = delete;
  FakeTelegram& operator=(const FakeTelegram&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;

  // Answers `method` with `handler` from now on (it may block; it runs on a server thread).
  void on(const std::string& method, Handler handler);
  // Answers `method` with `body` and `status` from now on.
  void reply(const std::string& method, std::string body, int status = 200);

  // Queues an update for getUpdates, giving it the next update id unless it has one; returns it.
  int64_t pushUpdate(nlohmann::json update);
  static nlohmann::json textMessage(int64_t chat, const std::string& text,
                                    const std::optional<std::string>& firstName = std::nullopt);
  static nlohmann::json tap(int64_t chat, const std::string& data, int64_t message, const std::string& callbackId);

  // The requests so far, all or those of one method, in arrival order.
  std::vector<Request> requests(const std::string& method = {}) const;
  // Waits until `count` requests of `method` arrived; false on timeout.
  bool waitForRequests(const std::string& method, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  Reply handle(const Request& request);
  Reply defaultReply(const Request& request);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  std::map<std::string, Handler> handlers_;
  std::vector<nlohmann::json> updates_;
  int64_t nextUpdateId_ = 100;
  int64_t nextMessageId_ = 1;
  bool stopping_ = false;
};

}  // namespace corvane::test
