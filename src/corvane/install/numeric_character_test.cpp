// The hook cannot link ICU, so the installers carry their own table of characters with a numeric
// value. Here it is held against ICU over every code point.
#include "corvane/install/numeric_character.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <string>

namespace corvane {
namespace {

// The Unicode version the table was taken from. A newer ICU may know characters that were
// assigned later; those are left out of the comparison until the table is regenerated.
constexpr UVersionInfo kTableVersion = {15, 0, 0, 0};

bool assignedBy(UChar32 c, const UVersionInfo& version) {
  UVersionInfo age;
  u_charAge(c, age);
  for (int i = 0; i < U_MAX_VERSION_LENGTH; ++i) {
    if (age[i] != version[i]) return age[i] < version[i];
  }
  return true;
}

std::string hex(UChar32 c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

TEST(NumericCharacter, AgreesWithICUOnEveryScalar) {
  UVersionInfo icuVersion;
  u_getUnicodeVersion(icuVersion);
  ASSERT_TRUE(assignedBy(0x1FBF9, icuVersion)) << "ICU knows less Unicode than the table";
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates: never decoded from UTF-8, so never asked
    const bool icu = u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
    // The numeric type is the property the value belongs to: the two never disagree.
    ASSERT_EQ(icu, u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) << hex(c);
    const bool expected = icu && assignedBy(c, kTableVersion);
    if (isNumericCharacter(static_cast<char32_t>(c)) != expected && ++mismatches <= 20) {
      ADD_FAILURE() << hex(c) << ": ICU " << (expected ? "has" : "has no") << " numeric value "
                    << u_getNumericValue(c) << ", the table says the opposite";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace corvane
