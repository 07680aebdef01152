// The command analysis: free functions (namespace corvane::analysis) that take a shell command
// line apart before rules are matched. They know nothing of rules or events, keep no state and are
// safe on any thread.
//
// Characters are walked as user-perceived characters; quotes and separators are ASCII, so a
// quote carrying a combining mark is not a quote. No backslash escapes are recognised. Internal
// patterns are matched case-sensitively (ICU syntax, first match, "^" = start of the text).
//
//   analysis::segments("a && b; c | d", false)  -> {"a", "b", "c", "d"}
//   analysis::riskForms("bash -c 'git push --force'")
//       -> {"git push --force", "bash -c git push --force"}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace analysis {

// Deepest shell nesting that riskForms unwraps (depths 0, 1 and 2: three levels).
inline constexpr int kMaxUnwrapDepth = 2;

// Removes descriptor duplications (" 2>&1", " >&2") and output redirections to /dev/null
// (" >/dev/null", " 2>> /dev/null", " &>/dev/null"); every other redirection stays.
std::string removingRedirects(std::string_view command);

// The simple commands the line chains, cut at line breaks, ";", "(", ")", backticks, "&", "|"
// ("&&" and "||" count once) outside quotes; trimmed, empty ones dropped, quotes kept. With
// `stripEnv` each segment also loses its leading variable assignments.
std::vector<std::string> segments(std::string_view command, bool stripEnv);

// Every text under which risk rules look at the command: per segment (with assignments
// stripped), the forms of a shell "-c" argument unwrapped (to depth kMaxUnwrapDepth) come first,
// then the segment without quotes, wrappers (env, nice, xargs, command, /usr/bin/ ...) and git's
// global options.
std::vector<std::string> riskForms(std::string_view command, int depth = 0);

// Further forms for the risk rules, none of them in `known` (the forms riskForms made): the line
// read as a shell reads it (a backslash escapes the next character outside single quotes, a
// backslash-newline joins lines), wrappers peeled off with the options they take (time -p,
// nice -n 5, env -u NAME, xargs -I {}, timeout 5, flock FILE, taskset MASK, busybox ...), shell
// syntax words ({, !, if, then, do ...) dropped, and the commands other programs run read in turn
// (sh/bash/fish -c, eval, env -S, find -exec, parallel, $(...) and backticks inside double
// quotes), to the same depth as riskForms. Each segment is also read once more with "\x",
// $'...' and ${IFS} spelt out. When a quote is left open, the line is read again without quotes.
//   evasionForms("timeout 5 rm -rf /", {})          -> {"rm -rf /"}
//   evasionForms("echo \"$(git push -f)\"", {...})  -> {"git push -f", ...}
std::vector<std::string> evasionForms(std::string_view command, const std::vector<std::string>& known);

// True only for a line with no expansion, globbing, grouping or escape outside single quotes,
// no line break inside quotes, and quotes that open and close at word boundaries.
bool isPlain(std::string_view text);

// Whether any needle occurs in the unquoted view of `text` (single-quoted text dropped,
// double-quoted text blanked except "$", "(" and backticks; a backtick reads as "$(").
bool hasUnquoted(const std::vector<std::string_view>& needles, std::string_view text);

// The segment without its leading assignments when each sets one of CI, NODE_ENV, FORCE_COLOR,
// NO_COLOR, TERM, TZ, LANG, LC_ALL, RUST_BACKTRACE to a plain value; absent when any other
// assignment leads.
std::optional<std::string> strippingSafeEnv(std::string_view segment);

// Flags with which an otherwise read-only tool writes files, runs programs or moves to another
// repository: --output, --ext-diff, -exec, --pre, git -c/-C/--git-dir, tree -o, date -s,
// pytest --basetemp, go build -o, cargo --config ... (one table in command_analysis.cpp).
bool hasDangerousFlags(std::string_view segment);

}  // namespace analysis

// Removes spaces and tabs at both ends.
std::string_view trimmingSpaces(std::string_view text);
// The text without any single or double quote characters.
std::string removingQuotes(std::string_view text);
// Removes spaces, tabs and line breaks (LF, VT, FF, CR, NEL, LS, PS) at both ends.
std::string_view trimmingSpacesAndLineBreaks(std::string_view text);

}  // namespace corvane
