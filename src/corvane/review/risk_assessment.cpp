#include <algorithm>
#include <string>

#include "corvane/review/review_builder.hpp"
#include "corvane/text/regex.hpp"

namespace corvane {

const std::vector<ReviewBuilder::RiskyPath>& ReviewBuilder::riskyPaths() {
  static const std::vector<RiskyPath> table = {
      {R"((^|/)\.env|secrets?|credentials|\.pem$|\.key$)", RiskLevel::high, "Touches secrets or credentials"},
      {R"((^|/)(migrations?|migrate)/|schema\.prisma$|\.sql$)", RiskLevel::high, "Changes the database schema"},
      {R"((auth|login|session|oauth|jwt|password|permission|rbac|acl))", RiskLevel::medium,
       "Touches authentication or permissions"},
      {R"((payment|billing|stripe|checkout|invoice|subscription))", RiskLevel::medium, "Touches payments or billing"},
      {R"((^|/)\.github/workflows/|(^|/)Dockerfile|terraform|\.tf$|k8s|helm|wrangler\.(toml|jsonc?)$|vercel\.json$|fly\.toml$)",
       RiskLevel::medium, "Changes CI, deploy or infrastructure"},
      {R"((^|/)(package\.json|package-lock\.json|pnpm-lock\.yaml|yarn\.lock|Cargo\.toml|go\.mod|requirements\.txt|Podfile|Package\.swift|Gemfile)$)",
       RiskLevel::medium, "Changes dependencies"},
  };
  return table;
}

std::pair<RiskLevel, std::vector<std::string>> ReviewBuilder::assess(const std::vector<FileChange>& files) {
  // Compiled once; a pattern that does not compile never matches and so adds nothing.
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> compiled;
    for (const RiskyPath& entry : riskyPaths()) compiled.emplace_back(entry.pattern, RegexOptions{true});
    return compiled;
  }();

  RiskLevel level = RiskLevel::low;
  std::vector<std::string> reasons;
  const std::vector<RiskyPath>& table = riskyPaths();
  for (size_t i = 0; i < table.size(); ++i) {
    if (!patterns[i].valid()) continue;
    for (const FileChange& file : files) {
      // A search that gives up is no match: the path is not shown to be sensitive.
      if (patterns[i].search(file.path)) {
        reasons.emplace_back(table[i].reason);
        level = std::max(level, table[i].level);
        break;
      }
    }
  }

  int64_t deletions = 0;
  int64_t total = 0;
  for (const FileChange& file : files) {
    if (file.status == "D") ++deletions;
    total += file.added + file.removed;
  }
  if (deletions >= 3) {
    reasons.push_back("Deletes " + std::to_string(deletions) + " files");
    level = std::max(level, RiskLevel::medium);
  }
  if (total > 1500) {
    reasons.push_back("Large change (" + std::to_string(total) + " lines)");
    level = std::max(level, RiskLevel::medium);
  } else if (reasons.empty()) {
    reasons.emplace_back("No sensitive areas touched");
  }
  return {level, reasons};
}

}  // namespace corvane
