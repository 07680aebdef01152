// File operations the host needs to keep users' files whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "corvane/platform/unique_fd.hpp"

namespace corvane {

// Replaces `path` with `contents` in one step: a new file beside it (exclusive create, never
// following a link) is written, synced and renamed over the old one, so a reader sees the old or
// the new file, never half of one. The new file gets `mode`. Returns 0 or the errno of the step
// that failed; nothing is left behind on failure.
int writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode);

// An exclusive advisory lock on `path` (created 0600 when missing), held until destruction. Used
// to serialise read-modify-write cycles of one file between processes.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  bool locked() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

}  // namespace corvane
