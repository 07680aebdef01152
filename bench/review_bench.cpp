// Review benchmark: ReviewBuilder::build on a generated repository (5,000 tracked files, 200 of
// them modified, 200 untracked files), the share of that time spent waiting for git, and
// ReviewBuilder::assess on 10,000 paths. Prints medians; run it from the release build.
//
//   build/release/bench/review_bench [iterations]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/subprocess.hpp"
#include "corvane/review/review_builder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using corvane::FileChange;
using corvane::Git;
using corvane::ReviewBuilder;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void git(const std::string& root, const std::vector<std::string>& args) {
  corvane::ProcessOptions options;
  options.executable = "/usr/bin/git";
  options.arguments = {"-C", root, "-c", "user.name=Bench", "-c", "user.email=bench@example.com"};
  options.arguments.insert(options.arguments.end(), args.begin(), args.end());
  std::optional<corvane::ProcessResult> r = corvane::runProcess(options);
  if (!r || r->exitStatus != 0) throw std::runtime_error("git failed: " + (r ? r->err : std::string()));
}

std::string fileBody(int n, int lines) {
  std::string body;
  for (int i = 0; i < lines; ++i) body += "line " + std::to_string(i) + " of file " + std::to_string(n) + "\n";
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char pattern[] = "/tmp/corvane-review-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;

  // 5,000 tracked files in 50 directories, committed; then 200 modified and 200 untracked.
  for (int d = 0; d < 50; ++d) ::mkdir((root + "/dir" + std::to_string(d)).c_str(), 0700);
  const auto path = [&](int n) {
    return root + "/dir" + std::to_string(n % 50) + "/file" + std::to_string(n) + ".txt";
  };
  for (int n = 0; n < 5000; ++n) std::ofstream(path(n)) << fileBody(n, 40);
  git(root, {"init", "-q", "-b", "main"});
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "generated"});
  // Files written in the same second as the index stay "racily clean" and git re-reads them on
  // every run; a repository in use has an index refreshed since, so give this one the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  git(root, {"update-index", "-q", "--really-refresh"});
  for (int n = 0; n < 5000; n += 25) std::ofstream(path(n), std::ios::app) << "changed\nagain\n";
  for (int n = 0; n < 200; ++n)
    std::ofstream(root + "/dir" + std::to_string(n % 50) + "/new" + std::to_string(n) + ".txt") << fileBody(n, 10);

  const std::optional<ReviewBuilder::Baseline> start = ReviewBuilder::baseline(root);
  if (!start) return 1;
  ReviewBuilder::Session session;
  session.sessionKey = "claude:bench";
  session.agent = corvane::AgentKind::claude;
  session.sessionId = "bench";
  session.cwd = root;
  session.root = start->root;
  session.base = start->base;
  session.finishedAt = std::chrono::system_clock::now();

  // The build, and side by side the same three git runs alone.
  std::vector<double> builds, gitRuns;
  size_t files = 0;
  for (int i = 0; i < iterations; ++i) {
    Clock::time_point t = Clock::now();
    std::optional<corvane::ReviewItem> item = ReviewBuilder::build(session);
    builds.push_back(millisecondsSince(t));
    files = item ? item->files.size() : 0;
    t = Clock::now();
    Git::run({"diff", "--no-ext-diff", "--no-textconv", "--numstat", "-z", "--no-renames", session.base}, root);
    Git::run({"diff", "--no-ext-diff", "--no-textconv", "--name-status", "-z", "--no-renames", session.base}, root);
    Git::run({"ls-files", "-z", "--others", "--exclude-standard"}, root);
    gitRuns.push_back(millisecondsSince(t));
  }

  // assess on 10,000 paths of varied shapes, a few of them sensitive.
  std::vector<FileChange> changes;
  const std::pair<const char*, const char*> shapes[] = {{"src/components/button", ".tsx"},
                                                        {"lib/util/strings", ".cpp"},
                                                        {"docs/guide/page", ".md"},
                                                        {"test/fixtures/case", ".json"},
                                                        {"services/api/handlers/orders", ".go"}};
  for (int n = 0; n < 10000; ++n) {
    const auto& [stem, suffix] = shapes[n % 5];
    changes.push_back(FileChange{stem + std::to_string(n) + suffix, n % 7, n % 3, "M"});
  }
  changes[9000].path = "web/package.json";
  std::vector<double> assessments;
  for (int i = 0; i < iterations; ++i) {
    const Clock::time_point t = Clock::now();
    const auto result = ReviewBuilder::assess(changes);
    assessments.push_back(millisecondsSince(t));
    if (result.second.empty()) return 1;
  }

  const double build = median(builds), gitOnly = median(gitRuns);
  std::printf("review of 5000 tracked files (200 modified) and 200 untracked: %zu files in the review\n", files);
  std::printf("  build    median %.1f ms over %d runs\n", build, iterations);
  std::printf("  git runs median %.1f ms (the same three runs alone): %.0f%% of the build\n", gitOnly,
              100.0 * gitOnly / build);
  std::printf("assess on 10000 paths: median %.2f ms over %d runs\n", median(assessments), iterations);

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
