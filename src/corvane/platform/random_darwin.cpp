#include <stdlib.h>

#include "corvane/platform/random.hpp"

namespace corvane {

bool secureRandom(void* out, size_t size) {
  arc4random_buf(out, size);
  return true;
}

}  // namespace corvane
