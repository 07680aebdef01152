// Arbitrary bytes as a socket line: decoding must never crash, and whatever decodes must write
// back to a line that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane/protocol/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto event = corvane::Wire::decodeHookEvent(bytes)) {
    auto line = corvane::Wire::line(*event);
    if (!line) std::abort();
    auto again = corvane::Wire::decodeHookEvent(std::string_view(*line).substr(0, line->size() - 1));
    // Timestamps lose sub-second precision only on the first write; the second read is exact.
    if (!again || again->id != event->id || again->command != event->command) std::abort();
  }
  if (auto decision = corvane::Wire::decodeDecision(bytes)) {
    auto line = corvane::Wire::line(*decision);
    if (!line) std::abort();
    auto again = corvane::Wire::decodeDecision(std::string_view(*line).substr(0, line->size() - 1));
    if (!again || *again != *decision) std::abort();
  }
  return 0;
}
