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
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
  // Unordered as far as the document goes: the order lives in the order table.
  class Object;
  using Array = std::vector<Value>;

  // An object's members: unique names, each with its value, iterated by name in byte order (for
  // UTF-8 that is ascending code point order, the order the writer wants for members it has no
  // record of). The interface is std::map's, but the members sit in one sorted vector: one
  // allocation per object instead of one per member. So, unlike std::map, inserting or erasing a
  // member invalidates iterators and references to the members after it.
  class Object {
   public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<std::string, Value>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    Object() = default;
    // A repeated name keeps its first value, as in std::map.
    Object(std::initializer_list<value_type> members);

    iterator begin() { return members_.begin(); }
    iterator end() { return members_.end(); }
    const_iterator begin() const { return members_.begin(); }
    const_iterator end() const { return members_.end(); }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    void clear() { members_.clear(); }

    iterator find(std::string_view name);
    const_iterator find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != end(); }
    std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
    // Throw std::out_of_range when the name is missing.
    Value& at(std::string_view name);
    const Value& at(std::string_view name) const;
    // The value under `name`, inserted as null when missing.
    Value& operator[](std::string_view name);

    // Inserts `name` with a value made of `args` unless the name is present.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args);
    template <typename V>
    std::pair<iterator, bool> emplace(std::string_view name, V&& value) {
      return try_emplace(name, std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(value_type member) { return try_emplace(member.first, std::move(member.second)); }
    template <typename V>
    std::pair<iterator, bool> insert_or_assign(std::string_view name, V&& value);

    iterator erase(const_iterator position) { return members_.erase(position); }
    std::size_t erase(std::string_view name);

    bool operator==(const Object& other) const;

    // Adopts members whose names are already unique and ascending (the reader builds them so).
    static Object fromSorted(std::vector<value_type> members);

   private:
    iterator lowerBound(std::string_view name);
    std::vector<value_type> members_;
  };
  class Order;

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

  // The order table: path and shape keys to member names in order of first occurrence. A large
  // file records thousands of entries, so they are packed: every key and name in one text buffer,
  // spans into it, and an open-addressing index, instead of a string and a vector per entry.
  //
  //   LosslessJSON::Order order{{"p:", {"version", "statusLine"}}};
  //   if (auto names = order.find("p:")) for (std::string_view name : *names) ...
  class Order {
   public:
    // The names of one entry, in order: a view that lives as long as the table is not changed.
    class Names {
     public:
      class Iterator;
      Iterator begin() const;
      Iterator end() const;
      std::size_t size() const { return count_; }

     private:
      friend class Order;
      Names(const Order* order, std::size_t first, std::size_t count) : order_(order), first_(first), count_(count) {}
      const Order* order_;
      std::size_t first_;
      std::size_t count_;
    };

    Order() = default;
    Order(std::initializer_list<std::pair<std::string_view, std::initializer_list<std::string_view>>> entries);

    // Sets the entry under `key`, replacing an earlier one.
    void assign(std::string_view key, const std::vector<std::string_view>& names);
    // Adds the entry under `key` unless the key is taken; the first entry of a key stays.
    void add(std::string_view key, const std::vector<std::string_view>& names);

    std::optional<Names> find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The same keys with the same names, whatever the order they were recorded in.
    bool operator==(const Order& other) const;

   private:
    struct Span {
      std::size_t offset;
      std::size_t length;
    };
    struct Entry {
      Span key;
      std::size_t firstName;
      std::size_t nameCount;
    };
    std::string_view text(Span span) const { return std::string_view(text_).substr(span.offset, span.length); }
    Span store(std::string_view bytes);
    // The slot that holds `key`, or the empty slot where it would go.
    std::size_t slot(std::string_view key, std::size_t hash) const;
    void setNames(Entry& entry, const std::vector<std::string_view>& names);
    void put(std::string_view key, const std::vector<std::string_view>& names, bool replace);

    std::string text_;
    std::vector<Span> names_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // entry index + 1, 0 for an empty slot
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

template <typename... Args>
std::pair<LosslessJSON::Object::iterator, bool> LosslessJSON::Object::try_emplace(std::string_view name,
                                                                                  Args&&... args) {
  const iterator at = lowerBound(name);
  if (at != members_.end() && at->first == name) return {at, false};
  return {members_.emplace(at, std::string(name), Value(std::forward<Args>(args)...)), true};
}

template <typename V>
std::pair<LosslessJSON::Object::iterator, bool> LosslessJSON::Object::insert_or_assign(std::string_view name,
                                                                                       V&& value) {
  auto [at, inserted] = try_emplace(name);
  at->second = Value(std::forward<V>(value));
  return {at, inserted};
}

class LosslessJSON::Order::Names::Iterator {
 public:
  std::string_view operator*() const { return order_->text(order_->names_[index_]); }
  Iterator& operator++() {
    ++index_;
    return *this;
  }
  bool operator==(const Iterator& other) const = default;

 private:
  friend class Names;
  Iterator(const Order* order, std::size_t index) : order_(order), index_(index) {}
  const Order* order_;
  std::size_t index_;
};

inline LosslessJSON::Order::Names::Iterator LosslessJSON::Order::Names::begin() const {
  return Iterator(order_, first_);
}
inline LosslessJSON::Order::Names::Iterator LosslessJSON::Order::Names::end() const {
  return Iterator(order_, first_ + count_);
}

}  // namespace corvane
