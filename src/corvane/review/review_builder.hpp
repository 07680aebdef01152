// ReviewBuilder: the end-of-session review of what an agent changed in a git repository.
//
//   auto [level, reasons] = ReviewBuilder::assess(files);
//
// Stateless: every operation may run on several threads at once.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "corvane/review/review_item.hpp"

namespace corvane {

struct ReviewBuilder {
  // One sensitive area: paths matching `pattern` (case ignored) raise the risk to `level`.
  struct RiskyPath {
    std::string_view pattern;
    RiskLevel level;
    std::string_view reason;
  };
  static const std::vector<RiskyPath>& riskyPaths();

  // The overall level and its reasons, in this order: each sensitive area touched (at most one
  // reason each, in table order), 3 or more deletions, more than 1500 lines changed; "No sensitive
  // areas touched" when none applies. Never an empty list.
  static std::pair<RiskLevel, std::vector<std::string>> assess(const std::vector<FileChange>& files);
};

}  // namespace corvane
