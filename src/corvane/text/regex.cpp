#include "corvane/text/regex.hpp"

#include <unicode/regex.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane/protocol/ascii.hpp"
#include "corvane/text/required_literals.hpp"

namespace corvane {

struct Regex::Compiled {
  // Null when the pattern did not compile. RegexPattern is immutable after compilation and may be
  // used by several threads at once; matchers are per thread.
  std::unique_ptr<icu::RegexPattern> pattern;
  // For a case-insensitive pattern whose case folding of ASCII text is plain lower-casing (see
  // foldsToLowerCase): the same pattern compiled with case, run on lower-cased ASCII text.
  std::unique_ptr<icu::RegexPattern> lowerCasePattern;
  // Strings of which every match contains one, for matching with case (for a case-insensitive
  // pattern: for lowerCasePattern on lower-cased text); a text without any cannot match.
  std::optional<std::vector<std::string>> literals;
};

namespace {

// Enough for every rule of every user many times over; past it a cache starts afresh rather than
// grow without bound (patterns in use stay alive through their owners).
constexpr size_t kCacheLimit = 4096;

std::atomic<bool> gCacheEnabled{true};

// Whether case-insensitive matching of `pattern` against ASCII text gives the same answers as
// case-sensitive matching against that text in lower case: an ASCII pattern, no upper-case letter outside an
// escape, and nothing whose meaning depends on case or names a character by number (\x, \u,
// \N, \0, \c), a property (\p, \P, [:upper:]) or switches options ("(?i", "(?-i", ...).
bool foldsToLowerCase(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Outside ASCII, folding is more than a-z: "\u00DF" matches "ss", the Kelvin sign matches "k".
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c >= 'A' && c <= 'Z') return false;
    if (c == '\\') {
      if (i + 1 == pattern.size()) return false;
      const char next = pattern[++i];
      if (next == 'x' || next == 'u' || next == 'U' || next == 'N' || next == '0' || next == 'c' || next == 'p' ||
          next == 'P' || next == 'Q') {
        return false;
      }
    } else if (c == '(' && i + 2 < pattern.size() && pattern[i + 1] == '?') {
      const char flag = pattern[i + 2];
      if ((flag >= 'a' && flag <= 'z') || flag == '-' || flag == '^') return false;
    } else if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      return false;
    }
  }
  return true;
}

std::unique_ptr<icu::RegexPattern> compileIcu(std::string_view pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> result(icu::RegexPattern::compile(source, flags, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return result;
}

// Which compiled forms a caller needs: the cache keeps both and the literals, a one-off search
// compiles only the one it runs (finding the literals would cost it more than they save).
enum class Forms { both, asGiven, lowerCaseOnly };

std::shared_ptr<const Regex::Compiled> compile(std::string_view pattern, RegexOptions options,
                                               Forms forms = Forms::both) {
  auto compiled = std::make_shared<Regex::Compiled>();
  if (pattern.size() > static_cast<size_t>(INT32_MAX)) return compiled;
  const bool folds = options.caseInsensitive && foldsToLowerCase(pattern);
  if (forms == Forms::lowerCaseOnly && folds) {
    compiled->lowerCasePattern = compileIcu(pattern, 0);
    if (!compiled->lowerCasePattern) return compiled;
  } else {
    compiled->pattern = compileIcu(pattern, options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0);
    if (!compiled->pattern) return compiled;
    if (folds && forms == Forms::both) compiled->lowerCasePattern = compileIcu(pattern, 0);
  }
  if (forms == Forms::both && (!options.caseInsensitive || folds)) compiled->literals = requiredLiterals(pattern);
  return compiled;
}

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using PatternMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

// The process-wide cache of compiled patterns, one map per option set.
class PatternCache {
 public:
  static PatternCache& instance() {
    static PatternCache cache;
    return cache;
  }

  std::shared_ptr<const Regex::Compiled> get(std::string_view pattern, RegexOptions options) {
    auto& entries = entries_[options.caseInsensitive ? 1 : 0];
    {
      std::shared_lock lock(mutex_);
      auto it = entries.find(pattern);
      if (it != entries.end()) return it->second;
    }
    // Compile outside the lock; if another thread got there first, keep its copy.
    auto compiled = compile(pattern, options);
    std::unique_lock lock(mutex_);
    if (entries.size() >= kCacheLimit) entries.clear();
    return entries.emplace(std::string(pattern), std::move(compiled)).first->second;
  }

 private:
  std::shared_mutex mutex_;
  PatternMap<std::shared_ptr<const Regex::Compiled>> entries_[2];
};

std::unique_ptr<icu::RegexMatcher> newMatcher(const icu::RegexPattern* pattern) {
  if (pattern == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
  if (U_FAILURE(status)) return nullptr;
  matcher->setTimeLimit(Regex::kStepLimit, status);
  if (U_FAILURE(status)) return nullptr;
  return matcher;
}

// What each thread keeps so that a search takes no lock and allocates nothing in the common case:
// matchers for each pattern (a matcher is not thread-safe, a compiled pattern is), and the buffer
// the searched text is converted into.
struct ThreadState {
  struct Entry {
    std::shared_ptr<const Regex::Compiled> compiled;  // keeps the patterns alive for the matchers
    std::unique_ptr<icu::RegexMatcher> matcher;       // null when the pattern did not compile
    std::unique_ptr<icu::RegexMatcher> lowerCaseMatcher;
  };
  PatternMap<Entry> matchers[2];
  icu::UnicodeString text;
  std::vector<size_t> offsets;  // byte offset of each UTF-16 unit; empty for ASCII text
  size_t size = 0;

  static ThreadState& mine() {
    thread_local ThreadState state;
    return state;
  }
};

// The compiled pattern and matchers for one search: the thread's own when the cache is on,
// otherwise compiled afresh (only the form the search runs: `asciiText` tells which).
class Lease {
 public:
  Lease(std::string_view pattern, RegexOptions options, bool asciiText) {
    if (!gCacheEnabled.load(std::memory_order_relaxed)) {
      fresh_.compiled = compile(pattern, options, asciiText ? Forms::lowerCaseOnly : Forms::asGiven);
      fresh_.matcher = newMatcher(fresh_.compiled->pattern.get());
      fresh_.lowerCaseMatcher = newMatcher(fresh_.compiled->lowerCasePattern.get());
      entry_ = &fresh_;
      return;
    }
    auto& matchers = ThreadState::mine().matchers[options.caseInsensitive ? 1 : 0];
    auto it = matchers.find(pattern);
    if (it == matchers.end()) {
      if (matchers.size() >= kCacheLimit) matchers.clear();
      ThreadState::Entry entry{PatternCache::instance().get(pattern, options), nullptr, nullptr};
      entry.matcher = newMatcher(entry.compiled->pattern.get());
      entry.lowerCaseMatcher = newMatcher(entry.compiled->lowerCasePattern.get());
      it = matchers.emplace(std::string(pattern), std::move(entry)).first;
    }
    entry_ = &it->second;
  }

  const Regex::Compiled& compiled() const { return *entry_->compiled; }
  // Null when the pattern did not compile or that form was not made.
  icu::RegexMatcher* matcher() const { return entry_->matcher.get(); }
  icu::RegexMatcher* lowerCaseMatcher() const { return entry_->lowerCaseMatcher.get(); }

 private:
  ThreadState::Entry fresh_;
  const ThreadState::Entry* entry_ = nullptr;
};

// The UTF-8 text as ICU input. ICU matches UTF-16 held in memory several times faster than through
// a UTF-8 UText, so the text is converted into the thread's buffer and match offsets are mapped
// back to byte offsets. Each ill-formed byte sequence becomes one U+FFFD.
class Input {
 public:
  Input(std::string_view text, bool ascii) : state_(ThreadState::mine()) {
    state_.size = text.size();
    state_.offsets.clear();
    state_.text.remove();
    if (ascii) {
      if (text.empty()) return;
      char16_t* units = state_.text.getBuffer(static_cast<int32_t>(text.size()));
      if (units == nullptr) return;
      for (size_t i = 0; i < text.size(); ++i) units[i] = static_cast<char16_t>(text[i]);
      state_.text.releaseBuffer(static_cast<int32_t>(text.size()));
      return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    state_.offsets.reserve(text.size() + 1);
    int32_t i = 0;
    while (i < length) {
      const int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      if (c < 0) c = 0xFFFD;
      state_.text.append(c);
      state_.offsets.push_back(static_cast<size_t>(start));
      if (c > 0xFFFF) state_.offsets.push_back(static_cast<size_t>(start));  // the trail surrogate
    }
    state_.offsets.push_back(text.size());
  }

  const icu::UnicodeString& text() const { return state_.text; }

  // Byte offset in the UTF-8 text of UTF-16 index `index`.
  size_t byteOffset(int64_t index) const {
    if (index <= 0) return 0;
    const auto i = static_cast<size_t>(index);
    if (state_.offsets.empty()) return std::min(i, state_.size);
    return i < state_.offsets.size() ? state_.offsets[i] : state_.size;
  }

 private:
  ThreadState& state_;
};

// ICU indexes texts with 32-bit integers; longer texts are not searched.
bool tooLong(std::string_view text) {
  return text.size() > static_cast<size_t>(INT32_MAX) / 2;
}

bool gaveUp(UErrorCode status) {
  return status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW || status == U_MEMORY_ALLOCATION_ERROR;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

RegexSearch searchWith(icu::RegexMatcher& matcher, std::string_view text, bool ascii) {
  if (tooLong(text)) return {MatchStatus::gaveUp};
  const Input input(text, ascii);
  matcher.reset(input.text());
  UErrorCode status = U_ZERO_ERROR;
  const bool found = matcher.find(status);
  if (U_FAILURE(status)) return {gaveUp(status) ? MatchStatus::gaveUp : MatchStatus::noMatch};
  if (!found) return {};
  const int64_t begin = matcher.start64(status);
  const int64_t end = matcher.end64(status);
  if (U_FAILURE(status) || begin < 0 || end < begin) return {};
  return {MatchStatus::matched, input.byteOffset(begin), input.byteOffset(end)};
}

std::string replaceAllWith(icu::RegexMatcher& matcher, std::string_view text, std::string_view replacement) {
  if (tooLong(text)) return std::string(text);
  const Input input(text, ascii::isAscii(text));
  matcher.reset(input.text());
  const int32_t groups = matcher.groupCount();

  std::string out;
  size_t copied = 0;
  bool failed = false;
  auto appendGroup = [&](int32_t group) {
    UErrorCode status = U_ZERO_ERROR;
    const int64_t begin = matcher.start64(group, status);
    const int64_t end = matcher.end64(group, status);
    if (U_FAILURE(status)) {
      failed = true;
    } else if (begin >= 0 && end >= begin) {  // a group that took no part adds nothing
      const size_t from = input.byteOffset(begin);
      out.append(text.substr(from, input.byteOffset(end) - from));
    }
  };
  while (!failed) {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher.find(status);
    if (U_FAILURE(status)) {
      failed = true;
      break;
    }
    if (!found) break;
    const int64_t begin = matcher.start64(status);
    const int64_t end = matcher.end64(status);
    if (U_FAILURE(status) || begin < 0 || input.byteOffset(begin) < copied) {
      failed = true;
      break;
    }
    out.append(text.substr(copied, input.byteOffset(begin) - copied));
    for (size_t i = 0; i < replacement.size() && !failed; ++i) {
      const char c = replacement[i];
      if (c == '\\') {
        if (i + 1 == replacement.size()) {
          failed = true;
        } else {
          out.push_back(replacement[++i]);
        }
      } else if (c == '$') {
        if (i + 1 == replacement.size() || !isDigit(replacement[i + 1])) {
          failed = true;
          break;
        }
        // As ICU does: take digits while the number still names a group.
        int32_t group = replacement[++i] - '0';
        while (i + 1 < replacement.size() && isDigit(replacement[i + 1]) &&
               group * 10 + (replacement[i + 1] - '0') <= groups) {
          group = group * 10 + (replacement[++i] - '0');
        }
        if (group > groups) {
          failed = true;
        } else {
          appendGroup(group);
        }
      } else {
        out.push_back(c);
      }
    }
    copied = input.byteOffset(end);
  }
  if (failed) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

Regex::Regex(std::string_view pattern, RegexOptions options)
    : pattern_(pattern),
      options_(options),
      compiled_(gCacheEnabled.load(std::memory_order_relaxed) ? PatternCache::instance().get(pattern, options)
                                                              : compile(pattern, options, Forms::asGiven)) {}

bool Regex::valid() const {
  return compiled_ && compiled_->pattern;
}

RegexSearch Regex::search(std::string_view text) const {
  if (!valid()) return {};
  return firstMatch(pattern_, text, options_);
}

RegexSearch Regex::firstMatch(std::string_view pattern, std::string_view text, RegexOptions options) {
  const bool asciiText = ascii::isAscii(text);
  const Lease lease(pattern, options, asciiText);
  const auto& literals = lease.compiled().literals;
  // Case folding is a large share of ICU's matching time. For ASCII text and a pattern that does
  // not care, matching the lower-cased text with case gives the same match, with the same
  // offsets, for less work.
  if (asciiText && lease.lowerCaseMatcher() != nullptr && !tooLong(text)) {
    thread_local std::string lowered;
    lowered.assign(text);
    ascii::lowerInPlace(lowered);
    if (literals && !containsAny(lowered, *literals)) return {};
    return searchWith(*lease.lowerCaseMatcher(), lowered, true);
  }
  if (lease.matcher() == nullptr) return {};
  if (!options.caseInsensitive && literals && !containsAny(text, *literals)) return {};
  return searchWith(*lease.matcher(), text, asciiText);
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  if (!valid()) return std::string(text);
  const Lease lease(pattern_, options_, false);
  if (lease.matcher() == nullptr) return std::string(text);
  return replaceAllWith(*lease.matcher(), text, replacement);
}

std::string Regex::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    switch (c) {
      case '\\':
      case '*':
      case '?':
      case '+':
      case '[':
      case ']':
      case '(':
      case ')':
      case '{':
      case '}':
      case '^':
      case '$':
      case '|':
      case '.':
      case '/':
      case '#':
      case '-': out.push_back('\\'); break;
      default: break;
    }
    out.push_back(c);
  }
  return out;
}

void Regex::setCacheEnabled(bool enabled) {
  gCacheEnabled.store(enabled, std::memory_order_relaxed);
}
bool Regex::cacheEnabled() {
  return gCacheEnabled.load(std::memory_order_relaxed);
}

}  // namespace corvane
