// Uuid: a 128-bit identifier written as 36-character hyphenated upper-case hex text.
//
//   Uuid id = Uuid::random();
//   std::string text = id.string();            // "3F2504E0-4F89-41D3-9A0C-0305E82C3301"
//   std::optional<Uuid> back = Uuid::parse(text);  // reading accepts either case
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/platform/error.hpp"

namespace corvane {

class Uuid {
 public:
  Uuid() = default;  // all zero
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A new version-4 UUID from the system's secure random source. Should that source fail, the
  // bytes come from a generator seeded with the clock, the process id and a counter instead: ids
  // must stay unique (hang-ups and answers are matched by them), though nothing needs them secret.
  static Uuid random();
  // The same with another source of random bytes (a seam for tests of the failure path).
  using RandomSource = Status (*)(void* out, size_t size);
  static Uuid random(RandomSource source);
  // Exactly 8-4-4-4-12 hex digits with hyphens, either case; anything else is absent.
  static std::optional<Uuid> parse(std::string_view text);

  std::string string() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace corvane

template <>
struct std::hash<corvane::Uuid> {
  size_t operator()(const corvane::Uuid& id) const noexcept {
    uint64_t h = 1469598103934665603ULL;
    for (uint8_t b : id.bytes()) h = (h ^ b) * 1099511628211ULL;
    return static_cast<size_t>(h);
  }
};
