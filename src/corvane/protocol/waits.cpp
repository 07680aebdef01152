#include "corvane/protocol/waits.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace corvane::waits {
namespace {

constexpr double kMaxHold = kMaxHoldSeconds;

}  // namespace

double holdWait(const std::optional<std::string>& corvaneWait) {
  if (!corvaneWait || corvaneWait->empty()) return kMaxHold;
  const std::string& text = *corvaneWait;
  // A decimal number and nothing else: strtod alone would also take leading white space,
  // hexadecimal ("0x10") and words such as "infinity".
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return kMaxHold;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return kMaxHold;
  if (value <= 1) return 1;
  if (value > kMaxHold) return kMaxHold;
  return value;
}

}  // namespace corvane::waits
