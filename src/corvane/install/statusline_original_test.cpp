#include "corvane/install/statusline_original.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "corvane/testing/files.hpp"
#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

using Value = LosslessJSON::Value;
using Object = LosslessJSON::Object;

using test::readText;
using test::writeText;

TEST(StatuslineOriginal, SavesAbsentAsNullAndReadsItBackAsAbsent) {
  test::TempDir dir;
  const std::string support = dir / "a/b/Corvane";
  StatuslineOriginal::save(support, std::nullopt);

  EXPECT_EQ(readText(support + "/statusline-original.json"), "{\n  \"version\": 1,\n  \"statusLine\": null\n}");
  struct stat info {};
  ASSERT_EQ(::stat(support.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(StatuslineOriginal::load(support).kind, StatuslineOriginal::Saved::Kind::absent);
  EXPECT_EQ(StatuslineOriginal::savedCommand(support), std::nullopt);
}

TEST(StatuslineOriginal, SavesAUserObjectWithItsNumbersAndNestedMembersAscending) {
  test::TempDir dir;
  const Value line(Object{{"type", "command"}, {"command", "~/bin/line.sh"}, {"padding", JSONNumber{"2.0"}}});
  StatuslineOriginal::save(dir.path(), line);

  EXPECT_EQ(readText(dir / "statusline-original.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"statusLine\": {\n"
            "    \"command\": \"~/bin/line.sh\",\n"
            "    \"padding\": 2.0,\n"
            "    \"type\": \"command\"\n"
            "  }\n"
            "}");
  const StatuslineOriginal::Saved saved = StatuslineOriginal::load(dir.path());
  EXPECT_EQ(saved.kind, StatuslineOriginal::Saved::Kind::value);
  EXPECT_EQ(saved.value, line);
  EXPECT_EQ(StatuslineOriginal::savedCommand(dir.path()), "~/bin/line.sh");

  // A later save overwrites.
  StatuslineOriginal::save(dir.path(), Value("plain text"));
  EXPECT_EQ(StatuslineOriginal::load(dir.path()).value, Value("plain text"));
}

TEST(StatuslineOriginal, SaveFailsWhenTheDirectoryCannotBeMade) {
  test::TempDir dir;
  writeText(dir / "file", "x");
  try {
    StatuslineOriginal::save(dir / "file/Corvane", std::nullopt);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()), dir / "file/Corvane" + ": Not a directory");
  }
}

TEST(StatuslineOriginal, LoadTellsNothingSavedFromSavedAsAbsent) {
  static const struct {
    const char* file;  // nullptr: no file
    StatuslineOriginal::Saved::Kind kind;
  } cases[] = {
      {nullptr, StatuslineOriginal::Saved::Kind::nothing},
      {"{\"version\": 1,", StatuslineOriginal::Saved::Kind::nothing},
      {"[1]", StatuslineOriginal::Saved::Kind::nothing},
      {"{}", StatuslineOriginal::Saved::Kind::absent},
      {"{\"statusLine\": null}", StatuslineOriginal::Saved::Kind::absent},
      {"{\"statusLine\": 1.50}", StatuslineOriginal::Saved::Kind::value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    test::TempDir dir;
    if (c.file) writeText(dir / "statusline-original.json", c.file);
    const StatuslineOriginal::Saved saved = StatuslineOriginal::load(dir.path());
    EXPECT_EQ(saved.kind, c.kind);
    if (c.kind == StatuslineOriginal::Saved::Kind::value) {
      EXPECT_EQ(saved.value, Value(JSONNumber{"1.50"}));
    }
  }
}

TEST(StatuslineOriginal, SavedCommandOnlyForAUsersCommandObject) {
  static const struct {
    const char* file;
    std::optional<std::string> command;
  } cases[] = {
      {R"({"statusLine": {"type": "command", "command": "~/bin/line.sh"}})", "~/bin/line.sh"},
      {R"({"statusLine": {"command": "  line.sh  "}})", "  line.sh  "},
      {R"({"statusLine": {"type": 7, "command": "line.sh"}})", "line.sh"},
      {R"({"statusLine": {"type": "static", "command": "line.sh"}})", std::nullopt},
      {R"({"statusLine": {"type": "command", "command": " \t\n "}})", std::nullopt},
      {R"({"statusLine": {"type": "command", "command": "\u00a0\u3000"}})", std::nullopt},
      {R"({"statusLine": {"type": "command", "command": ""}})", std::nullopt},
      {R"({"statusLine": {"type": "command", "command": 5}})", std::nullopt},
      {R"({"statusLine": {"type": "command"}})", std::nullopt},
      {R"({"statusLine": {"command": "'/opt/x/corvane-hook' claude statusline"}})", std::nullopt},
      {R"({"statusLine": {"command": "/opt/pelto-hook claude statusline"}})", std::nullopt},
      {R"({"statusLine": {"command": "/opt/corvane-hook claude"}})", "/opt/corvane-hook claude"},
      {R"({"statusLine": "line.sh"})", std::nullopt},
      {R"({"statusLine": null})", std::nullopt},
      {R"({"version": 1})", std::nullopt},
      {R"(["line.sh"])", std::nullopt},
      {R"({"statusLine": {"command": "line.sh"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempDir dir;
    writeText(dir / "statusline-original.json", c.file);
    EXPECT_EQ(StatuslineOriginal::savedCommand(dir.path()), c.command);
  }
  test::TempDir empty;
  EXPECT_EQ(StatuslineOriginal::savedCommand(empty.path()), std::nullopt);
}

TEST(StatuslineOriginal, RecognisesCorvaneCommands) {
  static const struct {
    const char* text;
    bool corvane;
  } cases[] = {
      {"'/Applications/X/corvane-hook' claude statusline", true},
      {"/opt/pelto-hook claude statusline", true},
      {"corvane-hook claude statusline", true},
      {"'/Applications/X/corvane-hook' claude PreToolUse", false},
      {"~/bin/line.sh claude statusline", false},
      {"'/Applications/X/corvane-hook' claude statusline ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StatuslineOriginal::isCorvaneCommand(c.text), c.corvane);
  }
}

}  // namespace
}  // namespace corvane
