#include "corvane/install/file_bytes.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "corvane/platform/files.hpp"

namespace corvane {
namespace {

// Agents' settings files are kilobytes; past this a file is refused (EFBIG), not read.
constexpr size_t kMaxSettingsFileBytes = 64 * 1024 * 1024;

}  // namespace

FileBytes readFileBytes(const std::string& path) {
  FileBytes result;
  Result<std::string> text = readFile(path, kMaxSettingsFileBytes);
  if (text) {
    result.bytes = std::move(*text);
  } else {
    result.error = text.error().code;
  }
  return result;
}

int makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::size_t slash =
      path.find_last_not_of('/') == std::string::npos ? std::string::npos : path.rfind('/', path.find_last_not_of('/'));
  if (slash != std::string::npos && slash > 0) {
    if (int error = makeDirectories(path.substr(0, slash), mode); error != 0) return error;
  }
  if (::mkdir(path.c_str(), mode) != 0) return errno == EEXIST ? 0 : errno;
  return 0;
}

void throwFileError(int error, const std::string& path) {
  throw std::system_error(error, std::generic_category(), path);
}

}  // namespace corvane
