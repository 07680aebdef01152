#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "corvane/protocol/corvane_paths.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class CorvanePathsTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("CORVANE_SOCKET");
  }
  void TearDown() override {
    ::setenv("HOME", savedHome_.c_str(), 1);
    ::unsetenv("CORVANE_SOCKET");
    fs::remove_all(root_);
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
  std::string savedHome_;
};

TEST_F(CorvanePathsTest, LocationsFollowHomeAndTheSocketOverride) {
  const std::string support = root_ + "/Library/Application Support/Corvane";
  EXPECT_EQ(CorvanePaths::supportDirectory(), support);
  EXPECT_EQ(CorvanePaths::legacySupportDirectory(), root_ + "/Library/Application Support/Pelto");
  EXPECT_EQ(CorvanePaths::rulesFile(), support + "/rules.json");
  EXPECT_EQ(CorvanePaths::decisionLog(), support + "/decisions.jsonl");
  EXPECT_EQ(CorvanePaths::socketPath(), support + "/corvane.sock");
  ::setenv("CORVANE_SOCKET", "", 1);
  EXPECT_EQ(CorvanePaths::socketPath(), support + "/corvane.sock");
  ::setenv("CORVANE_SOCKET", "/tmp/x.sock", 1);
  EXPECT_EQ(CorvanePaths::socketPath(), "/tmp/x.sock");
  EXPECT_EQ(CorvanePaths::rulesFile(), support + "/rules.json");
}

TEST_F(CorvanePathsTest, EnsureSupportDirectoryIsPrivateAndLeavesExistingAlone) {
  CorvanePaths::ensureSupportDirectory();
  struct stat st {};
  ASSERT_EQ(::stat(CorvanePaths::supportDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ::chmod(CorvanePaths::supportDirectory().c_str(), 0750);
  CorvanePaths::ensureSupportDirectory();
  ASSERT_EQ(::stat(CorvanePaths::supportDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750U);
}

TEST_F(CorvanePathsTest, MigrationCopiesOnceAndNewFilesWin) {
  const fs::path from = CorvanePaths::legacySupportDirectory();
  const fs::path to = CorvanePaths::supportDirectory();
  EXPECT_FALSE(CorvanePaths::migrateLegacySupportDirectory(from, to));  // nothing to migrate
  EXPECT_FALSE(fs::exists(to / ".migrated-from-pelto"));

  write(from / "rules.json", "old rules");
  write(from / "decisions.jsonl", "old log");
  write(from / ".hidden", "h");
  write(from / "nested/phone.json", "p");
  write(from / "pelto.sock", "stale");
  write(to / "rules.json", "new rules");

  EXPECT_TRUE(CorvanePaths::migrateLegacySupportDirectory(from, to));
  EXPECT_EQ(read(to / "rules.json"), "new rules");
  EXPECT_EQ(read(to / "decisions.jsonl"), "old log");
  EXPECT_EQ(read(to / ".hidden"), "h");
  EXPECT_EQ(read(to / "nested/phone.json"), "p");
  EXPECT_FALSE(fs::exists(to / "pelto.sock"));
  EXPECT_TRUE(fs::exists(to / ".migrated-from-pelto"));
  EXPECT_EQ(read(from / "rules.json"), "old rules");  // the old directory is left as it was

  write(from / "later.json", "x");
  EXPECT_FALSE(CorvanePaths::migrateLegacySupportDirectory(from, to));
  EXPECT_FALSE(fs::exists(to / "later.json"));
}

}  // namespace
}  // namespace corvane
