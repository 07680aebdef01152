#include "corvane/install/statusline_installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvane/testing/files.hpp"
#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using test::readText;
using test::writeText;

struct Fixture {
  test::TempDir home;
  std::string settings = home / ".claude/settings.json";
  std::string support = home / "support/Corvane";
  StatuslineInstaller installer{"/opt/x'y/corvane-hook", settings, support};
};

TEST(StatuslineInstaller, InstallsOverNoStatusLineAndRemovesItAgain) {
  Fixture f;
  writeText(f.settings, "{\n  \"model\": \"opus\"\n}\n");
  EXPECT_FALSE(f.installer.isInstalled());
  f.installer.install();
  EXPECT_EQ(readText(f.settings),
            "{\n  \"model\": \"opus\",\n  \"statusLine\": {\n"
            "    \"command\": \"'/opt/x'\\\\''y/corvane-hook' claude statusline\",\n"
            "    \"padding\": 0,\n    \"type\": \"command\"\n  }\n}\n");
  EXPECT_EQ(readText(f.installer.originalURL()), "{\n  \"version\": 1,\n  \"statusLine\": null\n}");
  EXPECT_EQ(StatuslineInstaller::savedOriginalCommand(f.support), std::nullopt);
  EXPECT_TRUE(f.installer.isInstalled());

  f.installer.uninstall();
  EXPECT_EQ(readText(f.settings), "{\n  \"model\": \"opus\"\n}\n");
  EXPECT_FALSE(fs::exists(f.installer.originalURL()));
}

TEST(StatuslineInstaller, KeepsTheUsersStatusLineAndPutsItBack) {
  Fixture f;
  const std::string user =
      "{\n    \"statusLine\": {\n        \"type\": \"command\",\n        \"command\": \"~/bin/line.sh\",\n"
      "        \"padding\": 2.0\n    }\n}";
  writeText(f.settings, user);
  f.installer.install();
  EXPECT_EQ(readText(f.settings),
            "{\n    \"statusLine\": {\n        \"type\": \"command\",\n"
            "        \"command\": \"'/opt/x'\\\\''y/corvane-hook' claude statusline\",\n"
            "        \"padding\": 2.0\n    }\n}");
  EXPECT_EQ(StatuslineInstaller::savedOriginalCommand(f.support), "~/bin/line.sh");

  // A second install finds Corvane's own line and saves nothing over the user's.
  f.installer.install();
  EXPECT_EQ(StatuslineInstaller::savedOriginalCommand(f.support), "~/bin/line.sh");

  f.installer.uninstall();
  EXPECT_EQ(readText(f.settings), user);
  EXPECT_FALSE(fs::exists(f.installer.originalURL()));
}

TEST(StatuslineInstaller, UninstallLeavesSomeoneElsesStatusLineAlone) {
  Fixture f;
  const std::string other = "{\"statusLine\": {\"type\": \"command\", \"command\": \"/opt/corvane-hook claude\"}}";
  writeText(f.settings, other);
  StatuslineOriginal::save(f.support, LosslessJSON::Value("kept"));
  EXPECT_FALSE(f.installer.isInstalled());
  f.installer.uninstall();
  EXPECT_EQ(readText(f.settings), other);
  EXPECT_TRUE(fs::exists(f.installer.originalURL()));

  // Missing settings: nothing is created, the saved file stays.
  fs::remove(f.settings);
  f.installer.uninstall();
  EXPECT_FALSE(fs::exists(f.settings));
  EXPECT_TRUE(fs::exists(f.installer.originalURL()));
}

TEST(StatuslineInstaller, AStringStatusLineIsSavedAsItWasAndReplacedByAnObject) {
  Fixture f;
  writeText(f.settings, "{\"statusLine\": \"echo hi\"}");
  f.installer.install();
  EXPECT_EQ(f.installer.loadOriginal().value, LosslessJSON::Value("echo hi"));
  EXPECT_EQ(StatuslineInstaller::savedOriginalCommand(f.support), std::nullopt);
  f.installer.uninstall();
  EXPECT_EQ(readText(f.settings), "{\n  \"statusLine\": \"echo hi\"\n}");
}

TEST(StatuslineInstaller, FailsWithoutTouchingSettingsWhenTheSavedFileCannotBeWritten) {
  Fixture f;
  writeText(f.settings, "{}");
  writeText(f.home / "support", "not a directory");
  EXPECT_THROW(f.installer.install(), std::system_error);
  EXPECT_EQ(readText(f.settings), "{}");
}

}  // namespace
}  // namespace corvane
