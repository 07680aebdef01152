// Regex: regular expressions in ICU syntax, for every part of Corvane that matches patterns.
//
// Patterns are compiled once and kept in a process-wide cache keyed by pattern and options; a
// pattern that does not compile is remembered too and never matches. Every match runs under a
// step limit, so no pattern and no text can stall the calling thread: a search that hits the
// limit reports `MatchStatus::gaveUp` and each caller decides what an undecided match means.
//
// Offsets are byte offsets into the UTF-8 text that was searched. Ill-formed UTF-8 is searched as
// U+FFFD and never crashes anything.
//
//   Regex assignment("^[A-Za-z_][A-Za-z0-9_]*=\\S*\\s+");
//   if (RegexSearch m = assignment.search("CI=1 npm test")) text.erase(m.begin, m.end - m.begin);
//
// Thread safety: a Regex is immutable and may be shared between threads. The compiled patterns are
// shared through a locked cache; each thread keeps its own matchers, so a search takes no lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

struct RegexOptions {
  // Letters match regardless of case (ICU's UREGEX_CASE_INSENSITIVE). Default: off.
  bool caseInsensitive = false;

  bool operator==(const RegexOptions&) const = default;
};

enum class MatchStatus {
  noMatch,
  matched,
  // The engine stopped before deciding: the step limit or the backtracking memory ran out.
  gaveUp,
};

// The outcome of a first-match search. `begin` and `end` are meaningful only when matched.
struct RegexSearch {
  MatchStatus status = MatchStatus::noMatch;
  size_t begin = 0;
  size_t end = 0;

  explicit operator bool() const { return status == MatchStatus::matched; }
};

class Regex {
 public:
  // How much work one match may do, in ICU time-limit units (each about ten thousand steps of the
  // match engine). Counted in steps, not wall-clock time, so a result does not depend on load.
  static constexpr int kStepLimit = 100;

  // Takes the compiled pattern from the cache, compiling it on first use. Never throws.
  explicit Regex(std::string_view pattern, RegexOptions options = {});

  // False when the pattern did not compile; such a Regex never matches and replaces nothing.
  bool valid() const;

  // The first match anywhere in `text`.
  RegexSearch search(std::string_view text) const;

  // Regex(pattern, options).search(text) without holding a Regex: the fast path for callers that
  // keep patterns as text (rules). An invalid pattern never matches.
  static RegexSearch firstMatch(std::string_view pattern, std::string_view text, RegexOptions options = {});

  // Every match replaced by `replacement`, in which "$n" stands for capture group n and a
  // backslash takes the next character literally. When the search gives up or the template is
  // malformed, `text` comes back unchanged.
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

  // A pattern that matches `literal` and nothing else.
  static std::string escape(std::string_view literal);

  // Switches the process-wide cache. With it off every Regex compiles its pattern afresh (the
  // benchmark's baseline). On by default; safe to flip while other threads match.
  static void setCacheEnabled(bool enabled);
  static bool cacheEnabled();

  struct Compiled;

 private:
  std::string pattern_;
  RegexOptions options_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace corvane
