// A pattern and a text (split at the first line feed): a search that rules texts out by the
// pattern's literals must answer as the match engine alone does, and every match the engine finds
// must contain one of the literals.
#include <unicode/regex.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/text/regex.hpp"
#include "corvane/text/required_literals.hpp"

namespace {

struct Reference {
  bool decided = false;
  bool found = false;
  int32_t begin = 0;
  int32_t end = 0;
};

Reference icuSearch(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return {};
  matcher->setTimeLimit(corvane::Regex::kStepLimit, status);
  Reference r;
  r.found = matcher->find(status);
  if (U_FAILURE(status)) return {};
  r.decided = true;
  if (r.found) {
    r.begin = matcher->start(status);
    r.end = matcher->end(status);
  }
  return r;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  if (split == std::string_view::npos || split > 256 || input.size() - split > 1024) return 0;
  const std::string pattern(input.substr(0, split));
  const std::string text(input.substr(split + 1));

  const auto literals = corvane::requiredLiterals(pattern);
  const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
  for (const bool caseInsensitive : {false, true}) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status)) return 0;
    const Reference expected = icuSearch(*compiled, utf16);
    const corvane::RegexSearch got = corvane::Regex::firstMatch(pattern, text, {caseInsensitive});
    // Either side may run out of steps where the other does not (they may run different forms).
    if (!expected.decided || got.status == corvane::MatchStatus::gaveUp) continue;
    if (expected.found != static_cast<bool>(got)) std::abort();
    if (!expected.found || !isAscii(text)) continue;
    if (got.begin != static_cast<size_t>(expected.begin) || got.end != static_cast<size_t>(expected.end)) std::abort();
    if (!caseInsensitive && literals &&
        !corvane::containsAny(std::string_view(text).substr(got.begin, got.end - got.begin), *literals)) {
      std::abort();
    }
  }
  return 0;
}
