#include "corvane/text/graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

#include "corvane/protocol/ascii.hpp"

namespace corvane {
namespace {

// In ASCII every byte is a character of its own except CR LF, which is one (the only grapheme
// rule that joins two ASCII characters). Most commands are ASCII, so this skips ICU for them.
std::vector<std::string_view> asciiCharacters(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(text.substr(i, 2));
      ++i;
    } else {
      out.push_back(text.substr(i, 1));
    }
  }
  return out;
}

// One per thread: creating a break iterator is costly and an iterator is not thread-safe.
icu::BreakIterator* threadIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  return iterator.get();
}

}  // namespace

std::vector<std::string_view> userPerceivedCharacters(std::string_view text) {
  if (ascii::isAscii(text)) return asciiCharacters(text);

  icu::BreakIterator* iterator = threadIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText input = UTEXT_INITIALIZER;
  utext_openUTF8(&input, text.data(), static_cast<int64_t>(text.size()), &status);
  if (iterator == nullptr || U_FAILURE(status)) {
    utext_close(&input);
    return asciiCharacters(text);  // byte by byte: still safe, never silent on separators
  }
  iterator->setText(&input, status);
  std::vector<std::string_view> out;
  size_t covered = 0;
  if (U_SUCCESS(status)) {
    iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
      const auto to = static_cast<size_t>(end);
      if (to <= covered || to > text.size()) break;
      out.push_back(text.substr(covered, to - covered));
      covered = to;
    }
  }
  // Detach from the caller's text before it goes away.
  utext_close(&input);
  UText empty = UTEXT_INITIALIZER;
  status = U_ZERO_ERROR;
  utext_openUTF8(&empty, "", 0, &status);
  iterator->setText(&empty, status);
  utext_close(&empty);
  // The characters must tile the text exactly; if ICU ever disagreed, walking bytes is the safe side.
  if (covered != text.size()) return asciiCharacters(text);
  return out;
}

}  // namespace corvane
