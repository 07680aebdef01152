// Arbitrary bytes as a settings file: reading must never crash; whatever reads must write, read
// back to the same tree, and write the same bytes a second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane/install/lossless_json.hpp"

using corvane::LosslessJSON;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LosslessJSON::Document doc;
  try {
    doc = LosslessJSON::parse(bytes);
  } catch (const LosslessJSON::ParseError&) {
    return 0;
  }
  const std::string unit = LosslessJSON::indentUnit(bytes);
  try {
    const std::string first = LosslessJSON::serialize(doc.root, doc.order, unit);
    const LosslessJSON::Document again = LosslessJSON::parse(first);
    if (!(again.root == doc.root)) std::abort();
    if (LosslessJSON::serialize(again.root, again.order, unit) != first) std::abort();
  } catch (const LosslessJSON::ParseError&) {
    std::abort();  // a tree that was read always writes and reads back
  }
  return 0;
}
