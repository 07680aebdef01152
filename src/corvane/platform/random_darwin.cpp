#include <stdlib.h>

#include "corvane/platform/random.hpp"

namespace corvane {

Status secureRandom(void* out, size_t size) {
  arc4random_buf(out, size);  // cannot fail
  return {};
}

}  // namespace corvane
