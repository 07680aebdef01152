// Renames that other writers cannot slip between: an atomic exchange of two paths and a rename
// that refuses to replace an existing file. Both return 0 or an errno value; EINVAL or ENOTSUP
// mean the file system (or kernel) lacks the operation, and callers fall back to rename(2).
//
//   if (int error = renameExclusive(temp, target); error == EEXIST) { /* somebody created it */ }
#pragma once

#include <string>

namespace corvane {

// Swaps the directory entries `a` and `b` in one step; both must exist (ENOENT otherwise).
// Linux renameat2 RENAME_EXCHANGE, macOS renamex_np RENAME_SWAP.
int exchangePaths(const std::string& a, const std::string& b);

// Renames `from` to `to` only if `to` does not exist (EEXIST otherwise).
// Linux renameat2 RENAME_NOREPLACE, macOS renamex_np RENAME_EXCL.
int renameExclusive(const std::string& from, const std::string& to);

}  // namespace corvane
