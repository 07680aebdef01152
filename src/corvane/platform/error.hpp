// SystemError: one failed operation on the outside world, as a value: what was attempted, on which
// path, and the errno it failed with. Result<T> carries either a value or such an error.
//
//   Result<std::string> text = readFile(path, 1 << 20);
//   if (!text) warn(text.error().message());   // "cannot read /a/b: No such file or directory"
//   use(*text);
//
// errno becomes text in exactly one place (errnoText), so every message reads the same.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

// The system's description of an errno value ("No such file or directory"). Thread-safe.
std::string errnoText(int code);

struct SystemError {
  // What was attempted, as a verb a sentence can start with: "open", "create", "read", "lock".
  std::string operation;
  // The file the operation was about; may be empty.
  std::string path;
  // The errno value.
  int code = 0;

  // "cannot <operation> <path>: <errnoText(code)>" (the path left out when empty).
  std::string message() const;

  bool operator==(const SystemError&) const = default;
};

// A SystemError from the current errno.
SystemError lastError(std::string operation, std::string path);

// Either a T or the SystemError that kept it from being made. Result<void> is success or error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: implicit by design
  Result(SystemError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Only valid when !ok().
  const SystemError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, SystemError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(SystemError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only valid when !ok().
  const SystemError& error() const { return *error_; }

 private:
  std::optional<SystemError> error_;
};

using Status = Result<void>;

}  // namespace corvane
