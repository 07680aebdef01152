// `corvane review` as a person runs it: stored reviews listed, shown and diffed; the work tree
// reviewed now.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "corvane/protocol/corvane_paths.hpp"
#include "corvane/review/review_builder.hpp"
#include "corvane/review/review_store.hpp"
#include "corvane/review/test_repo.hpp"
#include "e2e_support.hpp"

namespace corvane::e2e {
namespace {

using corvane::test::ScopedEnv;
using corvane::test::ScopedHome;
using corvane::test::TestRepo;
using nlohmann::json;
using testing::HasSubstr;

class ReviewCommandTest : public testing::Test {
 protected:
  ProcessResult corvane(const std::vector<std::string>& args, const std::string& cwd = "/") {
    ProcessOptions options;
    options.executable = cliPath();
    options.arguments = args;
    options.environment = std::map<std::string, std::string>{
        {"HOME", home_.path()}, {"PATH", "/usr/bin:/bin"}, {"CORVANE_SUPPORT_DIR", support_}};
    options.workingDirectory = cwd;
    options.timeLimit = std::chrono::seconds(30);
    return runProcess(options).value_or(ProcessResult{});
  }

  TempDir home_;
  std::string support_ = home_.path() + "/support";
  ScopedHome scopedHome_{home_.path()};
  ScopedEnv scopedSupport_{"CORVANE_SUPPORT_DIR", support_};
};

TEST_F(ReviewCommandTest, NowReviewsTheWorkTreeAgainstHeadOrTheEmptyTree) {
  TestRepo repo;
  repo.write("src/login.ts", "a\n");
  ProcessResult fresh = corvane({"review", "now", "--json"}, repo / "src");
  ASSERT_EQ(fresh.exitStatus, 0) << fresh.err;
  const json first = json::parse(fresh.out);
  EXPECT_EQ(first["base"], "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  EXPECT_EQ(first["agent"], "unknown");
  EXPECT_EQ(first["sessionId"], "now");
  EXPECT_EQ(first["cwd"], repo / "src");
  EXPECT_EQ(first["files"], json::parse(R"([{"path":"src/login.ts","added":1,"removed":0,"status":"A"}])"));
  EXPECT_EQ(first["risk"], 1);

  repo.commitAll();
  ProcessResult clean = corvane({"review", "now", "--cwd", repo.root()});
  EXPECT_EQ(clean.exitStatus, 1);
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(clean.err, "corvane review: no changes\n");

  const std::string firstCommit = repo.git({"rev-parse", "HEAD"});
  repo.write("src/login.ts", "a\nb\n");
  repo.commitAll();
  ProcessResult sinceFirst = corvane({"review", "now", "--cwd", repo.root(), "--base", "HEAD~1", "--json"});
  ASSERT_EQ(sinceFirst.exitStatus, 0) << sinceFirst.err;
  EXPECT_EQ(json::parse(sinceFirst.out)["base"].get<std::string>() + "\n", firstCommit);

  ProcessResult text = corvane({"review", "now", "--base", "HEAD~1"}, repo.root());
  EXPECT_THAT(text.out, HasSubstr("Risk     Medium: Touches authentication or permissions\n"));
  EXPECT_THAT(text.out, HasSubstr("  M  +1 \u22120  src/login.ts\n"));

  ProcessResult badBase = corvane({"review", "now", "--cwd", repo.root(), "--base", "--output=/tmp/x"});
  EXPECT_EQ(badBase.exitStatus, 2);
  EXPECT_EQ(badBase.err, "corvane review: \"--output=/tmp/x\" names no commit in " + repo.root() + "\n");
  ProcessResult outside = corvane({"review", "now", "--cwd", home_.path()});
  EXPECT_EQ(outside.exitStatus, 2);
  EXPECT_EQ(outside.err, "corvane review: " + home_.path() + " is not inside a git work tree\n");
}

TEST_F(ReviewCommandTest, ListShowAndDiffStoredReviews) {
  TestRepo repo;
  repo.write("a.txt", "1\n");
  repo.commitAll();
  ReviewBuilder::Baseline start = *ReviewBuilder::baseline(repo.root());
  repo.write("a.txt", "1\n2\n");
  repo.write("notes.txt", std::string(300, 'n') + "\n");
  ReviewBuilder::Session session;
  session.sessionKey = "claude:s-9";
  session.agent = AgentKind::claude;
  session.sessionId = "s-9";
  session.cwd = repo.root();
  session.root = start.root;
  session.base = start.base;
  session.summary = "Added notes";
  session.commandsRun = {"make", "make test"};
  session.finishedAt = *parseIso8601("2025-03-02T10:00:00Z");
  ReviewItem newer = *ReviewBuilder::build(session);
  session.finishedAt = *parseIso8601("2025-03-01T10:00:00Z");
  ReviewItem older = *ReviewBuilder::build(session);
  newer.id = *Uuid::parse("AB000000-0000-4000-8000-000000000001");
  older.id = *Uuid::parse("AB100000-0000-4000-8000-000000000002");
  const ReviewStore store(ReviewStore::defaultDirectory());
  ASSERT_EQ(store.directory(), CorvanePaths::supportDirectory() + "/reviews");
  ASSERT_EQ(store.save(newer), 0);
  ASSERT_EQ(store.save(older), 0);

  ProcessResult list = corvane({"review", "list"});
  EXPECT_EQ(list.exitStatus, 0);
  const std::string project = newer.project();
  EXPECT_EQ(list.out, "AB000000  2025-03-02T10:00:00Z  claude  " + project + "  2 files  +2 \u22120  Low\n" +
                          "AB100000  2025-03-01T10:00:00Z  claude  " + project + "  2 files  +2 \u22120  Low\n");
  ProcessResult listJson = corvane({"review", "list", "--json", "-n", "1"});
  EXPECT_EQ(json::parse(listJson.out), json::array({json::parse(toJson(newer).dump())}));

  ProcessResult show = corvane({"review", "show", "ab0", "--json"});
  ASSERT_EQ(show.exitStatus, 0) << show.err;
  EXPECT_EQ(reviewItemFromJson(json::parse(show.out)), newer);
  ProcessResult showText = corvane({"review", "show", "AB1"});
  EXPECT_THAT(showText.out, HasSubstr("Summary\n  Added notes\nCommands run\n  make\n  make test\n"));
  ProcessResult ambiguous = corvane({"review", "show", "AB"});
  EXPECT_EQ(ambiguous.exitStatus, 1);
  EXPECT_EQ(ambiguous.err, "corvane review: \"AB\" matches 2 reviews; give more of the id\n");
  ProcessResult missing = corvane({"review", "show", "FF"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "corvane review: no review with id \"FF\" in " + store.directory() + "\n");

  ProcessResult diff = corvane({"review", "diff", "AB0", "a.txt"});
  EXPECT_EQ(diff.exitStatus, 0);
  EXPECT_THAT(diff.out, HasSubstr("\n+2\n"));
  ProcessResult newFile = corvane({"review", "diff", "AB0", "notes.txt", "--max-bytes", "40"});
  EXPECT_EQ(newFile.out, "+++ notes.txt (new file)\n+" + std::string(14, 'n') + "\n\u2026 (diff truncated)\n");
}

TEST_F(ReviewCommandTest, NoReviewsYet) {
  ProcessResult list = corvane({"review", "list", "--json"});
  EXPECT_EQ(list.exitStatus, 0);
  EXPECT_EQ(list.out, "[]\n");
  ProcessResult text = corvane({"review", "list"});
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "corvane review: no reviews yet in " + ReviewStore::defaultDirectory() + "\n");
}

}  // namespace
}  // namespace corvane::e2e
