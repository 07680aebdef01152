// Random numbers from the operating system.
#pragma once

#include <cstddef>

namespace corvane {

// Fills `size` bytes from the kernel's cryptographic source. Returns false only when the source
// is unavailable (which should not happen on a supported system).
bool secureRandom(void* out, size_t size);

}  // namespace corvane
