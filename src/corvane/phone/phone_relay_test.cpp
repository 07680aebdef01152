#include "corvane/phone/phone_relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <vector>

#include "corvane/phone/fake_telegram.hpp"
#include "corvane/phone/phone_text.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test::FakeTelegram;

const std::string kRelayToken = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
constexpr int64_t kChat = 42;

// Records what the relay hands to its owner; `accept` decides whether a tap settles.
struct Owner {
  std::mutex mutex;
  std::vector<std::pair<Uuid, Verdict>> answers;
  std::vector<std::string> problems;
  std::vector<Uuid> unsent;
  std::atomic<bool> accept{true};

  PhoneRelay::Callbacks callbacks() {
    return {[this](const Uuid& id, Verdict verdict) {
              const std::lock_guard<std::mutex> lock(mutex);
              answers.emplace_back(id, verdict);
              return accept.load();
            },
            [this](const std::string& text) {
              const std::lock_guard<std::mutex> lock(mutex);
              problems.push_back(text);
            },
            [this](const Uuid& id) {
              const std::lock_guard<std::mutex> lock(mutex);
              unsent.push_back(id);
            }};
  }
  size_t answerCount() {
    const std::lock_guard<std::mutex> lock(mutex);
    return answers.size();
  }
  // A copy taken under the lock: the relay's poll thread may still be adding to it.
  std::vector<std::pair<Uuid, Verdict>> answersSoFar() {
    const std::lock_guard<std::mutex> lock(mutex);
    return answers;
  }
};

class PhoneRelayTest : public ::testing::Test {
 protected:
  PhoneRelay::Options fast() const {
    PhoneRelay::Options options;
    options.pollWait = 1;
    options.firstBackoff = std::chrono::milliseconds(20);
    options.maxBackoff = std::chrono::milliseconds(80);
    return options;
  }
  std::unique_ptr<PhoneRelay> start() {
    return std::make_unique<PhoneRelay>(PhoneLink{kRelayToken, "corvane_bot", kChat, "Ada"}, telegram.base(),
                                        owner.callbacks(), fast());
  }
  PhoneQuestion question(const Uuid& id) const {
    return {id, "web", "Claude Code", "npm publish --token abcd1234", true, "Deploys"};
  }
  std::string questionText() const {
    return PhoneText::approval("web", "Claude Code", "npm publish --token abcd1234", true, "Deploys");
  }

  FakeTelegram telegram;
  Owner owner;
};

TEST_F(PhoneRelayTest, TapFromTheLinkedChatAnswersAndSettlesTheMessage) {
  auto relay = start();
  const Uuid id = Uuid::random();
  relay->ask(question(id));
  ASSERT_TRUE(telegram.waitForRequests("sendMessage", 1));
  const json sent = telegram.requests("sendMessage")[0].body;
  EXPECT_EQ(sent["chat_id"], kChat);
  EXPECT_EQ(sent["text"], questionText());
  EXPECT_EQ(sent["text"].get<std::string>().find("abcd1234"), std::string::npos);
  EXPECT_EQ(sent["reply_markup"]["inline_keyboard"][0][1]["callback_data"], "a:" + id.string());

  telegram.pushUpdate(FakeTelegram::tap(7, "a:" + id.string(), 1, "from-elsewhere"));  // another chat
  telegram.pushUpdate(FakeTelegram::textMessage(kChat, "allow it"));                   // a message
  telegram.pushUpdate(FakeTelegram::tap(kChat, "a:" + id.string(), 1, "mine"));
  ASSERT_TRUE(telegram.waitForRequests("editMessageText", 1));
  ASSERT_TRUE(telegram.waitForRequests("answerCallbackQuery", 2));
  EXPECT_EQ(owner.answersSoFar(), (std::vector<std::pair<Uuid, Verdict>>{{id, Verdict::allow}}));
  const auto answers = telegram.requests("answerCallbackQuery");
  EXPECT_EQ(answers[0].body, (json{{"callback_query_id", "from-elsewhere"}}));
  EXPECT_EQ(answers[1].body, (json{{"callback_query_id", "mine"}}));
  const json edit = telegram.requests("editMessageText")[0].body;
  EXPECT_EQ(edit["message_id"], 1);
  EXPECT_EQ(edit["text"], questionText() + "\n\u2705 Allowed");

  // The same button again: no longer waiting.
  telegram.pushUpdate(FakeTelegram::tap(kChat, "a:" + id.string(), 1, "again"));
  ASSERT_TRUE(telegram.waitForRequests("editMessageReplyMarkup", 1));
  EXPECT_EQ(telegram.requests("answerCallbackQuery")[2].body,
            (json{{"callback_query_id", "again"}, {"text", "This question is no longer waiting."}}));
  EXPECT_EQ(owner.answerCount(), 1u);
}

TEST_F(PhoneRelayTest, AnswersGivenElsewhereEditTheMessage) {
  auto relay = start();
  const Uuid hungUp = Uuid::random(), timedOut = Uuid::random(), lost = Uuid::random();
  relay->ask(question(hungUp));
  relay->ask(question(timedOut));
  relay->ask(question(lost));
  ASSERT_TRUE(telegram.waitForRequests("sendMessage", 3));
  relay->settled(hungUp, Verdict::ask, Decider::rule);
  relay->settled(timedOut, Verdict::ask, Decider::timeout);
  ASSERT_TRUE(telegram.waitForRequests("editMessageText", 2));
  const auto edits = telegram.requests("editMessageText");
  EXPECT_EQ(edits[0].body["text"], questionText() + "\n\u21A9\uFE0E Answered in the terminal");
  EXPECT_EQ(edits[1].body["text"], questionText() + "\n\u21A9\uFE0E Handed back to the terminal");

  // A tap the owner no longer takes (it settled the request meanwhile) only loses its buttons.
  owner.accept = false;
  telegram.pushUpdate(FakeTelegram::tap(kChat, "d:" + lost.string(), 3, "late"));
  ASSERT_TRUE(telegram.waitForRequests("editMessageReplyMarkup", 1));
  EXPECT_EQ(telegram.requests("editMessageReplyMarkup")[0].body["message_id"], 3);
  EXPECT_EQ(owner.answersSoFar(), (std::vector<std::pair<Uuid, Verdict>>{{lost, Verdict::deny}}));
  EXPECT_EQ(telegram.requests("editMessageText").size(), 2u);
}

TEST_F(PhoneRelayTest, StopWithdrawsOpenQuestionsAndEndsThePoll) {
  telegram.on("getUpdates", [](const FakeTelegram::Request&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // a long poll in flight at stop
    return FakeTelegram::Reply{200, R"({"ok":true,"result":[]})"};
  });
  auto relay = start();
  const Uuid id = Uuid::random();
  relay->ask(question(id));
  ASSERT_TRUE(telegram.waitForRequests("sendMessage", 1));
  ASSERT_TRUE(telegram.waitForRequests("getUpdates", 1));
  relay->stop();
  const auto edits = telegram.requests("editMessageText");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].body["text"], questionText() + "\n\u21A9\uFE0E Handed back to the terminal");
  relay->ask(question(Uuid::random()));  // after stop: nothing is sent
  relay.reset();
  EXPECT_EQ(telegram.requests("sendMessage").size(), 1u);
}

TEST_F(PhoneRelayTest, AQuestionTelegramRefusesIsHandedToTheOwner) {
  telegram.reply("sendMessage", R"({"ok":false,"description":"Bad Request: chat not found"})", 400);
  auto relay = start();
  const Uuid id = Uuid::random();
  relay->ask(question(id));
  ASSERT_TRUE(telegram.waitForRequests("sendMessage", 1));
  relay.reset();  // the sending thread has finished with it
  const std::lock_guard<std::mutex> lock(owner.mutex);
  EXPECT_EQ(owner.unsent, std::vector<Uuid>{id});
  EXPECT_EQ(owner.problems, std::vector<std::string>{"Telegram said: Bad Request: chat not found"});
}

TEST_F(PhoneRelayTest, FailuresAreReportedOncePerKind) {
  telegram.reply("getUpdates", R"({"ok":false,"description":"Conflict: terminated by other getUpdates request"})", 409);
  auto relay = start();
  ASSERT_TRUE(telegram.waitForRequests("getUpdates", 4));  // it keeps trying, backing off
  relay.reset();
  const std::lock_guard<std::mutex> lock(owner.mutex);
  EXPECT_EQ(owner.problems,
            std::vector<std::string>{"Telegram said: Conflict: terminated by other getUpdates request"});
}

}  // namespace
}  // namespace corvane
