#include "corvane/decisions/suggestion_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

HookEvent approved(const std::string& command) {
  HookEvent e;
  e.id = Uuid::random();
  e.agent = AgentKind::claude;
  e.kind = EventKind::postTool;
  e.sessionId = "s";
  e.cwd = "/w";
  e.toolName = "Bash";
  e.command = command;
  return e;
}

TEST(SuggestionStore, CountsSurviveAcrossStoresAndTheThresholdSuggestsOnce) {
  test::TempDir dir;
  const std::string path = dir / "suggestions.json";
  EXPECT_FALSE(SuggestionStore(path, 2).recordApproval(approved("npm run build")).has_value());
  const std::optional<Rule> rule = SuggestionStore(path, 2).recordApproval(approved("npm run build --watch"));
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->id, "user.npm-run-build");
  const SuggestionStore::State state = SuggestionStore(path, 2).load();
  EXPECT_EQ(state.counts.at("npm run build"), 2);
  ASSERT_EQ(state.suggestions.size(), 1U);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  SuggestionStore store(path, 2);
  EXPECT_TRUE(store.dismiss("npm run build"));
  EXPECT_TRUE(store.load().suggestions.empty());
  EXPECT_FALSE(store.take("user.npm-run-build").has_value());
}

TEST(SuggestionStore, NothingIsReadOrWrittenWithoutTheLock) {
  test::TempDir dir;
  const std::string path = dir / "suggestions.json";
  std::filesystem::create_directory(path + ".lock");  // the lock file cannot be opened
  SuggestionStore store(path, 1);
  EXPECT_FALSE(store.recordApproval(approved("npm run build")).has_value());
  EXPECT_FALSE(store.dismiss("git status"));
  EXPECT_FALSE(store.take("user.npm-run-build").has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace corvane
