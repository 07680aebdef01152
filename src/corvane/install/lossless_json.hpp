// LosslessJSON: reads and writes the agents' settings files so that an edit keeps what the user
// wrote: the member order of every object, the spelling of every number and the indentation unit.
//
//   auto [root, order] = LosslessJSON::parse(bytes);        // throws LosslessJSON::ParseError
//   std::string unit = LosslessJSON::indentUnit(bytes);
//   root.object()["hooks"] = LosslessJSON::Object{};        // change the tree directly
//   std::string text = LosslessJSON::serialize(root, order, unit);
//
// Reading gives a plain value tree (objects are unordered maps) plus an order table: the member
// names of every object read, keyed by the object's path ("p:/hooks") and, for objects inside
// arrays, by their shape ("s:/hooks/PreToolUse/*|hooks\x01matcher"), so an object that moved to
// another array index, or a new object shaped like a recorded one, keeps or takes that order.
// Writing prints one fixed layout: one member or element per line, ": " after names, numbers as
// they were read, members in recorded order and then the others ascending.
//
// Every operation is a pure function of its arguments and may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// A number kept as the exact text it was read with ("1.50", "-0", "1E+2"). Equal when the texts
// are equal, so "1.0" and "1" differ.
struct JSONNumber {
  std::string literal;
  bool operator==(const JSONNumber&) const = default;
};

class LosslessJSON {
 public:
  class Value;
  // The null marker (a value, not an absent one).
  struct Null {
    bool operator==(const Null&) const = default;
  };
  // Unordered as far as the document goes: the order lives in the order table. std::map iterates
  // by bytes, which for UTF-8 is ascending code point order, the order the writer wants for
  // members it has no record of.
  using Object = std::map<std::string, Value, std::less<>>;
  using Array = std::vector<Value>;
  // Path and shape keys to member names in order of first occurrence.
  using Order = std::unordered_map<std::string, std::vector<std::string>>;

  // One value of a tree. Read trees hold Null, bool, JSONNumber, std::string, Array and Object;
  // trees that callers change may also hold plain integers and floating-point numbers.
  class Value {
   public:
    using Storage = std::variant<Null, bool, JSONNumber, std::string, Array, Object, std::int64_t, double>;

    Value() = default;
    Value(Null) {}
    Value(bool b) : v_(b) {}
    Value(JSONNumber n) : v_(std::move(n)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(std::int64_t i) : v_(i) {}
    Value(double d) : v_(d) {}

    template <typename T>
    bool is() const {
      return std::holds_alternative<T>(v_);
    }
    bool isNull() const { return is<Null>(); }
    bool isObject() const { return is<Object>(); }
    bool isArray() const { return is<Array>(); }
    bool isString() const { return is<std::string>(); }

    // Checked access: throw std::bad_variant_access on the wrong kind.
    Object& object() { return std::get<Object>(v_); }
    const Object& object() const { return std::get<Object>(v_); }
    Array& array() { return std::get<Array>(v_); }
    const Array& array() const { return std::get<Array>(v_); }
    const std::string& string() const { return std::get<std::string>(v_); }

    // Unchecked-kind access: nullptr when the value is of another kind.
    template <typename T>
    T* getIf() {
      return std::get_if<T>(&v_);
    }
    template <typename T>
    const T* getIf() const {
      return std::get_if<T>(&v_);
    }

    const Storage& storage() const { return v_; }
    bool operator==(const Value& other) const { return v_ == other.v_; }

   private:
    Storage v_;
  };

  // Where and why reading (or writing) failed. what() is the user-facing text:
  // "JSON error at byte 7: expected a key".
  class ParseError : public std::runtime_error {
   public:
    ParseError(std::size_t offset, std::string reason);
    std::size_t offset() const { return offset_; }
    const std::string& reason() const { return reason_; }

   private:
    std::size_t offset_;
    std::string reason_;
  };

  struct Document {
    Value root;
    Order order;
  };

  // Reads raw file bytes (a UTF-8 byte order mark is skipped). Throws ParseError.
  static Document parse(std::string_view data);

  // The indentation unit of existing file bytes: the first leading run of only spaces or only
  // tabs, at most 8 long, on a line after the first; two spaces when there is none.
  static std::string indentUnit(std::string_view data);

  // The text of `value` in the fixed layout, without a final line feed. Throws ParseError (offset
  // 0) for a floating-point number that is infinite or not a number.
  static std::string serialize(const Value& value, const Order& order, std::string_view unit);

  // The recursive writer: appends the text of `value`, found at `path`, indented by `indent`.
  static void write(const Value& value, std::string_view path, std::string_view indent, std::string_view unit,
                    const Order& order, std::string& into);

  // A JSON string literal of `text` (control characters, U+2028 and U+2029 escaped).
  static std::string quote(std::string_view text);

  // The shape key of an object at `path` with member names `keys`, or nothing when the path has
  // no numeric component. `keys` need not be sorted.
  static std::optional<std::string> setHint(std::string_view path, std::vector<std::string> keys);

  // The path component for a member name: "~" becomes "~0", then "/" becomes "~1".
  static std::string escapePathComponent(std::string_view name);

  class Parser;
};

}  // namespace corvane
