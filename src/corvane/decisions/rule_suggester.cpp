#include "corvane/decisions/rule_suggester.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "corvane/rules/command_analysis.hpp"
#include "corvane/text/regex.hpp"

namespace corvane {
namespace {

// Shells, wrappers that run another program, remote and download tools, interpreters, and
// commands that destroy or move data: allowing any of these wholesale would allow anything.
constexpr std::array<std::string_view, 35> kNeverSuggested = {
    "bash", "sh",        "zsh",   "fish", "dash",    "ksh",     "env",  "xargs", "eval", "exec",  "sudo",  "su",
    "doas", "osascript", "nohup", "time", "command", "builtin", "nice", "watch", "ssh",  "scp",   "rsync", "curl",
    "wget", "node",      "deno",  "ruby", "perl",    "php",     "rm",   "mv",    "cp",   "chmod", "chown"};

// Tools whose second word says what they do ("pip install" is a head of its own, never bare "pip").
constexpr std::array<std::string_view, 29> kMultiWord = {
    "npm", "pnpm",   "yarn", "bun",    "npx",     "cargo",     "go",  "swift",  "python", "python3",
    "uv",  "poetry", "make", "docker", "git",     "bundle",    "mix", "dotnet", "gradle", "./gradlew",
    "pip", "pip3",   "brew", "apt",    "kubectl", "terraform", "gh",  "helm",   "aws"};

// Second words after which the third word names the script or file run.
constexpr std::array<std::string_view, 2> kThirdWordAfter = {"run", "exec"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The word without quote characters and without any directory: "'/bin/rm'" -> "rm". A listed
// program reached through a path or quotes is still that program.
std::string programName(std::string_view word) {
  std::string name;
  for (char c : word) {
    if (c != '\'' && c != '"') name.push_back(c);
  }
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<std::string_view> spaceSeparatedWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// The head as the part of a rule id after "user.": its words joined by "-", each keeping only
// letters, digits, dots and hyphens, without dots or hyphens at either end ("./gradlew assemble" ->
// "gradlew-assemble"). A head with nothing left gives "command".
std::string idPart(std::string_view head) {
  std::string out;
  for (std::string_view word : spaceSeparatedWords(head)) {
    std::string kept;
    for (char c : word) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
        kept.push_back(c);
      }
    }
    const size_t first = kept.find_first_not_of(".-");
    if (first == std::string::npos) continue;
    const size_t last = kept.find_last_not_of(".-");
    if (!out.empty()) out.push_back('-');
    out.append(kept, first, last - first + 1);
  }
  return out.empty() ? "command" : out;
}

}  // namespace

RuleSuggester::RuleSuggester(int threshold) : threshold_(threshold) {}

std::optional<std::string> RuleSuggester::head(std::string_view command) {
  if (!analysis::isPlain(command)) return std::nullopt;
  const std::vector<std::string> segments = analysis::segments(command, false);
  if (segments.size() != 1) return std::nullopt;
  const std::vector<std::string_view> words = spaceSeparatedWords(segments.front());
  if (words.empty()) return std::nullopt;

  const std::string_view first = words.front();
  if (first.find('=') != std::string_view::npos) return std::nullopt;
  if (listed(kNeverSuggested, first) || listed(kNeverSuggested, programName(first))) return std::nullopt;

  size_t count = 1;
  if (listed(kMultiWord, first) && words.size() >= 2) {
    count = words.size() > 2 && listed(kThirdWordAfter, words[1]) ? 3 : 2;
  }
  std::string result;
  for (size_t i = 0; i < count; ++i) {
    if (words[i].starts_with('-')) return std::nullopt;
    if (i > 0) result += ' ';
    result += words[i];
  }
  return result;
}

std::optional<Rule> RuleSuggester::recordApproval(const HookEvent& event) {
  if (!event.command) return std::nullopt;
  const std::optional<std::string> found = head(*event.command);
  if (!found || dismissed_.contains(*found)) return std::nullopt;
  int& count = counts_[*found];
  if (count == std::numeric_limits<int>::max()) return std::nullopt;  // saturates; long past any threshold
  ++count;
  if (count != threshold_) return std::nullopt;
  return suggestedRule(*found);
}

void RuleSuggester::dismiss(const std::string& head) {
  dismissed_.insert(head);
}

void RuleSuggester::restore(std::map<std::string, int> counts, std::set<std::string> dismissed) {
  counts_ = std::move(counts);
  dismissed_ = std::move(dismissed);
}

Rule RuleSuggester::suggestedRule(const std::string& head) {
  Rule rule;
  rule.id = "user." + idPart(head);
  rule.name = "Always allow \u201C" + head + "\u201D";
  rule.target = Rule::Target::command;
  // Built in a local string: GCC 12 warns falsely (-Wrestrict) on assigning or concatenating a
  // literal into the member here at -O3.
  std::string pattern(1, '^');
  pattern.append(Regex::escape(head)).append("(\\s|$)");
  rule.pattern = std::move(pattern);
  rule.verdict = Verdict::allow;
  rule.reason = std::nullopt;
  rule.builtIn = false;
  rule.enabled = true;
  return rule;
}

}  // namespace corvane
