#include "corvane/phone/fake_telegram.hpp"

#include <httplib.h>

#include <stdexcept>

namespace corvane::test {

using nlohmann::json;

FakeTelegram::FakeTelegram() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);  // no Nagle pauses between the header and body writes
  server_->Post(R"(/bot([^/]*)/([A-Za-z]+))", [this](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.token = in.matches[1];
    request.method = in.matches[2];
    request.contentType = in.get_header_value("Content-Type");
    request.rawBody = in.body;
    request.body = json::parse(in.body, nullptr, false);
    const Reply reply = handle(request);
    out.status = reply.status;
    out.set_content(reply.body, "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("FakeTelegram: cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing to a server that has not started running yet.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeTelegram::~FakeTelegram() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeTelegram::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeTelegram::on(const std::string& method, Handler handler) {
  const std::lock_guard<std::mutex> lock(mutex_);
  handlers_[method] = std::move(handler);
}

void FakeTelegram::reply(const std::string& method, std::string body, int status) {
  on(method, [body = std::move(body), status](const Request&) { return Reply{status, body}; });
}

int64_t FakeTelegram::pushUpdate(json update) {
  int64_t id = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (update.is_object() && !update.contains("update_id")) update["update_id"] = nextUpdateId_;
    if (update.is_object() && update["update_id"].is_number_integer()) {
      id = update["update_id"].get<int64_t>();
      nextUpdateId_ = std::max(nextUpdateId_, id + 1);
    }
    updates_.push_back(std::move(update));
  }
  changed_.notify_all();
  return id;
}

json FakeTelegram::textMessage(int64_t chat, const std::string& text, const std::optional<std::string>& firstName) {
  json message = {
      {"message_id", 7}, {"chat", {{"id", chat}, {"type", "private"}}}, {"date", 1700000000}, {"text", text}};
  if (firstName) message["from"] = {{"id", chat}, {"is_bot", false}, {"first_name", *firstName}};
  return {{"message", message}};
}

json FakeTelegram::tap(int64_t chat, const std::string& data, int64_t message, const std::string& callbackId) {
  return {{"callback_query",
           {{"id", callbackId},
            {"from", {{"id", chat}, {"is_bot", false}, {"first_name", "Ada"}}},
            {"message", {{"message_id", message}, {"chat", {{"id", chat}, {"type", "private"}}}, {"date", 1700000000}}},
            {"chat_instance", "1"},
            {"data", data}}}};
}

std::vector<FakeTelegram::Request> FakeTelegram::requests(const std::string& method) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> out;
  for (const Request& r : requests_) {
    if (method.empty() || r.method == method) out.push_back(r);
  }
  return out;
}

bool FakeTelegram::waitForRequests(const std::string& method, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const Request& r : requests_) n += r.method == method ? 1U : 0U;
    return n >= count;
  });
}

FakeTelegram::Reply FakeTelegram::handle(const Request& request) {
  Handler handler;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    if (auto it = handlers_.find(request.method); it != handlers_.end()) handler = it->second;
  }
  changed_.notify_all();
  return handler ? handler(request) : defaultReply(request);
}

FakeTelegram::Reply FakeTelegram::defaultReply(const Request& request) {
  const json ok = {{"ok", true}, {"result", true}};
  if (request.method == "getMe") {
    return {200, json{{"ok", true}, {"result", {{"id", 1}, {"is_bot", true}, {"username", "corvane_bot"}}}}.dump()};
  }
  if (request.method == "sendMessage") {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {200, json{{"ok", true}, {"result", {{"message_id", nextMessageId_++}}}}.dump()};
  }
  if (request.method == "getUpdates") {
    int64_t offset = 0;
    int wait = 0;
    if (request.body.is_object()) {
      if (request.body.contains("offset") && request.body["offset"].is_number_integer()) {
        offset = request.body["offset"].get<int64_t>();
      }
      if (request.body.contains("timeout") && request.body["timeout"].is_number_integer()) {
        wait = request.body["timeout"].get<int>();
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(wait, 1) * 1000);
    std::unique_lock<std::mutex> lock(mutex_);
    json result = json::array();
    do {
      for (const json& update : updates_) {
        if (!update.is_object() || !update.contains("update_id") || !update["update_id"].is_number_integer() ||
            update["update_id"].get<int64_t>() >= offset) {
          result.push_back(update);
        }
      }
    } while (result.empty() && !stopping_ && changed_.wait_until(lock, deadline) == std::cv_status::no_timeout);
    return {200, json{{"ok", true}, {"result", result}}.dump()};
  }
  return {200, ok.dump()};
}

}  // namespace corvane::test
