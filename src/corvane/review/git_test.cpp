#include "corvane/review/git.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "corvane/review/test_repo.hpp"

namespace corvane {
namespace {

using corvane::test::ScopedEnv;
using corvane::test::ScopedHome;
using corvane::test::TempDir;
using corvane::test::TestRepo;

class GitTest : public testing::Test {
 protected:
  TempDir home_;
  ScopedHome scopedHome_{home_.path()};
};

TEST_F(GitTest, RootAndHeadOfRepositoriesAndOtherDirectories) {
  TempDir outside;
  EXPECT_FALSE(Git::root(outside.path()).has_value());
  EXPECT_FALSE(Git::head(outside.path()).has_value());

  TestRepo repo;
  repo.write("sub/a.txt", "a\n");
  EXPECT_EQ(Git::root(repo / "sub"), repo.root());
  EXPECT_FALSE(Git::head(repo.root()).has_value());  // no commit yet

  repo.commitAll();
  const std::optional<std::string> head = Git::head(repo / "sub");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head + "\n", repo.git({"rev-parse", "HEAD"}));

  std::optional<Git::Result> failed = Git::run({"rev-parse", "no-such-ref"}, repo.root());
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->status, 0);
  EXPECT_FALSE(Git::run({"status"}, repo.root(), GitSetup{"/nonexistent/git", std::chrono::seconds(5)}));
}

// A git that never finishes is ended at the limit, with the helper it started, and the run counts
// as failed.
TEST_F(GitTest, HangingGitIsEndedAtTheLimitAndAnswersNothing) {
  TempDir dir;
  const std::string fake = dir / "git";
  const std::string pidFile = dir / "helper.pid";
  std::ofstream(fake) << "#!/bin/sh\nsleep 30 &\necho $! > '" << pidFile << "'\necho partial\nwait\n";
  ::chmod(fake.c_str(), 0755);
  const GitSetup hanging{fake, std::chrono::milliseconds(300)};

  EXPECT_FALSE(Git::run({"status"}, dir.path(), hanging).has_value());
  EXPECT_FALSE(Git::root(dir.path(), hanging).has_value());

  std::ifstream in(pidFile);
  pid_t helper = 0;
  ASSERT_TRUE(in >> helper);
  // Once ended, the orphaned helper is reaped by init; until then kill() still finds it.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(helper, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!gone) ::kill(helper, SIGKILL);
  EXPECT_TRUE(gone);
}

TEST_F(GitTest, ExecutableComesFromCorvaneGitThenTheUsualPlace) {
  {
    ScopedEnv env("CORVANE_GIT", std::string("/opt/fake/git"));
    EXPECT_EQ(Git::locate(), "/opt/fake/git");
  }
  ScopedEnv unset("CORVANE_GIT", std::nullopt);
  EXPECT_EQ(Git::locate(), "/usr/bin/git");  // present on the machines this builds on
  ScopedEnv empty("CORVANE_GIT", std::string());
  EXPECT_EQ(Git::locate(), "/usr/bin/git");
}

TEST(ValidUtf8, ReplacesEachIllFormedSequence) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},  // cut short at the end
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},                                                     // cut short in the middle
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // over-long
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(validUtf8(c.in), c.out);
  }
}

}  // namespace
}  // namespace corvane
