#include "corvane/platform/machine_name.hpp"

namespace corvane {

std::string_view thisComputerName() {
  return "the Mac";
}

}  // namespace corvane
