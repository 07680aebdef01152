/*
 * Tests LosslessJSON: reading and its error offsets, the order table that reading records, the
 * fixed layout the writer prints, round trips through parse and serialize, and the helpers
 * indentUnit, setHint, escapePathComponent and quote. Most tests are tables of input and expected
 * output, checked in a loop under SCOPED_TRACE so a failure names its input. The tests share no
 * state and may run in any order.
 */
#include "corvane/install/lossless_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Value = LosslessJSON::Value;
using Object = LosslessJSON::Object;
using Array = LosslessJSON::Array;

// A parse followed by serialize, with the indentation unit taken from the same text. A file
// already in the writer's layout comes back byte for byte.
std::string rewrite(const std::string& text) {
  const LosslessJSON::Document doc = LosslessJSON::parse(text);
  return LosslessJSON::serialize(doc.root, doc.order, LosslessJSON::indentUnit(text));
}

// For example, nested(2, "1") is "[[1]]".
std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Offsets count bytes from the start of the raw data, a skipped byte order mark included, so the
// bare mark fails at byte 3. On a mismatched literal the offset is the first wrong byte: in "fase"
// that is the "s" at byte 2. The depth cases show the limit counts every value, scalars too. 256
// brackets around "1" fail at the "1", byte 256. After "{\"a\":" (bytes 0 to 4) and 255 brackets
// (5 to 259), the "{" at byte 260 fails.
TEST(LosslessJSON, ReportsEachReadingFailureWithItsOffset) {
  static const struct {
    std::string input;
    const char* message;
  } cases[] = {
      {"", "JSON error at byte 0: unexpected end of file"},
      {"\xEF\xBB\xBF", "JSON error at byte 3: unexpected end of file"},
      {"  \n", "JSON error at byte 3: unexpected end of file"},
      {"tru", "JSON error at byte 3: expected true"},
      {"fase", "JSON error at byte 2: expected false"},
      {"nul", "JSON error at byte 3: expected null"},
      {"[1,]", "JSON error at byte 3: unexpected character"},
      {"{\"a\":1,}", "JSON error at byte 7: expected a key"},
      {"{\"a\":1,  ", "JSON error at byte 9: expected a key"},
      {"{,}", "JSON error at byte 1: expected a key"},
      {"{", "JSON error at byte 1: expected a key"},
      {"{\"a\" 1}", "JSON error at byte 5: expected :"},
      {"{\"a\"", "JSON error at byte 4: expected :"},
      {"{\"a\":1", "JSON error at byte 6: unexpected end of file"},
      {"{\"a\":1 \"b\":2}", "JSON error at byte 7: expected , or }"},
      {"{\"a\":1,\"b\":2]", "JSON error at byte 12: expected , or }"},
      {"[1 2]", "JSON error at byte 3: expected , or ]"},
      {"[1", "JSON error at byte 2: unexpected end of file"},
      {"[", "JSON error at byte 1: unexpected end of file"},
      {"01", "JSON error at byte 1: unexpected text after the JSON value"},
      {"{} x", "JSON error at byte 3: unexpected text after the JSON value"},
      {"1.", "JSON error at byte 2: expected digits after ."},
      {"1.e5", "JSON error at byte 2: expected digits after ."},
      {"1e", "JSON error at byte 2: expected digits in exponent"},
      {"1E+", "JSON error at byte 3: expected digits in exponent"},
      {"-", "JSON error at byte 1: unexpected character"},
      {"-a", "JSON error at byte 1: unexpected character"},
      {"+1", "JSON error at byte 0: unexpected character"},
      {"]", "JSON error at byte 0: unexpected character"},
      {"\"", "JSON error at byte 1: unterminated string"},
      {"\"abc", "JSON error at byte 4: unterminated string"},
      {"\"a\\n", "JSON error at byte 4: unterminated string"},
      {"\"\\", "JSON error at byte 2: unterminated escape"},
      {"\"\\x\"", "JSON error at byte 3: invalid escape"},
      {"\"\\u12\"", "JSON error at byte 3: invalid \\u escape"},
      {"\"\\u12", "JSON error at byte 3: invalid \\u escape"},
      {"\"\\uGHIJ\"", "JSON error at byte 3: invalid \\u escape"},
      {"\"\\uD83D\"", "JSON error at byte 7: invalid \\u escape"},
      {"\"\\uD83D\\u0041\"", "JSON error at byte 7: invalid \\u escape"},
      {"\"\\uDC00\"", "JSON error at byte 7: invalid \\u escape"},
      {"\"a\tb\"", "JSON error at byte 2: control character in string"},
      {"\"a\nb\"", "JSON error at byte 2: control character in string"},
      {"\"\xFF\"", "JSON error at byte 2: invalid UTF-8"},
      {"\"ab\xC3\\n\"", "JSON error at byte 4: invalid UTF-8"},
      {"\"\xC0\xAF\"", "JSON error at byte 3: invalid UTF-8"},
      {"\"\xED\xA0\x80\"", "JSON error at byte 4: invalid UTF-8"},
      {"\"\xF4\x90\x80\x80\"", "JSON error at byte 5: invalid UTF-8"},
      {nested(256, "1"), "JSON error at byte 256: nested too deeply"},
      {"{\"a\":" + nested(255, "{}") + "}", "JSON error at byte 260: nested too deeply"},
  };
  // Only ParseError is caught, so any other exception also fails the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      LosslessJSON::parse(c.input);
      ADD_FAILURE() << "parsed";
    } catch (const LosslessJSON::ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(LosslessJSON, ReadsValuesWithEscapesDecoded) {
  static const struct {
    std::string input;
    Value value;
  } cases[] = {
      {"\"\\uD83D\\uDE00\"", Value("\xF0\x9F\x98\x80")},
      {"\"\\u00e9\\/\\\"\\\\\\b\\f\\n\\r\\t\"", Value("\xC3\xA9/\"\\\b\f\n\r\t")},
      {"\"\\u0000\"", Value(std::string(1, '\0'))},
      {"\"caf\xC3\xA9 \xE2\x9C\x93\"", Value("caf\xC3\xA9 \xE2\x9C\x93")},
      {"\xEF\xBB\xBF [true, false, null]\r\n", Value(Array{Value(true), Value(false), Value(LosslessJSON::Null{})})},
      {"-0.5e-3", Value(JSONNumber{"-0.5e-3"})},
      {"{\"a\":1,\"b\":2,\"a\":3}", Value(Object{{"a", JSONNumber{"3"}}, {"b", JSONNumber{"2"}}})},
      {nested(255, "7"),
       [] {
         Value v(JSONNumber{"7"});
         for (int i = 0; i < 255; ++i) v = Value(Array{v});
         return v;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(LosslessJSON::parse(c.input).root, c.value);
  }
}

// Each object gets a "p:" entry under its path. An object whose path has a numeric component also
// gets an "s:" entry under its shape. Objects 0 and 1 share a shape, and the shape entry keeps the
// first one's order. "12" counts as a numeric component. For the repeated "a", the root lists "a"
// once, at its first place, but "p:/a" holds the later object's names.
TEST(LosslessJSON, RecordsPathAndShapeEntries) {
  const LosslessJSON::Document doc = LosslessJSON::parse(R"({
    "hooks": {"PreToolUse": [{"matcher": "*", "hooks": []}, {"hooks": [], "matcher": "Bash"}, {}]},
    "a/b~c": {"z": 1, "y": 2},
    "12": {"q": 1, "p": 2},
    "a": {"x": 1}, "a": {"w": 2}
  })");
  const LosslessJSON::Order expected = {
      {"p:", {"hooks", "a/b~c", "12", "a"}},
      {"p:/hooks", {"PreToolUse"}},
      {"p:/hooks/PreToolUse/0", {"matcher", "hooks"}},
      {"p:/hooks/PreToolUse/1", {"hooks", "matcher"}},
      {"p:/hooks/PreToolUse/2", {}},
      {"s:/hooks/PreToolUse/*|hooks\x01matcher", {"matcher", "hooks"}},
      {"s:/hooks/PreToolUse/*|", {}},
      {"p:/a~1b~0c", {"z", "y"}},
      {"p:/12", {"q", "p"}},
      {"s:/*|p\x01q", {"q", "p"}},
      {"p:/a", {"w"}},
  };
  EXPECT_EQ(doc.order, expected);
}

// The name "12" in the test above counts as a component in the same way as an array index.
TEST(LosslessJSON, ShapeKeysNeedANumericComponent) {
  static const struct {
    const char* path;
    std::vector<std::string> keys;
    std::optional<std::string> hint;
  } cases[] = {
      {"/hooks/PreToolUse/0", {"matcher", "hooks"}, "s:/hooks/PreToolUse/*|hooks\x01matcher"},
      {"/0/x/17", {}, "s:/*/x/*|"},
      {"/hooks/PreToolUse", {"a"}, std::nullopt},
      {"", {"a"}, std::nullopt},
      {"/\xD9\xA3",
       {"b", "a"},
       "s:/*|a\x01"
       "b"},                           // ARABIC-INDIC DIGIT THREE
      {"/\xC2\xBD", {"a"}, "s:/*|a"},  // VULGAR FRACTION ONE HALF
      {"/1a", {"a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LosslessJSON::setHint(c.path, c.keys), c.hint);
  }
  // Tildes are escaped before slashes. In the other order, the "~1" made from "/" would become
  // "~01".
  EXPECT_EQ(LosslessJSON::escapePathComponent("~a/b~"), "~0a~1b~0");
}

// Empty containers print as "{}" and "[]" on one line.
TEST(LosslessJSON, WritesTheFixedLayout) {
  const LosslessJSON::Order order = {{"p:", {"a", "b"}}};
  EXPECT_EQ(LosslessJSON::serialize(Value(Object{{"b", Array{}}, {"a", JSONNumber{"1"}}}), order, "  "),
            "{\n  \"a\": 1,\n  \"b\": []\n}");
  EXPECT_EQ(LosslessJSON::serialize(Value(Array{Value(Object{}), Value(Array{Value(1)})}), {}, "\t"),
            "[\n\t{},\n\t[\n\t\t1\n\t]\n]");
  EXPECT_EQ(LosslessJSON::serialize(Value("x"), {}, "  "), "\"x\"");

  // write() at a nested path and indentation finds that path's recorded order.
  std::string out = "> ";
  // The first line is not indented, because the caller has already placed the value. Members get
  // indent plus unit, and the closing brace gets the indent. The recorded order for "p:/o" puts
  // "y" before "x", although the Object iterates "x" first.
  LosslessJSON::write(Value(Object{{"x", true}, {"y", LosslessJSON::Null{}}}), "/o", "  ", "  ", {{"p:/o", {"y", "x"}}},
                      out);
  EXPECT_EQ(out, "> {\n    \"y\": null,\n    \"x\": true\n  }");
}

TEST(LosslessJSON, RoundTripsFilesInTheWritersLayout) {
  static const char* const cases[] = {
      "{\n  \"b\": [\n    1.50,\n    -0,\n    1E+2,\n    0.0\n  ],\n  \"a\": {},\n  \"c\": \"\\u2028\\t\"\n}",
      "{\n    \"type\": \"command\",\n    \"command\": \"x\",\n    \"timeout\": 5\n}",
      "{\n\t\"z\": [\n\t\t{\n\t\t\t\"matcher\": \"*\",\n\t\t\t\"hooks\": []\n\t\t}\n\t],\n\t\"a\": null\n}",
      "[]",
      "\"\\u001f\"",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rewrite(text), text);
  }
}

TEST(LosslessJSON, NormalisesLayoutEscapesAndDuplicates) {
  static const struct {
    std::string input;
    const char* output;
  } cases[] = {
      {"\xEF\xBB\xBF{\"a\":1,\"b\":2,\"a\":3}\r\n", "{\n  \"a\": 3,\n  \"b\": 2\n}"},
      {"{\r\n  \"p\" : \"\\u00e9\\/\"\r\n}", "{\n  \"p\": \"\xC3\xA9/\"\n}"},
      {"[\"\\u2029\\u0001\\\"\"]", "[\n  \"\\u2029\\u0001\\\"\"\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(rewrite(c.input), c.output);
  }
}

// Names with no record ("added", "zeta") go after the recorded ones, ascending. After the erase,
// the remaining list elements and the appended one print "matcher" before "hooks". This comes from
// the recorded order, not from the Object's byte order.
TEST(LosslessJSON, KeepsMemberOrderAcrossEdits) {
  LosslessJSON::Document doc = LosslessJSON::parse(
      R"({"type": "command", "command": "x", "timeout": 5,
          "list": [{"matcher": "a", "hooks": []}, {"matcher": "b", "hooks": [1]}]})");
  Object& root = doc.root.object();
  root["zeta"] = Value(1);
  root["added"] = Value(2);
  // The reference is taken after both insertions. Inserting into the sorted vector invalidates
  // references to later members, and "added" sorts before "list".
  Array& list = root["list"].array();
  list.erase(list.begin());
  list.push_back(Value(Object{{"hooks", Array{}}, {"matcher", "c"}}));
  EXPECT_EQ(LosslessJSON::serialize(doc.root, doc.order, "  "),
            "{\n"
            "  \"type\": \"command\",\n"
            "  \"command\": \"x\",\n"
            "  \"timeout\": 5,\n"
            "  \"list\": [\n"
            "    {\n      \"matcher\": \"b\",\n      \"hooks\": [\n        1\n      ]\n    },\n"
            "    {\n      \"matcher\": \"c\",\n      \"hooks\": []\n    }\n"
            "  ],\n"
            "  \"added\": 2,\n"
            "  \"zeta\": 1\n"
            "}");
}

// Byte order puts "PreToolUse" (0x50) before "enabled" (0x65) before "été" (0xC3).
TEST(LosslessJSON, ObjectsHoldOneValuePerNameInByteOrder) {
  // Built by hand, as with std::map: a repeated name keeps its first value.
  Object built{{"enabled", 1}, {"\xC3\xA9t\xC3\xA9", 2}, {"PreToolUse", 3}, {"enabled", 4}};
  std::vector<std::string> names;
  for (const auto& [name, value] : built) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"PreToolUse", "enabled", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(built.at("enabled"), Value(1));
  EXPECT_FALSE(built.try_emplace("enabled", 5).second);
  // This returns false because the name already existed, but it still overwrites the value with 6.
  EXPECT_FALSE(built.insert_or_assign("enabled", 6).second);
  EXPECT_EQ(built["enabled"], Value(6));
  EXPECT_EQ(built.erase("PreToolUse"), 1u);
  EXPECT_EQ(built.erase("PreToolUse"), 0u);
  // operator[] inserts a null member, so the count becomes 3: "enabled", "été" and "new".
  EXPECT_TRUE(built["new"].isNull());
  EXPECT_EQ(built.size(), 3u);

  // Read: a repeated name takes the last value and keeps its first place, at every level.
  const LosslessJSON::Document doc =
      LosslessJSON::parse(R"({"b": 1, "a": 2, "b": 3, "c": {"y": 1, "x": 2, "y": 3, "y": 4}, "a": 5})");
  EXPECT_EQ(doc.root, Value(Object{{"a", JSONNumber{"5"}},
                                   {"b", JSONNumber{"3"}},
                                   {"c", Object{{"x", JSONNumber{"2"}}, {"y", JSONNumber{"4"}}}}}));
  EXPECT_EQ(LosslessJSON::serialize(doc.root, doc.order, "  "),
            "{\n  \"b\": 3,\n  \"a\": 5,\n  \"c\": {\n    \"y\": 4,\n    \"x\": 2\n  }\n}");
}

// Integers print exactly, even -9007199254740993, which a double cannot hold. Doubles print like
// the cases show: 5.0 as "5", -0.0 as "0", 1e15 as "1e+15".
TEST(LosslessJSON, WritesPlainNumbers) {
  static const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value(600), "600"},
      {Value(std::int64_t{-9007199254740993}), "-9007199254740993"},
      {Value(5.0), "5"},
      {Value(-0.0), "0"},
      {Value(0.25), "0.25"},
      {Value(1e15), "1e+15"},
      {Value(999999999999999.0), "999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LosslessJSON::serialize(c.value, {}, "  "), c.text);
  }
}

// The error is raised even though the number sits two levels deep, and the offset is 0 because
// there is no input to point into.
TEST(LosslessJSON, RefusesToWriteNonFiniteNumbers) {
  static const struct {
    double value;
    const char* message;
  } cases[] = {
      {std::numeric_limits<double>::infinity(), "JSON error at byte 0: cannot write inf as JSON"},
      {-std::numeric_limits<double>::infinity(), "JSON error at byte 0: cannot write -inf as JSON"},
      {std::nan(""), "JSON error at byte 0: cannot write nan as JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      LosslessJSON::serialize(Value(Object{{"t", Array{Value(c.value)}}}), {}, "  ");
      ADD_FAILURE() << "written";
    } catch (const LosslessJSON::ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.offset(), 0u);
    }
  }
}

// The first line never counts. A mixed space-and-tab run is passed over, so the next line's three
// spaces win. Blank lines are skipped. A first indented run of ten spaces is longer than 8, which
// gives the default. A CRLF file also gives the default.
TEST(LosslessJSON, FindsTheIndentationUnit) {
  static const struct {
    const char* text;
    const char* unit;
  } cases[] = {
      {"{\"a\": 1}", "  "},
      {"{\n\t\"a\": 1\n}", "\t"},
      {"{\n    \"a\": 1\n}\n", "    "},
      {"{\n \t\"a\": {\n   \"b\": 1\n }\n}", "   "},
      {"{\r\n    \"a\": 1\r\n}\r\n", "  "},
      {"\n\n{\n\n\n      \"a\": 1}", "      "},
      {"{\n          \"a\": 1,\n\"b\": 2\n}", "  "},
      {"{\n\"a\": 1\n}", "  "},
      {"", "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LosslessJSON::indentUnit(c.text), c.unit);
  }
}

TEST(LosslessJSON, QuotesText) {
  static const struct {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"a/b", "\"a/b\""},
      {"\b\t\n\f\r\"\\", "\"\\b\\t\\n\\f\\r\\\"\\\\\""},
      {std::string("\0\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA", "\"\\u2028\\u2029\xE2\x80\xAA\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(LosslessJSON::quote(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace corvane
