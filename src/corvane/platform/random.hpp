// Random numbers from the operating system.
#pragma once

#include <cstddef>

#include "corvane/platform/error.hpp"

namespace corvane {

// Fills `size` bytes from the kernel's cryptographic source. Fails only when the source is
// unavailable (which should not happen on a supported system); `out` is then not to be used.
Status secureRandom(void* out, size_t size);

}  // namespace corvane
