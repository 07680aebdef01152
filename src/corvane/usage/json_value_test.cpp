#include "corvane/usage/json_value.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "corvane/usage/usage_labels.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

Timestamp at(int64_t epochSeconds) {
  return Timestamp(seconds(epochSeconds));
}

TEST(JSONValueTest, DoubleReadsNumbersAndNumericTextOnly) {
  const struct {
    json value;
    std::optional<double> expected;
  } cases[] = {
      {42.5, 42.5},
      {-3, -3},
      {" \t42.5 \t", 42.5},
      {"1e2", 100},
      {"-0x10", -16},
      {"+7", 7},
      {true, std::nullopt},
      {false, std::nullopt},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"\n42", std::nullopt},
      {"42\n", std::nullopt},
      {"42abc", std::nullopt},
      {"4 2", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object({{"a", 1}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(JSONValue::doubleValue(&c.value), c.expected);
  }
  EXPECT_EQ(JSONValue::doubleValue(nullptr), std::nullopt);
  const json withNul = std::string("42\0", 3);
  EXPECT_EQ(JSONValue::doubleValue(&withNul), std::nullopt);
}

TEST(JSONValueTest, DateReadsSecondsMillisecondsAndText) {
  const struct {
    json value;
    std::optional<Timestamp> expected;
  } cases[] = {
      {1735689600, at(1735689600)},
      {1735689600000LL, at(1735689600)},  // above 10^12: milliseconds
      {"1735689600", at(1735689600)},     // numeric text counts as a number
      {1000000000000LL, std::nullopt},    // exactly 10^12 is still seconds: beyond the clock, not wrapped
      {1.5, Timestamp(milliseconds(1500))},
      {0, std::nullopt},
      {-5, std::nullopt},
      {1e300, std::nullopt},
      {"2025-01-01T00:00:00Z", at(1735689600)},
      {"2025-01-01T00:00:00.250Z", at(1735689600) + milliseconds(250)},
      {"2025-01-01T01:00:00+01:00", at(1735689600)},
      {"2025-01-01T01:00:00+0100", at(1735689600)},
      {" 2025-01-01T00:00:00Z\t", at(1735689600)},
      {"2025-01-01", std::nullopt},
      {"2025-01-01T00:00:00.Z", std::nullopt},
      {"9999-01-01T00:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(JSONValue::date(&c.value), c.expected);
  }
}

TEST(JSONValueTest, IsoDateKeepsFractionsAndRejectsEmptyText) {
  EXPECT_EQ(JSONValue::isoDate("2025-03-01T09:30:00.123456789Z"), at(1740821400) + std::chrono::nanoseconds(123456789));
  EXPECT_EQ(JSONValue::isoDate("2025-03-01T09:30:00.5-02:00"), at(1740821400 + 7200) + milliseconds(500));
  EXPECT_EQ(JSONValue::isoDate(" \t "), std::nullopt);
  EXPECT_EQ(JSONValue::isoDate(""), std::nullopt);
  EXPECT_EQ(JSONValue::isoDate("2025-03-01T09:30:00"), std::nullopt);  // a zone is required
}

TEST(UsageLabelsTest, NamesWindowsByLength) {
  const struct {
    std::optional<int64_t> minutes;
    UsageLabel expected;
  } cases[] = {
      {300, {"five_hour", "5-hour"}},         {10080, {"seven_day", "Weekly"}}, {1440, {"primary", "1-day"}},
      {20160, {"primary", "14-day"}},         {120, {"primary", "2-hour"}},     {90, {"primary", "90-minute"}},
      {299, {"primary", "299-minute"}},       {0, {"primary", "primary"}},      {-60, {"primary", "primary"}},
      {std::nullopt, {"primary", "primary"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes ? std::to_string(*c.minutes) : "absent");
    EXPECT_EQ(UsageLabels::window(c.minutes, "primary"), c.expected);
  }
}

}  // namespace
}  // namespace corvane
