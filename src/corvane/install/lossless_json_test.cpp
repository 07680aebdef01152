#include "corvane/install/lossless_json.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(LosslessJSON, RoundTripsTheWritersLayout) {
  const std::string text = "{\n    \"b\": [\n        1.50,\n        -0\n    ],\n    \"a\": {}\n}";
  const LosslessJSON::Document doc = LosslessJSON::parse(text);
  EXPECT_EQ(LosslessJSON::serialize(doc.root, doc.order, LosslessJSON::indentUnit(text)), text);
}

}  // namespace
}  // namespace corvane
