#include <gtest/gtest.h>

#include "corvane/review/review_builder.hpp"
#include "corvane/text/regex.hpp"

namespace corvane {
namespace {

using Reasons = std::vector<std::string>;

TEST(Assess, SensitiveAreasDeletionsAndSize) {
  struct Case {
    const char* what;
    std::vector<FileChange> files;
    RiskLevel level;
    Reasons reasons;
  } cases[] = {
      {"plain file", {{"README.md", 10, 0, "M"}}, RiskLevel::low, {"No sensitive areas touched"}},
      {"two secrets files, one reason",
       {{".env.local", 1, 0, "A"}, {"config/secrets.yml", 1, 0, "M"}},
       RiskLevel::high,
       {"Touches secrets or credentials"}},
      {"schema then auth, in table order",
       {{"src/auth.ts", 1, 1, "M"}, {"db/migrations/001.sql", 5, 0, "A"}},
       RiskLevel::high,
       {"Changes the database schema", "Touches authentication or permissions"}},
      {"case ignored",
       {{"src/Auth/Login.tsx", 1, 0, "M"}},
       RiskLevel::medium,
       {"Touches authentication or permissions"}},
      {"payments", {{"app/Billing.rb", 1, 0, "M"}}, RiskLevel::medium, {"Touches payments or billing"}},
      {"ci", {{".github/workflows/ci.yml", 1, 0, "M"}}, RiskLevel::medium, {"Changes CI, deploy or infrastructure"}},
      {"dockerfile in a subdirectory",
       {{"svc/Dockerfile.dev", 1, 0, "M"}},
       RiskLevel::medium,
       {"Changes CI, deploy or infrastructure"}},
      {"dependencies in a subdirectory",
       {{"web/package.json", 1, 0, "M"}},
       RiskLevel::medium,
       {"Changes dependencies"}},
      {"a backup of package.json is not a dependency file",
       {{"package.json.bak", 1, 0, "M"}},
       RiskLevel::low,
       {"No sensitive areas touched"}},
      {"three deletions",
       {{"a.txt", 0, 10, "D"}, {"b.txt", 0, 10, "D"}, {"c.txt", 0, 10, "D"}},
       RiskLevel::medium,
       {"Deletes 3 files"}},
      {"two deletions", {{"a.txt", 0, 10, "D"}, {"b.txt", 0, 10, "D"}}, RiskLevel::low, {"No sensitive areas touched"}},
      {"exactly 1500 lines", {{"a.txt", 1000, 500, "M"}}, RiskLevel::low, {"No sensitive areas touched"}},
      {"1501 lines",
       {{"a.txt", 1000, 500, "M"}, {"b.txt", 1, 0, "A"}},
       RiskLevel::medium,
       {"Large change (1501 lines)"}},
      {"high stays high, reasons in order",
       {{"server.key", 900, 0, "D"}, {"b.txt", 0, 700, "D"}, {"c.txt", 0, 1, "D"}},
       RiskLevel::high,
       {"Touches secrets or credentials", "Deletes 3 files", "Large change (1601 lines)"}},
      {"no files", {}, RiskLevel::low, {"No sensitive areas touched"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [level, reasons] = ReviewBuilder::assess(c.files);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(reasons, c.reasons);
  }
}

// A pattern that stopped compiling would silently drop its area.
TEST(Assess, EveryAreaPatternCompiles) {
  ASSERT_EQ(ReviewBuilder::riskyPaths().size(), 6U);
  for (const ReviewBuilder::RiskyPath& entry : ReviewBuilder::riskyPaths()) {
    SCOPED_TRACE(std::string(entry.pattern));
    EXPECT_TRUE(Regex(entry.pattern, RegexOptions{true}).valid());
  }
}

}  // namespace
}  // namespace corvane
