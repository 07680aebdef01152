// `corvane phone` run as a program against a fake Bot API server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "corvane/phone/fake_telegram.hpp"
#include "corvane/phone/phone_link.hpp"
#include "corvane/platform/subprocess.hpp"
#include "corvane/protocol/corvane_paths.hpp"
#include "corvane/testing/temp_dir.hpp"
#include "e2e_support.hpp"

namespace corvane::e2e {
namespace {

using test::FakeTelegram;

const std::string kSecret = "AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
const std::string kToken = "123456789:" + kSecret;

class PhoneCommand : public ::testing::Test {
 protected:
  PhoneCommand() : home_(dir_ / "home") {
    ::mkdir(home_.c_str(), 0700);
    std::ofstream(dir_ / "token") << "  " << kToken << "\n";
  }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", home_}, {"PATH", "/usr/bin:/bin"}, {"CORVANE_TELEGRAM_API", telegram_.base()}};
  }

  // Where the link lives for the programs this fixture runs.
  std::string linkFile() const {
    test::ScopedHome home(home_);
    return PhoneLink::file();
  }

  ProcessResult run(const std::vector<std::string>& args, const std::string& input = {}) const {
    ProcessOptions options;
    options.executable = cliPath();
    options.arguments = args;
    options.environment = environment();
    options.input = input;
    options.timeLimit = std::chrono::seconds(30);
    std::optional<ProcessResult> result = runProcess(options);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(result->out.find(kSecret), std::string::npos) << result->out;
    EXPECT_EQ(result->err.find(kSecret), std::string::npos) << result->err;
    return result.value_or(ProcessResult{});
  }

  test::TempDir dir_;
  std::string home_;
  FakeTelegram telegram_;
};

// The first line a program wrote, once it is complete.
std::string firstLine(const BackgroundProcess& process) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = process.out();
    if (const size_t end = out.find('\n'); end != std::string::npos) return out.substr(0, end);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST_F(PhoneCommand, LinkPairsTheChatThatSendsTheCodeThenStatusTestAndUnlink) {
  BackgroundProcess linking(cliPath(), {"phone", "link", "--token-file", dir_ / "token", "--timeout", "90"},
                            environment());
  const std::string line = firstLine(linking);
  ASSERT_EQ(line.size(),
            std::string("Send 123456 to @corvane_bot in Telegram (waiting up to 1 minute and 30 seconds)").size())
      << line << linking.err();
  const std::string code = line.substr(5, 6);
  EXPECT_EQ(line, "Send " + code + " to @corvane_bot in Telegram (waiting up to 1 minute and 30 seconds)");

  // Other texts, and updates that are no text at all, change nothing.
  telegram_.pushUpdate(FakeTelegram::textMessage(7, "hello", "Eve"));
  telegram_.pushUpdate({{"message", {{"chat", {{"id", 8}}}, {"sticker", {{"file_id", "x"}}}}}});
  telegram_.pushUpdate(FakeTelegram::textMessage(9, code == "000000" ? "000001" : "000000", "Mallory"));
  telegram_.pushUpdate(FakeTelegram::textMessage(42, "/start " + code, "Ada"));
  ASSERT_EQ(linking.stop(0, std::chrono::seconds(20)), 0) << linking.err();
  EXPECT_EQ(linking.out(), line + "\nLinked Ada (chat 42) through @corvane_bot.\n");
  EXPECT_EQ(linking.err(), "");
  EXPECT_EQ(linking.out().find(kSecret), std::string::npos);

  EXPECT_EQ(PhoneLink::load(linkFile()), (PhoneLink{kToken, "corvane_bot", 42, "Ada"}));
  struct stat st {};
  ASSERT_EQ(::stat(linkFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto sent = telegram_.requests("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body["chat_id"], 42);
  for (const auto& request : telegram_.requests()) EXPECT_EQ(request.token, kToken);

  ProcessResult r = run({"phone", "status"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "Linked to Ada (chat 42) through @corvane_bot.\n");
  r = run({"phone", "status", "--json"});
  EXPECT_EQ(r.out, R"({"bot":"corvane_bot","chat":42,"linked":true,"name":"Ada"})"
                   "\n");

  r = run({"phone", "test"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "Sent a test message to Ada (chat 42).\n");
  ASSERT_EQ(telegram_.requests("sendMessage").size(), 2u);
  EXPECT_EQ(telegram_.requests("sendMessage")[1].body["chat_id"], 42);

  telegram_.reply("sendMessage", R"({"ok":false,"description":"Forbidden: bot was blocked by the user"})", 403);
  r = run({"phone", "test"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "corvane phone: Telegram said: Forbidden: bot was blocked by the user\n");

  r = run({"phone", "unlink"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "Unlinked: questions no longer go to the phone.\n");
  EXPECT_EQ(PhoneLink::load(linkFile()), std::nullopt);
  r = run({"phone", "status", "--json"});
  EXPECT_EQ(r.out, "{\"linked\":false}\n");
  r = run({"phone", "status"});
  EXPECT_EQ(r.out, "Not linked. Link a phone with `corvane phone link`.\n");
  r = run({"phone", "test"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "corvane phone: no phone is linked; link one with `corvane phone link`\n");
  r = run({"phone", "unlink"});
  EXPECT_EQ(r.out, "No phone was linked.\n");
}

TEST_F(PhoneCommand, LinkThatRunsOutOfTimeStoresNothing) {
  // The token comes from standard input when it is no terminal.
  const ProcessResult r = run({"phone", "link", "--timeout", "1"}, kToken + "\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out.substr(0, 5), "Send ");
  EXPECT_NE(r.out.find("(waiting up to 1 second)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "corvane phone: no pairing message arrived within 1 second; nothing was stored\n");
  EXPECT_EQ(PhoneLink::load(linkFile()), std::nullopt);
  ASSERT_FALSE(telegram_.requests("getMe").empty());
  EXPECT_EQ(telegram_.requests("getMe")[0].token, kToken);
  EXPECT_FALSE(telegram_.requests("getUpdates").empty());  // it did wait for the message
}

TEST_F(PhoneCommand, LinkReportsBadTokensAndTelegramsRefusals) {
  std::ofstream(dir_ / "bad") << "12345:short\n";
  ProcessResult r = run({"phone", "link", "--token-file", dir_ / "bad"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "corvane phone: That doesn't look like a bot token. It looks like 123456789:ABC\u2026\n");
  EXPECT_TRUE(telegram_.requests().empty());

  r = run({"phone", "link", "--token-file", dir_ / "missing"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "corvane phone: cannot read " + (dir_ / "missing") + ": No such file or directory\n");

  struct Case {
    std::string body;
    std::string err;
  } cases[] = {
      {R"({"ok":false,"error_code":401,"description":"Unauthorized"})", "corvane phone: Telegram said: Unauthorized\n"},
      {"<html>bad gateway</html>", "corvane phone: Telegram sent an answer Corvane couldn't read.\n"},
      {R"({"ok":false,"description":"Not Found: bot)" + kToken + R"("})",
       "corvane phone: Telegram said: Not Found: bot\u2022\u2022\u2022\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    telegram_.reply("getMe", c.body, 401);
    r = run({"phone", "link", "--token-file", dir_ / "token"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(PhoneLink::load(linkFile()), std::nullopt);
}

TEST_F(PhoneCommand, ApiOptionWinsOverTheEnvironment) {
  PhoneLink{kToken, "corvane_bot", 42, std::nullopt}.save(linkFile());
  ProcessOptions options;
  options.executable = cliPath();
  options.arguments = {"phone", "test", "--telegram-api", telegram_.base()};
  options.environment = environment();
  (*options.environment)["CORVANE_TELEGRAM_API"] = "http://127.0.0.1:1";
  const std::optional<ProcessResult> r = runProcess(options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitStatus, 0) << r->err;
  EXPECT_EQ(r->out, "Sent a test message to chat 42.\n");
  EXPECT_EQ(telegram_.requests("sendMessage").size(), 1u);
}

}  // namespace
}  // namespace corvane::e2e
