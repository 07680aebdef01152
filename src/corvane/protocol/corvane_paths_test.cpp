#include "corvane/protocol/corvane_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

class CorvanePathsTest : public testing::Test {
 protected:
  static void write(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  TempDir root_;
  ScopedEnv home_{"HOME", root_.path()};
  ScopedEnv supportDir_{"CORVANE_SUPPORT_DIR", std::nullopt};
  ScopedEnv socket_{"CORVANE_SOCKET", std::nullopt};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(CorvanePathsTest, SupportDirectoryFollowsThePlatformAndTheOverride) {
#if defined(__APPLE__)
  const std::string platformDefault = root_ / "Library/Application Support/Corvane";
  const std::string withXdg = platformDefault;
#else
  const std::string platformDefault = root_ / ".config/corvane";
  const std::string withXdg = "/xdg/config/corvane";
#endif
  struct Case {
    const char* name;
    std::optional<std::string> supportDir, xdgConfigHome;
    std::string expected;
  } cases[] = {
      {"default", {}, {}, platformDefault},
      {"xdg", {}, "/xdg/config", withXdg},
      {"xdg with a slash", {}, "/xdg/config/", withXdg},
      {"relative xdg is ignored", {}, "relative/config", platformDefault},
      {"empty xdg", {}, "", platformDefault},
      {"override", "/srv/gate", "/xdg/config", "/srv/gate"},
      {"empty override", "", {}, platformDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv dir("CORVANE_SUPPORT_DIR", c.supportDir);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
    EXPECT_EQ(CorvanePaths::supportDirectory(), c.expected);
    EXPECT_EQ(CorvanePaths::rulesFile(), c.expected + "/rules.json");
    EXPECT_EQ(CorvanePaths::decisionLog(), c.expected + "/decisions.jsonl");
    EXPECT_EQ(CorvanePaths::socketPath(), c.expected + "/corvane.sock");
  }
  EXPECT_EQ(CorvanePaths::legacySupportDirectory(), root_ / "Library/Application Support/Pelto");
}

TEST_F(CorvanePathsTest, TheSocketOverrideMovesOnlyTheSocket) {
  ScopedEnv dir("CORVANE_SUPPORT_DIR", "/srv/gate");
  ScopedEnv empty("CORVANE_SOCKET", "");
  EXPECT_EQ(CorvanePaths::socketPath(), "/srv/gate/corvane.sock");
  ScopedEnv set("CORVANE_SOCKET", "/tmp/x.sock");
  EXPECT_EQ(CorvanePaths::socketPath(), "/tmp/x.sock");
  EXPECT_EQ(CorvanePaths::rulesFile(), "/srv/gate/rules.json");
}

TEST_F(CorvanePathsTest, FormerDirectoryIsOnlyLookedForWithoutAnOverride) {
#if defined(__APPLE__)
  EXPECT_EQ(CorvanePaths::formerSupportDirectory(), std::nullopt);
#else
  EXPECT_EQ(CorvanePaths::formerSupportDirectory(), root_ / "Library/Application Support/Corvane");
#endif
  ScopedEnv dir("CORVANE_SUPPORT_DIR", root_ / "elsewhere");
  EXPECT_EQ(CorvanePaths::formerSupportDirectory(), std::nullopt);
}

TEST_F(CorvanePathsTest, EnsureSupportDirectoryIsPrivateAndLeavesExistingAlone) {
  CorvanePaths::ensureSupportDirectory();
  EXPECT_EQ(mode(CorvanePaths::supportDirectory()), 0700U);
  ::chmod(CorvanePaths::supportDirectory().c_str(), 0750);
  CorvanePaths::ensureSupportDirectory();
  EXPECT_EQ(mode(CorvanePaths::supportDirectory()), 0750U);
}

TEST_F(CorvanePathsTest, MigrationCopiesOncePrivatelyAndNewFilesWin) {
  const fs::path from = CorvanePaths::legacySupportDirectory();
  const fs::path to = CorvanePaths::supportDirectory();
  EXPECT_FALSE(CorvanePaths::migrateLegacySupportDirectory(from, to));  // nothing to migrate
  EXPECT_FALSE(fs::exists(to / ".migrated-from-pelto"));

  write(from / "rules.json", "old rules");
  write(from / "decisions.jsonl", "old log", 0666);
  write(from / ".hidden", "h");
  write(from / "nested/phone.json", "p");
  ::chmod((from / "nested").c_str(), 0755);
  write(from / "pelto.sock", "stale");
  write(to / "rules.json", "new rules");

  std::vector<std::string> copied;
  EXPECT_TRUE(CorvanePaths::migrateLegacySupportDirectory(from, to, &copied));
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{".hidden", "decisions.jsonl", "nested"}));
  EXPECT_EQ(read(to / "rules.json"), "new rules");
  EXPECT_EQ(read(to / "decisions.jsonl"), "old log");
  EXPECT_EQ(read(to / ".hidden"), "h");
  EXPECT_EQ(read(to / "nested/phone.json"), "p");
  EXPECT_EQ(mode(to / "decisions.jsonl"), 0600U);
  EXPECT_EQ(mode(to / ".hidden"), 0600U);
  EXPECT_EQ(mode(to / "nested"), 0700U);
  EXPECT_EQ(mode(to / "nested/phone.json"), 0600U);
  EXPECT_FALSE(fs::exists(to / "pelto.sock"));
  EXPECT_TRUE(fs::exists(to / ".migrated-from-pelto"));
  EXPECT_EQ(read(from / "rules.json"), "old rules");  // the old directory is left as it was
  EXPECT_EQ(mode(from / "decisions.jsonl"), 0666U);

  write(from / "later.json", "x");
  EXPECT_FALSE(CorvanePaths::migrateLegacySupportDirectory(from, to));
  EXPECT_FALSE(fs::exists(to / "later.json"));
}

TEST_F(CorvanePathsTest, MoveCarriesEverythingOverPrivatelyOnce) {
  const fs::path from = root_ / "Library/Application Support/Corvane";
  const fs::path to = root_ / ".config/corvane";
  EXPECT_TRUE(CorvanePaths::moveSupportDirectory(from, to).empty());
  EXPECT_FALSE(fs::exists(to));

  write(from / "rules.json", "rules");
  write(from / "phone/phone.json", "p", 0664);
  fs::create_symlink("rules.json", from / "link.json");
  write(from / "corvane.sock", "stale");
  write(from / "corvane.sock.lock", "1234");
  write(from / "decisions.jsonl", "old log");
  write(to / "decisions.jsonl", "new log");

  std::vector<std::string> moved = CorvanePaths::moveSupportDirectory(from, to);
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{"link.json", "phone", "rules.json"}));
  EXPECT_EQ(read(to / "rules.json"), "rules");
  EXPECT_EQ(mode(to / "rules.json"), 0600U);
  EXPECT_EQ(mode(to / "phone"), 0700U);
  EXPECT_EQ(mode(to / "phone/phone.json"), 0600U);
  EXPECT_EQ(fs::read_symlink(to / "link.json"), "rules.json");
  EXPECT_EQ(read(to / "decisions.jsonl"), "new log");
  // What stayed behind is exactly what was not moved; a second run finds nothing to move.
  EXPECT_FALSE(fs::exists(from / "rules.json"));
  EXPECT_EQ(read(from / "decisions.jsonl"), "old log");
  EXPECT_TRUE(fs::exists(from / "corvane.sock"));
  EXPECT_TRUE(CorvanePaths::moveSupportDirectory(from, to).empty());

  // A directory emptied by the move is removed.
  fs::remove(from / "decisions.jsonl");
  fs::remove(from / "corvane.sock");
  fs::remove(from / "corvane.sock.lock");
  write(from / "later.json", "x");
  EXPECT_EQ(CorvanePaths::moveSupportDirectory(from, to), (std::vector<std::string>{"later.json"}));
  EXPECT_FALSE(fs::exists(from));
}

}  // namespace
}  // namespace corvane
