#include <pthread.h>

#include <string>

#include "corvane/platform/system.hpp"

namespace corvane {

void setCurrentThreadName(std::string_view name) {
  std::string copy(name.substr(0, 63));
  ::pthread_setname_np(copy.c_str());
}

}  // namespace corvane
