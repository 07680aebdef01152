// Whole-file helpers for tests that set up or inspect files byte for byte.
#pragma once

#include <string>

namespace corvane::test {

// The file's bytes; empty when it cannot be read.
std::string readText(const std::string& path);

// Writes `text` as the whole file, creating the folders above it first. Throws std::runtime_error
// when the file cannot be written.
void writeText(const std::string& path, const std::string& text);

}  // namespace corvane::test
