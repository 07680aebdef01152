#include "corvane/install/lossless_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "corvane/install/numeric_character.hpp"

namespace corvane {
namespace {

constexpr std::size_t kMaxDepth = 255;
constexpr char kNameSeparator = '\x01';

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one scalar at `i` and advances past it; false (i unchanged) for anything a strict
// decoder would replace: stray continuation bytes, overlong forms, surrogates, values past 10FFFF.
bool decodeUtf8(std::string_view s, std::size_t& i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  std::size_t length;
  char32_t value;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07u, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - i < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3Fu);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  i += length;
  return true;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  char32_t c;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!decodeUtf8(s, i, c)) return false;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A path component that stands for an array index, or a member name made only of characters with
// a numeric value.
bool isNumericComponent(std::string_view component) {
  if (component.empty()) return false;
  std::size_t i = 0;
  while (i < component.size()) {
    const auto b = static_cast<unsigned char>(component[i]);
    if (b < 0x80) {
      if (!isDigit(b)) return false;
      ++i;
      continue;
    }
    char32_t c;
    if (!decodeUtf8(component, i, c) || !isNumericCharacter(c)) return false;
  }
  return true;
}

void appendEscapedComponent(std::string& out, std::string_view name) {
  if (name.find_first_of("~/") == std::string_view::npos) {
    out.append(name);
    return;
  }
  for (char c : name) {
    if (c == '~') {
      out.append("~0");
    } else if (c == '/') {
      out.append("~1");
    } else {
      out.push_back(c);
    }
  }
}

void appendIndex(std::string& out, std::size_t index) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, index);
  out.append(buffer, result.ptr);
}

}  // namespace

// A path as the reader and the writer walk it: the path itself, its shape pattern (numeric
// components as "*") and how many numeric components it has, each grown and cut back in step.
// (Not file-local: LosslessJSON::Parser, which has external linkage, holds one.)
class PathTrack {
 public:
  PathTrack() = default;
  explicit PathTrack(std::string_view path) {
    if (path.empty()) return;
    // The leading empty component (paths start with "/") and every other one are kept.
    std::size_t start = 0;
    bool first = true;
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::string_view component =
          path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (!first) {
        path_.push_back('/');
        pattern_.push_back('/');
      }
      first = false;
      path_.append(component);
      if (isNumericComponent(component)) {
        pattern_.push_back('*');
        ++numeric_;
      } else {
        pattern_.append(component);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }

  struct Mark {
    std::size_t path, pattern, numeric;
  };
  Mark mark() const { return {path_.size(), pattern_.size(), numeric_}; }
  void restore(const Mark& m) {
    path_.resize(m.path);
    pattern_.resize(m.pattern);
    numeric_ = m.numeric;
  }

  void pushMember(std::string_view name) {
    path_.push_back('/');
    appendEscapedComponent(path_, name);
    pattern_.push_back('/');
    if (isNumericComponent(name)) {
      pattern_.push_back('*');
      ++numeric_;
    } else {
      appendEscapedComponent(pattern_, name);
    }
  }
  void pushIndex(std::size_t index) {
    path_.push_back('/');
    appendIndex(path_, index);
    pattern_.append("/*");
    ++numeric_;
  }

  const std::string& path() const { return path_; }
  bool hasNumeric() const { return numeric_ > 0; }

  // "s:" + pattern + "|" + the names, ascending, joined with U+0001. `sortedNames` yields the names
  // in ascending order.
  template <typename Names>
  void shapeKey(std::string& out, const Names& sortedNames) const {
    out.assign("s:");
    out.append(pattern_);
    out.push_back('|');
    bool first = true;
    for (std::string_view name : sortedNames) {
      if (!first) out.push_back(kNameSeparator);
      first = false;
      out.append(name);
    }
  }
  void pathKey(std::string& out) const {
    out.assign("p:");
    out.append(path_);
  }

 private:
  std::string path_;
  std::string pattern_;
  std::size_t numeric_ = 0;
};

namespace {

// Yields the keys of an object (ascending) as string_views.
struct KeysOf {
  const LosslessJSON::Object& object;
  struct Iterator {
    LosslessJSON::Object::const_iterator it;
    std::string_view operator*() const { return it->first; }
    Iterator& operator++() {
      ++it;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return it != other.it; }
  };
  Iterator begin() const { return {object.begin()}; }
  Iterator end() const { return {object.end()}; }
};

std::string doubleText(double d) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, result.ptr);
}

}  // namespace

LosslessJSON::Object::Object(std::initializer_list<value_type> members) {
  members_.reserve(members.size());
  for (const value_type& member : members) try_emplace(member.first, member.second);
}

LosslessJSON::Object::iterator LosslessJSON::Object::lowerBound(std::string_view name) {
  return std::lower_bound(members_.begin(), members_.end(), name,
                          [](const value_type& member, std::string_view key) { return member.first < key; });
}

LosslessJSON::Object::iterator LosslessJSON::Object::find(std::string_view name) {
  const iterator at = lowerBound(name);
  return at != members_.end() && at->first == name ? at : members_.end();
}

LosslessJSON::Object::const_iterator LosslessJSON::Object::find(std::string_view name) const {
  return const_cast<Object*>(this)->find(name);
}

LosslessJSON::Value& LosslessJSON::Object::at(std::string_view name) {
  const iterator found = find(name);
  if (found == members_.end()) throw std::out_of_range("no member " + std::string(name));
  return found->second;
}

const LosslessJSON::Value& LosslessJSON::Object::at(std::string_view name) const {
  return const_cast<Object*>(this)->at(name);
}

LosslessJSON::Value& LosslessJSON::Object::operator[](std::string_view name) {
  return try_emplace(name).first->second;
}

std::size_t LosslessJSON::Object::erase(std::string_view name) {
  const iterator found = find(name);
  if (found == members_.end()) return 0;
  members_.erase(found);
  return 1;
}

bool LosslessJSON::Object::operator==(const Object& other) const {
  return members_ == other.members_;
}

LosslessJSON::Object LosslessJSON::Object::fromSorted(std::vector<value_type> members) {
  Object object;
  object.members_ = std::move(members);
  return object;
}

LosslessJSON::Order::Order(
    std::initializer_list<std::pair<std::string_view, std::initializer_list<std::string_view>>> entries) {
  for (const auto& [key, names] : entries) assign(key, std::vector<std::string_view>(names));
}

LosslessJSON::Order::Span LosslessJSON::Order::store(std::string_view bytes) {
  const Span span{text_.size(), bytes.size()};
  text_.append(bytes);
  return span;
}

std::size_t LosslessJSON::Order::slot(std::string_view key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t index = slots_[i];
    if (index == 0 || text(entries_[index - 1].key) == key) return i;
  }
}

void LosslessJSON::Order::setNames(Entry& entry, const std::vector<std::string_view>& names) {
  entry.firstName = names_.size();
  entry.nameCount = names.size();
  for (std::string_view name : names) names_.push_back(store(name));
}

void LosslessJSON::Order::put(std::string_view key, const std::vector<std::string_view>& names, bool replace) {
  // At most half full, so every probe ends at an empty slot soon.
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    std::vector<std::uint32_t> grown(std::max<std::size_t>(16, slots_.size() * 2), 0);
    slots_.swap(grown);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::string_view existing = text(entries_[i].key);
      slots_[slot(existing, std::hash<std::string_view>{}(existing))] = static_cast<std::uint32_t>(i + 1);
    }
  }
  const std::size_t at = slot(key, std::hash<std::string_view>{}(key));
  if (slots_[at] != 0) {
    if (replace) setNames(entries_[slots_[at] - 1], names);
    return;
  }
  Entry entry{store(key), 0, 0};
  setNames(entry, names);
  entries_.push_back(entry);
  slots_[at] = static_cast<std::uint32_t>(entries_.size());
}

void LosslessJSON::Order::assign(std::string_view key, const std::vector<std::string_view>& names) {
  put(key, names, true);
}

void LosslessJSON::Order::add(std::string_view key, const std::vector<std::string_view>& names) {
  put(key, names, false);
}

std::optional<LosslessJSON::Order::Names> LosslessJSON::Order::find(std::string_view key) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t index = slots_[slot(key, std::hash<std::string_view>{}(key))];
  if (index == 0) return std::nullopt;
  const Entry& entry = entries_[index - 1];
  return Names(this, entry.firstName, entry.nameCount);
}

bool LosslessJSON::Order::operator==(const Order& other) const {
  if (size() != other.size()) return false;
  for (const Entry& entry : entries_) {
    const std::optional<Names> theirs = other.find(text(entry.key));
    if (!theirs || theirs->size() != entry.nameCount) return false;
    auto it = theirs->begin();
    for (std::size_t i = 0; i < entry.nameCount; ++i, ++it) {
      if (text(names_[entry.firstName + i]) != *it) return false;
    }
  }
  return true;
}

LosslessJSON::ParseError::ParseError(std::size_t offset, std::string reason)
    : std::runtime_error("JSON error at byte " + std::to_string(offset) + ": " + reason),
      offset_(offset),
      reason_(std::move(reason)) {}

// The reading cursor: the input, the current offset and the order table being built.
class LosslessJSON::Parser {
 public:
  explicit Parser(std::string_view data) : data_(data) {}

  Document run() {
    if (data_.size() > 2 && data_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    skipSpace();
    Value root = value(0);
    skipSpace();
    if (pos_ < data_.size()) fail(pos_, "unexpected text after the JSON value");
    return Document{std::move(root), std::move(order_)};
  }

 private:
  [[noreturn]] static void fail(std::size_t offset, const char* reason) { throw ParseError(offset, reason); }
  bool atEnd() const { return pos_ >= data_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(data_[pos_]); }

  void skipSpace() {
    while (pos_ < data_.size() && isSpace(static_cast<unsigned char>(data_[pos_]))) ++pos_;
  }

  void expect(std::string_view literal) {
    for (char c : literal) {
      if (atEnd() || data_[pos_] != c) fail(pos_, literalError(literal));
      ++pos_;
    }
  }
  static const char* literalError(std::string_view literal) {
    if (literal == "true") return "expected true";
    if (literal == "false") return "expected false";
    if (literal == "null") return "expected null";
    return "expected :";
  }

  Value value(std::size_t depth) {
    if (depth > kMaxDepth) fail(pos_, "nested too deeply");
    if (atEnd()) fail(data_.size(), "unexpected end of file");
    switch (peek()) {
      case '"': return Value(string());
      case '[': return array(depth);
      case '{': return object(depth);
      case 't': expect("true"); return Value(true);
      case 'f': expect("false"); return Value(false);
      case 'n': expect("null"); return Value(Null{});
      default: return Value(number());
    }
  }

  Value object(std::size_t depth) {
    ++pos_;  // {
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      const Object members;
      recorded_.clear();
      record(members);
      return Value(members);
    }
    // The members go, in the order read, on a stack shared by all open objects (nested objects
    // push above them and pop before this one goes on), and become a sorted object at the end.
    const std::size_t membersMark = members_.size();
    while (true) {
      if (atEnd() || peek() != '"') fail(pos_, "expected a key");
      std::string name = string();
      skipSpace();
      expect(":");
      skipSpace();
      const PathTrack::Mark mark = path_.mark();
      path_.pushMember(name);
      Value member = value(depth + 1);
      path_.restore(mark);
      members_.emplace_back(std::move(name), std::move(member));
      skipSpace();
      if (atEnd()) fail(data_.size(), "unexpected end of file");
      const unsigned char c = peek();
      if (c == ',') {
        ++pos_;
        skipSpace();
        if (atEnd()) fail(data_.size(), "expected a key");
        continue;
      }
      if (c == '}') {
        ++pos_;
        Object members = collect(membersMark);
        record(members);
        return Value(std::move(members));
      }
      fail(pos_, "expected , or }");
    }
  }

  // Turns the members read from `mark` up (popped from the stack) into an object, and leaves in
  // recorded_ their names in order of first occurrence as views of the object's keys. A repeated
  // name takes the last value read and keeps its first position.
  Object collect(std::size_t mark) {
    const std::size_t count = members_.size() - mark;
    const auto member = [&](std::size_t i) -> Object::value_type& { return members_[mark + i]; };
    // Occurrence indexes sorted by name, ties in reading order.
    byName_.resize(count);
    for (std::size_t i = 0; i < count; ++i) byName_[i] = i;
    std::stable_sort(byName_.begin(), byName_.end(),
                     [&](std::size_t a, std::size_t b) { return member(a).first < member(b).first; });
    std::vector<Object::value_type> sorted;
    sorted.reserve(count);
    // For each occurrence, the position of its name in the object, or none for a repeat.
    constexpr std::size_t kRepeat = static_cast<std::size_t>(-1);
    position_.assign(count, kRepeat);
    for (std::size_t g = 0; g < count;) {
      std::size_t last = g;
      while (last + 1 < count && member(byName_[last + 1]).first == member(byName_[g]).first) ++last;
      position_[byName_[g]] = sorted.size();
      sorted.emplace_back(std::move(member(byName_[g]).first), std::move(member(byName_[last]).second));
      g = last + 1;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(mark), members_.end());
    Object object = Object::fromSorted(std::move(sorted));
    recorded_.clear();
    const auto begin = object.begin();
    for (std::size_t i = 0; i < count; ++i) {
      if (position_[i] != kRepeat) recorded_.push_back((begin + static_cast<std::ptrdiff_t>(position_[i]))->first);
    }
    return object;
  }

  // The path entry (a later object at the same path replaces it) and, inside arrays, the shape
  // entry (the first object of a shape keeps it), both with the names in recorded_.
  void record(const Object& members) {
    if (path_.hasNumeric()) {
      path_.shapeKey(scratch_, KeysOf{members});
      order_.add(scratch_, recorded_);
    }
    path_.pathKey(scratch_);
    order_.assign(scratch_, recorded_);
  }

  Value array(std::size_t depth) {
    ++pos_;  // [
    skipSpace();
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return Value(Array{});
    }
    // The elements go on a stack shared by all open arrays (its capacity is reused from array to
    // array) and move into an array of their exact count at the end: no regrowing per array.
    const std::size_t elementsMark = elements_.size();
    while (true) {
      const PathTrack::Mark mark = path_.mark();
      path_.pushIndex(elements_.size() - elementsMark);
      Value element = value(depth + 1);
      elements_.push_back(std::move(element));
      path_.restore(mark);
      skipSpace();
      if (atEnd()) fail(data_.size(), "unexpected end of file");
      const unsigned char c = peek();
      if (c == ',') {
        ++pos_;
        skipSpace();
        continue;
      }
      if (c == ']') {
        ++pos_;
        const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(elementsMark);
        Array elements(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
        elements_.erase(first, elements_.end());
        return Value(std::move(elements));
      }
      fail(pos_, "expected , or ]");
    }
  }

  std::string string() {
    ++pos_;  // "
    if (atEnd()) fail(data_.size(), "unterminated string");
    std::string out;
    while (true) {
      // A run of plain bytes up to a quotation mark or a backslash.
      const std::size_t start = pos_;
      bool ascii = true;
      while (true) {
        if (atEnd()) fail(data_.size(), "unterminated string");
        const unsigned char c = peek();
        if (c == '"' || c == '\\') break;
        if (c < 0x20) fail(pos_, "control character in string");
        if (c >= 0x80) ascii = false;
        ++pos_;
      }
      if (pos_ > start) {
        const std::string_view run = data_.substr(start, pos_ - start);
        if (!ascii && !validUtf8(run)) fail(pos_, "invalid UTF-8");
        out.append(run);
      }
      if (peek() == '"') {
        ++pos_;
        return out;
      }
      ++pos_;  // backslash
      if (atEnd()) fail(pos_, "unterminated escape");
      const unsigned char e = peek();
      ++pos_;
      switch (e) {
        case '"':
        case '/':
        case '\\': out.push_back(static_cast<char>(e)); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': appendUtf8(out, unicodeEscape()); break;
        default: fail(pos_, "invalid escape");
      }
      if (atEnd()) fail(data_.size(), "unterminated string");
    }
  }

  // After "\u": four hex digits, combined with a following low-surrogate escape when they are a
  // high surrogate.
  char32_t unicodeEscape() {
    const int first = hex4(pos_);
    if (first < 0) fail(pos_, "invalid \\u escape");
    pos_ += 4;
    char32_t scalar = static_cast<char32_t>(first);
    if (first >= 0xD800 && first <= 0xDBFF && data_.size() - pos_ >= 6 && data_[pos_] == '\\' &&
        data_[pos_ + 1] == 'u') {
      const int second = hex4(pos_ + 2);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        scalar = 0x10000 + (static_cast<char32_t>(first) - 0xD800) * 0x400 + (static_cast<char32_t>(second) - 0xDC00);
        pos_ += 6;
      }
    }
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
      fail(pos_, "invalid \\u escape");
    }
    return scalar;
  }

  // The value of four hex digits at `at`, or -1.
  int hex4(std::size_t at) const {
    if (data_.size() - at < 4) return -1;
    int value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = hexValue(static_cast<unsigned char>(data_[at + k]));
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  JSONNumber number() {
    const std::size_t start = pos_;
    if (!atEnd() && peek() == '-') ++pos_;
    if (atEnd() || !isDigit(peek())) fail(pos_, "unexpected character");
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (atEnd() || !isDigit(peek())) fail(pos_, "expected digits after .");
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd() || !isDigit(peek())) fail(pos_, "expected digits in exponent");
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    return JSONNumber{std::string(data_.substr(start, pos_ - start))};
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  Order order_;
  PathTrack path_;
  std::string scratch_;
  std::vector<Object::value_type> members_;
  std::vector<std::size_t> byName_;
  std::vector<std::size_t> position_;
  std::vector<std::string_view> recorded_;
  Array elements_;
};

LosslessJSON::Document LosslessJSON::parse(std::string_view data) {
  return Parser(data).run();
}

std::string LosslessJSON::indentUnit(std::string_view data) {
  // Lines split at a line feed that does not close a CR LF pair; empty lines do not count. The
  // scan stops at the first line after the first that has a usable indentation.
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    const bool split = i == data.size() || (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'));
    if (!split) continue;
    const std::string_view line = data.substr(start, i - start);
    start = i + 1;
    if (line.empty()) continue;
    if (++lines == 1) continue;
    const std::size_t run = std::min(line.find_first_not_of(" \t"), line.size());
    if (run == 0 || run > 8) continue;
    const std::string_view lead = line.substr(0, run);
    if (lead.find(lead[0] == ' ' ? '\t' : ' ') != std::string_view::npos) continue;
    return std::string(lead);
  }
  return "  ";
}

namespace {

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain = 0;
  auto flush = [&](std::size_t upTo) { out.append(text.substr(plain, upTo - plain)); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char unicode[8];
    if (c == '"') {
      escape = "\\\"";
    } else if (c == '\\') {
      escape = "\\\\";
    } else if (c < 0x20) {
      switch (c) {
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          std::memcpy(unicode, "\\u00", 4);
          unicode[4] = kHex[c >> 4];
          unicode[5] = kHex[c & 0xF];
          unicode[6] = '\0';
          escape = unicode;
        }
      }
    } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end lines in JavaScript.
      flush(i);
      out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 2;
      plain = i + 1;
      continue;
    }
    if (escape == nullptr) continue;
    flush(i);
    out.append(escape);
    plain = i + 1;
  }
  flush(text.size());
  out.push_back('"');
}

}  // namespace

std::string LosslessJSON::quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

std::string LosslessJSON::escapePathComponent(std::string_view name) {
  std::string out;
  appendEscapedComponent(out, name);
  return out;
}

std::optional<std::string> LosslessJSON::setHint(std::string_view path, std::vector<std::string> keys) {
  const PathTrack track(path);
  if (!track.hasNumeric()) return std::nullopt;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string key;
  track.shapeKey(key, keys);
  return key;
}

namespace {

// The recursive writer, with the path, indentation and a key buffer grown and cut back in place.
class Writer {
 public:
  Writer(std::string_view path, std::string_view indent, std::string_view unit, const LosslessJSON::Order& order,
         std::string& out)
      : path_(path), indent_(indent), unit_(unit), order_(order), out_(out) {}

  void value(const LosslessJSON::Value& v) {
    std::visit([this](const auto& x) { write(x); }, v.storage());
  }

 private:
  void write(const LosslessJSON::Null&) { out_.append("null"); }
  void write(bool b) { out_.append(b ? "true" : "false"); }
  void write(const JSONNumber& n) { out_.append(n.literal); }
  void write(const std::string& s) { appendQuoted(out_, s); }
  void write(std::int64_t i) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
    out_.append(buffer, result.ptr);
  }
  void write(double d) {
    if (std::isinf(d) || std::isnan(d)) {
      const char* text = std::isnan(d) ? "nan" : (d < 0 ? "-inf" : "inf");
      throw LosslessJSON::ParseError(0, std::string("cannot write ") + text + " as JSON");
    }
    if (d == std::trunc(d) && std::fabs(d) < 1e15) {
      write(static_cast<std::int64_t>(d));
      return;
    }
    out_.append(doubleText(d));
  }

  void write(const LosslessJSON::Array& array) {
    if (array.empty()) {
      out_.append("[]");
      return;
    }
    out_.append("[\n");
    const std::size_t indentMark = indent_.size();
    indent_.append(unit_);
    for (std::size_t i = 0; i < array.size(); ++i) {
      out_.append(indent_);
      const PathTrack::Mark mark = path_.mark();
      path_.pushIndex(i);
      value(array[i]);
      path_.restore(mark);
      out_.append(i + 1 < array.size() ? ",\n" : "\n");
    }
    indent_.resize(indentMark);
    out_.append(indent_);
    out_.push_back(']');
  }

  void write(const LosslessJSON::Object& object) {
    if (object.empty()) {
      out_.append("{}");
      return;
    }
    // The recorded order: by shape for objects inside arrays, else by path.
    std::optional<LosslessJSON::Order::Names> recorded;
    if (path_.hasNumeric()) {
      path_.shapeKey(key_, KeysOf{object});
      recorded = order_.find(key_);
    }
    if (!recorded) {
      path_.pathKey(key_);
      recorded = order_.find(key_);
    }

    // The members in writing order go on a stack shared by all open objects (no allocation per
    // object); nested objects push above them and pop before this one goes on.
    const std::size_t membersMark = members_.size();
    if (recorded) {
      const std::size_t recordedMark = recordedPresent_.size();
      for (const std::string_view name : *recorded) {
        if (auto it = object.find(name); it != object.end()) {
          members_.push_back(&*it);
          recordedPresent_.push_back(it->first);
        }
      }
      if (members_.size() - membersMark < object.size()) {
        // The names without a record follow, ascending (the map's own order).
        const auto first = recordedPresent_.begin() + static_cast<std::ptrdiff_t>(recordedMark);
        std::sort(first, recordedPresent_.end());
        auto next = first;
        for (const auto& member : object) {
          while (next != recordedPresent_.end() && *next < member.first) ++next;
          if (next != recordedPresent_.end() && *next == member.first) continue;
          members_.push_back(&member);
        }
      }
      recordedPresent_.resize(recordedMark);
    } else {
      for (const auto& member : object) members_.push_back(&member);
    }

    out_.append("{\n");
    const std::size_t indentMark = indent_.size();
    indent_.append(unit_);
    const std::size_t count = members_.size() - membersMark;
    for (std::size_t i = 0; i < count; ++i) {
      const LosslessJSON::Object::value_type& member = *members_[membersMark + i];
      out_.append(indent_);
      appendQuoted(out_, member.first);
      out_.append(": ");
      const PathTrack::Mark mark = path_.mark();
      path_.pushMember(member.first);
      value(member.second);
      path_.restore(mark);
      out_.append(i + 1 < count ? ",\n" : "\n");
    }
    members_.resize(membersMark);
    indent_.resize(indentMark);
    out_.append(indent_);
    out_.push_back('}');
  }

  PathTrack path_;
  std::string indent_;
  std::string_view unit_;
  const LosslessJSON::Order& order_;
  std::string& out_;
  std::string key_;
  std::vector<const LosslessJSON::Object::value_type*> members_;
  std::vector<std::string_view> recordedPresent_;
};

// The length of the text `value` will take, escapes aside (a string counts as its bytes and two
// quotation marks), so the writer can reserve its output once instead of regrowing it.
std::size_t estimatedSize(const LosslessJSON::Value& value, std::size_t indent, std::size_t unit) {
  struct Measure {
    std::size_t indent, unit;
    std::size_t operator()(const LosslessJSON::Null&) const { return 4; }
    std::size_t operator()(bool b) const { return b ? 4 : 5; }
    std::size_t operator()(const JSONNumber& n) const { return n.literal.size(); }
    std::size_t operator()(const std::string& s) const { return s.size() + 2; }
    std::size_t operator()(std::int64_t) const { return 20; }
    std::size_t operator()(double) const { return 24; }
    std::size_t operator()(const LosslessJSON::Array& array) const {
      if (array.empty()) return 2;
      // "[\n", then per element its indentation, text and ",\n", then the indentation and "]".
      std::size_t size = 2 + indent + 1;
      for (const LosslessJSON::Value& element : array) {
        size += indent + unit + estimatedSize(element, indent + unit, unit) + 2;
      }
      return size;
    }
    std::size_t operator()(const LosslessJSON::Object& object) const {
      if (object.empty()) return 2;
      std::size_t size = 2 + indent + 1;
      for (const auto& [name, member] : object) {
        size += indent + unit + name.size() + 4 + estimatedSize(member, indent + unit, unit) + 2;
      }
      return size;
    }
  };
  return std::visit(Measure{indent, unit}, value.storage());
}

}  // namespace

void LosslessJSON::write(const Value& value, std::string_view path, std::string_view indent, std::string_view unit,
                         const Order& order, std::string& into) {
  // A quarter more for escapes: pages reserved and never written cost nothing, while one regrowth
  // near the end would copy the whole text into fresh memory.
  const std::size_t estimate = estimatedSize(value, indent.size(), unit.size());
  into.reserve(into.size() + estimate + estimate / 4);
  Writer(path, indent, unit, order, into).value(value);
}

std::string LosslessJSON::serialize(const Value& value, const Order& order, std::string_view unit) {
  std::string out;
  write(value, "", "", unit, order, out);
  return out;
}

}  // namespace corvane
