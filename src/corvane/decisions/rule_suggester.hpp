// RuleSuggester: counts the user's approvals of shell commands per command head and, when a head
// reaches the threshold, offers an allow rule for it.
//
//   RuleSuggester suggester(3);
//   suggester.recordApproval(npmRunBuild);   // nothing
//   suggester.recordApproval(npmRunBuild);   // nothing
//   suggester.recordApproval(npmRunBuild);   // Rule "user.npm-run-build", pattern ^npm run build(\s|$)
//
// The head is the command word, plus the subcommand for a few multi-word tools (npm run build,
// git status). Commands that are not plain, chain several commands, set variables, run other
// programs (shells, sudo, xargs, interpreters ...) or destroy data (rm, mv, chmod ...) have no
// head and are never counted. Each head is suggested once, when its count reaches the threshold
// exactly; a dismissed head is never counted again.
//
// A plain value with no lock: keep it on one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvane/protocol/records.hpp"
#include "corvane/rules/rule.hpp"

namespace corvane {

class RuleSuggester {
 public:
  // A head is suggested when its count reaches `threshold`; with 0 or less, never.
  explicit RuleSuggester(int threshold);

  // The command's head, or absent when the command must never be suggested.
  static std::optional<std::string> head(std::string_view command);

  // Counts one approval of the event's command; answers the suggested rule when its head's count
  // has just reached the threshold. Events without a command, or with one that has no head or a
  // dismissed head, change nothing.
  std::optional<Rule> recordApproval(const HookEvent& event);

  // The user declined the head: it is never counted or suggested again. Its count is kept.
  void dismiss(const std::string& head);

  int threshold() const { return threshold_; }
  const std::map<std::string, int>& counts() const { return counts_; }
  const std::set<std::string>& dismissed() const { return dismissed_; }

  // Restores state saved earlier (counts and dismissed heads), for persistence across restarts.
  void restore(std::map<std::string, int> counts, std::set<std::string> dismissed);

  // The allow rule offered for `head`.
  static Rule suggestedRule(const std::string& head);

  bool operator==(const RuleSuggester&) const = default;

 private:
  int threshold_;
  std::map<std::string, int> counts_;
  std::set<std::string> dismissed_;
};

}  // namespace corvane
