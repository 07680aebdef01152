// PathNorm: the path normalisation shared by the rule engine and the collision tracker.
//
//   PathNorm::absolute("../b/./c", "/p/a")       -> "/p/b/c"
//   PathNorm::absolute("/private/tmp/x", "/")    -> "/tmp/x"
//   PathNorm::real("new/file.txt", "/proj")      -> "/proj/new/file.txt", with any symbolic links
//                                                   among the existing directories resolved
//
// Both answer absolute, standardised paths ("." dropped, ".." resolved, no trailing slash) and map
// "/private/tmp", "/private/var" and "/private/etc" back to "/tmp", "/var" and "/etc". Stateless;
// real() reads the file system on every call. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct PathNorm {
  // `path` resolved against `cwd` taken as a directory, then standardised textually. A tilde is
  // not expanded. An empty `cwd` counts as "/": the host's own working directory says nothing
  // about an agent's.
  static std::string absolute(std::string_view path, std::string_view cwd);

  // absolute(), with symbolic links resolved in every component that exists. Components that do
  // not exist yet (a file about to be written) are kept as they are; a link whose target does not
  // exist is still followed, so a dangling link cannot hide where a write would land.
  static std::string real(std::string_view path, std::string_view cwd);
};

}  // namespace corvane
