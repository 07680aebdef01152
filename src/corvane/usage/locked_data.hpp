// LockedData: a byte buffer that one thread appends to while another reads it at the end.
// Every append and every read takes the lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace corvane {

class LockedData {
 public:
  void append(std::string_view bytes) {
    std::lock_guard lock(lock_);
    storage_.append(bytes);
  }
  std::string contents() const {
    std::lock_guard lock(lock_);
    return storage_;
  }

 private:
  mutable std::mutex lock_;
  std::string storage_;
};

}  // namespace corvane
