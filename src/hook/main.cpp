#include "hook.hpp"

int main(int argc, char** argv) {
  corvane::runHook(argc, argv);
  return 0;
}
