// SuggestionStore: the rule suggester's counts, dismissed heads and pending suggestions, kept in
// a JSON file (suggestions.json beside the rules file) so they survive restarts and can be acted
// on from another process (`corvane rules ...`).
//
//   {"version": 1,
//    "counts": {"npm run build": 3},
//    "dismissed": ["git status"],
//    "suggestions": [{"head": "npm run build", "rule": { ...the rule's JSON form... }}]}
//
// Every operation is one locked read-modify-write of the file (an advisory lock on
// "<file>.lock"), so the gate and a person's command never overwrite each other's changes. The
// file is replaced atomically with mode 0600. A damaged file is reported by load() and treated as
// empty by the changing operations, which then write a good one.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/protocol/records.hpp"
#include "corvane/rules/rule.hpp"

namespace corvane {

struct Suggestion {
  std::string head;
  Rule rule;
  bool operator==(const Suggestion&) const = default;
};

class SuggestionStore {
 public:
  SuggestionStore(std::string path, int threshold);

  // Where the suggestions of a rules file live: "suggestions.json" in the same directory.
  static std::string pathBeside(const std::string& rulesPath);

  struct State {
    std::map<std::string, int> counts;
    std::set<std::string> dismissed;
    std::vector<Suggestion> suggestions;
  };

  // The file's state; throws std::runtime_error with "<path>: <problem>" when it cannot be read.
  // A missing file is an empty state.
  State load() const;

  // Counts an approved command; when its head reaches the threshold, the suggested rule is kept
  // and returned. Failures to read or write the file lose this one count and are not thrown.
  std::optional<Rule> recordApproval(const HookEvent& event);

  // Removes the pending suggestion with this rule id and returns it; absent when there is none or
  // the file cannot be locked. Throws like load() when the file cannot be read.
  std::optional<Suggestion> take(const std::string& ruleId);

  // Never counts or suggests `head` again; drops its pending suggestion. False when the file
  // could not be locked or written.
  bool dismiss(const std::string& head);

  // Takes back a dismissal: `head` is counted again from zero. False when it was not dismissed;
  // throws std::runtime_error ("<path>: <problem>") when the file cannot be read or written (a
  // damaged file is left as it is).
  bool undismiss(const std::string& head);

  const std::string& path() const { return path_; }

 private:
  State loadOrEmpty() const;
  bool save(const State& state) const;

  std::string path_;
  int threshold_;
};

}  // namespace corvane
