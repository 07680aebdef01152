#include <pthread.h>

#include <string>

#include "corvane/platform/system.hpp"

namespace corvane {

void setCurrentThreadName(std::string_view name) {
  // The kernel keeps 16 bytes including the NUL; a longer name makes the call fail outright.
  std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace corvane
