// Whole-file reads and directory creation for the installers, with errno kept so a missing file
// can be told apart from one that cannot be read.
#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>

namespace corvane {

struct FileBytes {
  std::string bytes;
  // 0 when the file was read; ENOENT when it (or a directory on the way) does not exist.
  int error = 0;
};

// Reads the whole file at `path`, following links; a file over 64 MiB is refused with EFBIG.
FileBytes readFileBytes(const std::string& path);

// Creates `path` and any missing parents; directories it creates get `mode` less the umask.
// Returns 0 or the errno of the step that failed; an existing directory is fine.
int makeDirectories(const std::string& path, mode_t mode);

// The one place errno becomes an exception: what() is "PATH: reason".
[[noreturn]] void throwFileError(int error, const std::string& path);

}  // namespace corvane
