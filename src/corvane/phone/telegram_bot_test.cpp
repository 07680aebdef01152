/*
 * Runs TelegramBot against FakeTelegram, a local server whose base() the bot posts to, which
 * records every request and answers with canned bodies or with handlers installed through on().
 * The tests cover the token check, how each answer body turns into an outcome for each operation,
 * the exact JSON each operation sends, the decoding of updates into placeholders, the request time
 * limit, the removal of the token from error texts, a long poll running beside a send, and session
 * cancellation. outcome() turns each operation into one comparable string. Table-driven tests wrap
 * each case in SCOPED_TRACE so that a failure names its case.
 */
#include "corvane/phone/telegram_bot.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "corvane/phone/fake_telegram.hpp"
#include "corvane/platform/unique_fd.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test::FakeTelegram;

// A fixed token tail of 34 allowed characters, past the 30-character minimum;
// ErrorTextsNeverHoldTheToken searches every error text for it on its own as well as for the whole
// token.
const std::string kSecret = "AATpnCkcBZ1bPZJorTmqgTVk0K8ZXKZltv";
// Nine digits, a colon and the tail match looksLikeToken, so bots built with this token pass the
// check and really send requests.
const std::string kToken = "123456789:" + kSecret;

// What an operation came to: "ok", or the text of what it threw.
std::string outcome(const std::function<void()>& operation) {
  // Only std::exception is caught, so Failure and TransportError both end up as their what() text,
  // while anything else escapes and fails the test.
  try {
    operation();
    return "ok";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(TelegramBot, LooksLikeToken) {
  struct Case {
    std::string token;
    bool expected;
  } cases[] = {
      {kToken, true},
      {"12345:" + std::string(30, 'a'), true},
      {"12345:" + std::string(29, 'a'), false},
      {"1234:" + std::string(30, 'a'), false},
      {"12345:" + std::string(30, 'a') + " ", false},
      {" 12345:" + std::string(30, 'a'), false},
      {"12345:" + std::string(30, 'a') + "\n", false},
      {"12345:abcdefghijklmnopqrstuvwxyzAB_-09", true},
      {"12345:abcdefghijklmnopqrstuvwxyzAB_-09.", false},
      {"12345:abcdefghijklmnopqrstuvwxyz:ABCDEFG", false},
      {"1234a:" + std::string(30, 'a'), false},
      {"", false},
  };
  // The cases sit on each edge of the pattern. 30 tail characters pass and 29 fail, and 5 digits
  // pass and 4 fail. A space or newline on either side fails because the whole string must match.
  // A '.' or a second ':' in the tail fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(TelegramBot::looksLikeToken(c.token), c.expected);
  }
}

TEST(TelegramBot, FailureTexts) {
  // The badToken text is fixed and does not quote the token it was given. Equality compares kind
  // and Telegram's text, so api("x") and api("y") differ.
  EXPECT_STREQ(TelegramBot::Failure::api("Bad Request").what(), "Telegram said: Bad Request");
  EXPECT_STREQ(TelegramBot::Failure::badResponse().what(), "Telegram sent an answer Corvane couldn't read.");
  EXPECT_STREQ(TelegramBot::Failure::badToken().what(),
               "That doesn't look like a bot token. It looks like 123456789:ABC\u2026");
  EXPECT_EQ(TelegramBot::Failure::api("x"), TelegramBot::Failure::api("x"));
  EXPECT_FALSE(TelegramBot::Failure::api("x") == TelegramBot::Failure::api("y"));
}

// Both username and send throw badToken, and an empty requests() shows that neither reached the
// fake.
TEST(TelegramBot, MalformedTokenFailsBeforeAnyTraffic) {
  FakeTelegram telegram;
  TelegramBot bot("1234:short", telegram.base());
  try {
    bot.username();
    FAIL() << "no failure";
  } catch (const TelegramBot::Failure& failure) {
    EXPECT_EQ(failure, TelegramBot::Failure::badToken());
  }
  EXPECT_EQ(outcome([&] { bot.send(1, "hi"); }), TelegramBot::Failure::badToken().what());
  EXPECT_TRUE(telegram.requests().empty());
}

// Every method gets the same body and status, then all four operations run. A 502 with a good body
// still succeeds, because only the JSON decides. "ok" given as the string "true" is not true and
// gives "unknown error". edit reads no result, so a missing or mistyped result only breaks the
// other three. updates needs a result array, so an object result is unreadable even when "ok" is
// true, and an array holding a non-object is unreadable too. A message id of 1.5 is not an
// integer, so send rejects it.
TEST(TelegramBot, AnswersDecideTheOutcome) {
  const std::string unknown = "Telegram said: unknown error";
  const std::string unreadable = "Telegram sent an answer Corvane couldn't read.";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string username, send, edit, updates;
  } cases[] = {
      {"success", 200, R"({"ok":true,"result":{"username":"corvane_bot","message_id":12}})", "ok", "ok", "ok",
       unreadable},
      {"ok false without description", 200, R"({"ok":false})", unknown, unknown, unknown, unknown},
      {"ok false with description", 400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})",
       "Telegram said: Bad Request: chat not found", "Telegram said: Bad Request: chat not found",
       "Telegram said: Bad Request: chat not found", "Telegram said: Bad Request: chat not found"},
      {"description that is not a string", 200, R"({"ok":false,"description":7})", unknown, unknown, unknown, unknown},
      {"empty object", 200, "{}", unknown, unknown, unknown, unknown},
      {"ok that is not true", 200, R"({"ok":"true","result":{}})", unknown, unknown, unknown, unknown},
      {"not JSON", 200, "<html>502</html>", unreadable, unreadable, unreadable, unreadable},
      {"not an object", 200, "[1,2]", unreadable, unreadable, unreadable, unreadable},
      {"empty body", 200, "", unreadable, unreadable, unreadable, unreadable},
      {"HTTP error status with a good answer", 502, R"({"ok":true,"result":{"username":"b","message_id":3}})", "ok",
       "ok", "ok", unreadable},
      {"ok without result", 200, R"({"ok":true})", unreadable, unreadable, "ok", unreadable},
      {"mistyped fields", 200, R"({"ok":true,"result":{"username":5,"message_id":"12"}})", unreadable, unreadable, "ok",
       unreadable},
      {"message id with a fraction", 200, R"({"ok":true,"result":{"message_id":1.5}})", unreadable, unreadable, "ok",
       unreadable},
      {"updates that are not all objects", 200, R"({"ok":true,"result":[{"update_id":1},2]})", unreadable, unreadable,
       "ok", unreadable},
  };
  // One fake and one bot serve every case; reply() sets the body and status of all four methods
  // again before each case runs.
  FakeTelegram telegram;
  TelegramBot bot(kToken, telegram.base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* method : {"getMe", "sendMessage", "editMessageText", "getUpdates"}) {
      telegram.reply(method, c.body, c.status);
    }
    EXPECT_EQ(outcome([&] { bot.username(); }), c.username);
    EXPECT_EQ(outcome([&] { bot.send(1, "hi"); }), c.send);
    EXPECT_EQ(outcome([&] { bot.edit(1, 2, "hi"); }), c.edit);
    EXPECT_EQ(outcome([&] { bot.updates(std::nullopt, 0); }), c.updates);
  }
}

TEST(TelegramBot, ResultsAndParametersSent) {
  FakeTelegram telegram;
  // The bot joins base and "/bot<token>/<method>" without a double slash, and the fake still reads
  // the method and the full token from each request.
  TelegramBot bot(kToken, telegram.base() + "/");  // a trailing slash is not doubled
  EXPECT_EQ(bot.username(), "corvane_bot");
  // The message ids 1 and 2 come from the fake numbering the messages it is sent.
  EXPECT_EQ(bot.send(-1001234567890123, "hello", {{"Deny", "d:X"}, {"Allow", "a:X"}}), 1);
  EXPECT_EQ(bot.send(42, "plain"), 2);
  bot.edit(42, 2, "settled");
  bot.removeButtons(42, 2);
  bot.answer("cb-1", "Done");
  bot.answer("cb-2");
  json update = FakeTelegram::textMessage(42, "hi");
  update["update_id"] = 41;
  telegram.pushUpdate(update);
  // The first poll has no `after`, so it sends no "offset" and gets update 41. The second passes
  // after = 41, sends "offset": 42 (41 + 1), and gets nothing back.
  EXPECT_EQ(bot.updates(std::nullopt, 30).size(), 1u);
  EXPECT_EQ(bot.updates(41, 0).size(), 0u);

  // edit and removeButtons both send an empty inline_keyboard, which is what takes the buttons
  // away. A send without buttons leaves out reply_markup entirely, and answer leaves out "text"
  // when it gets none.
  const json emptyKeyboard = {{"inline_keyboard", json::array()}};
  const json expected[] = {
      json::object(),
      {{"chat_id", -1001234567890123},
       {"text", "hello"},
       {"disable_web_page_preview", true},
       {"reply_markup",
        {{"inline_keyboard",
          {{{{"text", "Deny"}, {"callback_data", "d:X"}}, {{"text", "Allow"}, {"callback_data", "a:X"}}}}}}}},
      {{"chat_id", 42}, {"text", "plain"}, {"disable_web_page_preview", true}},
      {{"chat_id", 42}, {"message_id", 2}, {"text", "settled"}, {"reply_markup", emptyKeyboard}},
      {{"chat_id", 42}, {"message_id", 2}, {"reply_markup", emptyKeyboard}},
      {{"callback_query_id", "cb-1"}, {"text", "Done"}},
      {{"callback_query_id", "cb-2"}},
      {{"timeout", 30}, {"allowed_updates", {"message", "callback_query"}}},
      {{"timeout", 0}, {"allowed_updates", {"message", "callback_query"}}, {"offset", 42}},
  };
  const char* methods[] = {"getMe",
                           "sendMessage",
                           "sendMessage",
                           "editMessageText",
                           "editMessageReplyMarkup",
                           "answerCallbackQuery",
                           "answerCallbackQuery",
                           "getUpdates",
                           "getUpdates"};
  const std::vector<FakeTelegram::Request> sent = telegram.requests();
  ASSERT_EQ(sent.size(), std::size(expected));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(sent[i].method, methods[i]);
    EXPECT_EQ(sent[i].token, kToken);
    EXPECT_EQ(sent[i].contentType, "application/json");
    EXPECT_EQ(sent[i].body, expected[i]);
    // nlohmann::json's default object keeps its keys sorted and dump() without an indent writes no
    // spaces, so this exact text match checks that the body is compact.
    EXPECT_EQ(sent[i].rawBody, expected[i].dump());  // compact
  }
}

// The entry with no update_id and the one whose update_id is the string "7" decode to nothing, so
// the result skips 7. The sticker (5), the edited message (6), the tap with no message (8) and the
// chat id given as a string (10) become placeholders with chat 0 and an empty Text. The float chat
// id 42.0 is still read as 42, and first_name 7 is not a string, so the sender's name stays empty.
// Update 4's tap carries a message with no message_id, so its message stays nullopt.
TEST(TelegramBot, DecodesUpdatesKeepingPlaceholders) {
  FakeTelegram telegram;
  telegram.reply("getUpdates", R"({"ok":true,"result":[
    {"update_id":1,"message":{"message_id":5,"chat":{"id":42},"from":{"first_name":"Ada"},"text":"/start 123456"}},
    {"update_id":2,"message":{"message_id":6,"chat":{"id":-100200300400},"text":"no sender"}},
    {"update_id":3,"callback_query":{"id":"q1","data":"a:X","message":{"message_id":9,"chat":{"id":42}}}},
    {"update_id":4,"callback_query":{"id":"q2","data":"d:X","message":{"chat":{"id":42}}}},
    {"update_id":5,"message":{"message_id":7,"chat":{"id":42},"sticker":{"file_id":"s"}}},
    {"update_id":6,"edited_message":{"message_id":5,"chat":{"id":42},"text":"changed"}},
    {"message":{"message_id":8,"chat":{"id":42},"text":"no update id"}},
    {"update_id":"7","message":{"message_id":8,"chat":{"id":42},"text":"id as text"}},
    {"update_id":8,"callback_query":{"id":"q3","data":"a:X"}},
    {"update_id":9,"message":{"message_id":8,"chat":{"id":42.0},"text":"float chat","from":{"first_name":7}}},
    {"update_id":10,"message":{"message_id":8,"chat":{"id":"42"},"text":"chat id as text"}}
  ]})");
  TelegramBot bot(kToken, telegram.base());
  using Text = TelegramUpdate::Text;
  using Tap = TelegramUpdate::Tap;
  const std::vector<TelegramUpdate> expected = {
      {1, 42, Text{"/start 123456", "Ada"}},
      {2, -100200300400, Text{"no sender", std::nullopt}},
      {3, 42, Tap{"q1", "a:X", 9}},
      {4, 42, Tap{"q2", "d:X", std::nullopt}},
      {5, 0, Text{}},
      {6, 0, Text{}},
      {8, 0, Text{}},
      {9, 42, Text{"float chat", std::nullopt}},
      {10, 0, Text{}},
  };
  EXPECT_EQ(bot.updates(std::nullopt, 0), expected);
}

TEST(TelegramBot, RequestTimeLimit) {
  FakeTelegram telegram;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler blocks until release is set, so the 0.3-second limit on the call runs out first
  // and timedOut() is true.
  telegram.on("getMe", [released](const FakeTelegram::Request&) {
    released.wait();
    return FakeTelegram::Reply{200, R"({"ok":true,"result":{"username":"late"}})"};
  });
  TelegramBot bot(kToken, telegram.base());
  try {
    bot.call("getMe", json::object(), 0.3);
    FAIL() << "no time-out";
  } catch (const TelegramBot::TransportError& error) {
    EXPECT_TRUE(error.timedOut());
    EXPECT_FALSE(error.cancelled());
    EXPECT_EQ(std::string(error.what()).rfind("Couldn't reach Telegram: ", 0), 0u) << error.what();
  }
  // Unblocks the handler, which would otherwise wait on the future forever.
  release.set_value();
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
  // sin_port stays 0 from the zero-initialisation, so bind picks a free port and getsockname reads
  // it back. The socket never listens, so connections to that port are refused. If either call
  // fails, port 1 is used instead.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 1;
  }
  return ntohs(address.sin_port);
}

TEST(TelegramBot, ErrorTextsNeverHoldTheToken) {
  FakeTelegram echo;
  echo.on("getMe", [](const FakeTelegram::Request& request) {
    // The description holds both the whole token and the part after its colon. The expected text
    // shows each of them replaced by three bullets.
    const json answer = {{"ok", false},
                         {"description", "Not Found: /bot" + request.token + "/getMe (secret " +
                                             request.token.substr(request.token.find(':') + 1) + ")"}};
    return FakeTelegram::Reply{404, answer.dump()};
  });
  struct Case {
    const char* name;
    std::string base;
    std::string expectedStart;
  } cases[] = {
      {"Telegram echoes the token", echo.base(),
       "Telegram said: Not Found: /bot\u2022\u2022\u2022/getMe (secret \u2022\u2022\u2022)"},
      {"refused connection", "http://127.0.0.1:" + std::to_string(closedPort()), "Couldn't reach Telegram: "},
      {"bad host name", "http://no-such-host.invalid", "Couldn't reach Telegram: "},
      {"token taken for the host", "http:", "Couldn't reach Telegram: "},
      {"unsupported scheme", "ftp://127.0.0.1", "Couldn't reach Telegram: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelegramBot bot(kToken, c.base);
    const std::string text = outcome([&] { bot.call("getMe", json::object(), 5); });
    EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
}

TEST(TelegramBot, LongPollRunsWhileMessagesAreSent) {
  FakeTelegram telegram;
  // The poll is answered only once a message went out on another request.
  telegram.on("getUpdates", [&telegram](const FakeTelegram::Request&) {
    // The poll answers with an update only if a sendMessage reaches the fake within 10 seconds. If
    // send had to wait for the poll to finish, the poll would answer empty and the size check
    // would fail.
    const bool sent = telegram.waitForRequests("sendMessage", 1, std::chrono::seconds(10));
    return FakeTelegram::Reply{200, sent ? R"({"ok":true,"result":[{"update_id":1}]})" : R"({"ok":true,"result":[]})"};
  });
  const TelegramBot bot(kToken, telegram.base());
  auto poll = std::async(std::launch::async, [&bot] { return bot.updates(std::nullopt, 25); });
  // Waiting until the poll has reached the fake makes the send truly overlap it.
  ASSERT_TRUE(telegram.waitForRequests("getUpdates", 1));
  EXPECT_EQ(bot.send(42, "question"), 1);
  const std::vector<TelegramUpdate> got = poll.get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 1);
}

TEST(TelegramBot, CancelEndsARunningPollAndRefusesLaterRequests) {
  FakeTelegram telegram;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  telegram.on("getUpdates", [released](const FakeTelegram::Request&) {
    released.wait();
    return FakeTelegram::Reply{200, R"({"ok":true,"result":[]})"};
  });
  // An explicit session is needed because cancel() belongs to the Session, not to the bot.
  auto session = TelegramBot::Session::create();
  const TelegramBot bot(kToken, telegram.base(), session);
  auto poll = std::async(std::launch::async, [&bot] {
    try {
      bot.updates(std::nullopt, 25);
      return std::string("answered");
    } catch (const TelegramBot::TransportError& error) {
      return std::string(error.cancelled() ? "cancelled: " : "other: ") + error.what();
    }
  });
  ASSERT_TRUE(telegram.waitForRequests("getUpdates", 1));
  // Called from this thread while the poll is blocked in the handler; the poll's TransportError
  // carries cancelled() true and libcurl's cancellation text.
  session->cancel();
  EXPECT_EQ(poll.get(), "cancelled: Couldn't reach Telegram: the request was cancelled.");
  EXPECT_EQ(outcome([&] { bot.username(); }), "Couldn't reach Telegram: the request was cancelled.");
  // No getMe reached the fake, so the request after cancel() failed without any traffic.
  EXPECT_EQ(telegram.requests("getMe").size(), 0u);
  release.set_value();
}

}  // namespace
}  // namespace corvane
