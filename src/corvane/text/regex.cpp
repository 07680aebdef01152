#include "corvane/text/regex.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace corvane {

struct Regex::Compiled {
  // Null when the pattern did not compile. RegexPattern is immutable after compilation and may be
  // used by several threads at once; matchers are per thread.
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// Enough for every rule of every user many times over; past it the cache starts afresh rather than
// grow without bound (patterns in use stay alive through their Regex objects).
constexpr size_t kCacheLimit = 4096;
// Per-thread matchers, kept so a search does not allocate a matcher each time.
constexpr size_t kThreadMatcherLimit = 512;

std::atomic<bool> gCacheEnabled{true};

std::shared_ptr<const Regex::Compiled> compile(std::string_view pattern, RegexOptions options) {
  auto compiled = std::make_shared<Regex::Compiled>();
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(std::min<size_t>(pattern.size(), INT32_MAX))));
  const uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
  std::unique_ptr<icu::RegexPattern> result(icu::RegexPattern::compile(source, flags, parseError, status));
  if (U_SUCCESS(status)) compiled->pattern = std::move(result);
  return compiled;
}

class PatternCache {
 public:
  static PatternCache& instance() {
    static PatternCache cache;
    return cache;
  }

  std::shared_ptr<const Regex::Compiled> get(std::string_view pattern, RegexOptions options) {
    std::string key;
    key.reserve(pattern.size() + 1);
    key.push_back(options.caseInsensitive ? 'i' : '-');
    key.append(pattern);
    {
      std::shared_lock lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end()) return it->second;
    }
    // Compile outside the lock; if another thread got there first, keep its copy.
    auto compiled = compile(pattern, options);
    std::unique_lock lock(mutex_);
    if (entries_.size() >= kCacheLimit) entries_.clear();
    auto [it, inserted] = entries_.emplace(std::move(key), std::move(compiled));
    return it->second;
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Regex::Compiled>> entries_;
};

// The matchers of the calling thread, one per cached pattern. Each entry owns a reference to its
// pattern, so the key cannot be reused while the entry lives.
struct ThreadMatchers {
  struct Entry {
    std::shared_ptr<const Regex::Compiled> owner;
    std::unique_ptr<icu::RegexMatcher> matcher;
  };
  std::unordered_map<const Regex::Compiled*, Entry> entries;
};

std::unique_ptr<icu::RegexMatcher> newMatcher(const icu::RegexPattern& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_FAILURE(status)) return nullptr;
  matcher->setTimeLimit(Regex::kStepLimit, status);
  if (U_FAILURE(status)) return nullptr;
  return matcher;
}

// A matcher for one search: borrowed from the thread's set when the cache is on, otherwise fresh.
class MatcherLease {
 public:
  explicit MatcherLease(const std::shared_ptr<const Regex::Compiled>& compiled) {
    if (!gCacheEnabled.load(std::memory_order_relaxed)) {
      fresh_ = newMatcher(*compiled->pattern);
      matcher_ = fresh_.get();
      return;
    }
    thread_local ThreadMatchers mine;
    auto it = mine.entries.find(compiled.get());
    if (it == mine.entries.end()) {
      if (mine.entries.size() >= kThreadMatcherLimit) mine.entries.clear();
      auto matcher = newMatcher(*compiled->pattern);
      if (!matcher) return;
      it = mine.entries.emplace(compiled.get(), ThreadMatchers::Entry{compiled, std::move(matcher)}).first;
    }
    matcher_ = it->second.matcher.get();
  }

  icu::RegexMatcher* get() const { return matcher_; }

 private:
  std::unique_ptr<icu::RegexMatcher> fresh_;
  icu::RegexMatcher* matcher_ = nullptr;
};

// The UTF-8 text as ICU input. Native indexes of a UTF-8 UText are byte offsets.
class Utf8Input {
 public:
  explicit Utf8Input(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
    ok_ = U_SUCCESS(status);
  }
  ~Utf8Input() { utext_close(&text_); }
  Utf8Input(const Utf8Input&) = delete;
  Utf8Input& operator=(const Utf8Input&) = delete;

  bool ok() const { return ok_; }
  UText* get() { return &text_; }

 private:
  UText text_ = UTEXT_INITIALIZER;
  bool ok_ = false;
};

bool gaveUp(UErrorCode status) {
  return status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW || status == U_MEMORY_ALLOCATION_ERROR;
}

// Detaches the matcher from the caller's text before the text goes away.
void detach(icu::RegexMatcher& matcher) {
  static const icu::UnicodeString kEmpty;
  matcher.reset(kEmpty);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Regex::Regex(std::string_view pattern, RegexOptions options)
    : compiled_(gCacheEnabled.load(std::memory_order_relaxed) ? PatternCache::instance().get(pattern, options)
                                                              : compile(pattern, options)) {}

bool Regex::valid() const { return compiled_ && compiled_->pattern; }

RegexSearch Regex::search(std::string_view text) const {
  if (!valid()) return {};
  MatcherLease lease(compiled_);
  icu::RegexMatcher* matcher = lease.get();
  Utf8Input input(text);
  if (matcher == nullptr || !input.ok()) return {MatchStatus::gaveUp};
  UErrorCode status = U_ZERO_ERROR;
  matcher->reset(input.get());
  RegexSearch result;
  const bool found = matcher->find(status);
  if (U_FAILURE(status)) {
    result.status = gaveUp(status) ? MatchStatus::gaveUp : MatchStatus::noMatch;
  } else if (found) {
    const int64_t begin = matcher->start64(status);
    const int64_t end = matcher->end64(status);
    if (U_SUCCESS(status) && begin >= 0 && end >= begin) {
      result = {MatchStatus::matched, static_cast<size_t>(begin), static_cast<size_t>(end)};
    }
  }
  detach(*matcher);
  return result;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  if (!valid()) return std::string(text);
  MatcherLease lease(compiled_);
  icu::RegexMatcher* matcher = lease.get();
  Utf8Input input(text);
  if (matcher == nullptr || !input.ok()) return std::string(text);
  matcher->reset(input.get());
  const int32_t groups = matcher->groupCount();

  std::string out;
  size_t copied = 0;
  bool failed = false;
  auto appendGroup = [&](int32_t group) {
    UErrorCode status = U_ZERO_ERROR;
    const int64_t begin = matcher->start64(group, status);
    const int64_t end = matcher->end64(group, status);
    if (U_FAILURE(status)) {
      failed = true;
    } else if (begin >= 0 && end >= begin) {  // a group that took no part adds nothing
      out.append(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
    }
  };
  while (!failed) {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher->find(status);
    if (U_FAILURE(status)) {
      failed = true;
      break;
    }
    if (!found) break;
    const int64_t begin = matcher->start64(status);
    const int64_t end = matcher->end64(status);
    if (U_FAILURE(status) || begin < 0 || static_cast<size_t>(begin) < copied) {
      failed = true;
      break;
    }
    out.append(text.substr(copied, static_cast<size_t>(begin) - copied));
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
    copied = static_cast<size_t>(end);
  }
  detach(*matcher);
  if (failed) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string Regex::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    switch (c) {
      case '\\': case '*': case '?': case '+': case '[': case ']': case '(': case ')': case '{': case '}':
      case '^': case '$': case '|': case '.': case '/': case '#': case '-':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

void Regex::setCacheEnabled(bool enabled) { gCacheEnabled.store(enabled, std::memory_order_relaxed); }
bool Regex::cacheEnabled() { return gCacheEnabled.load(std::memory_order_relaxed); }

}  // namespace corvane
