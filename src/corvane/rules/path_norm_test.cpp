#include "corvane/rules/path_norm.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(PathNormTest, Absolute) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* expected;
  };
  const Case cases[] = {
      {"../b/./c", "/p/a", "/p/b/c"},
      {"src/a.ts", "/proj", "/proj/src/a.ts"},
      {"/etc/hosts", "/proj", "/etc/hosts"},
      {"~/x", "/p", "/p/~/x"},  // no tilde expansion
      {"/a/../../b", "/", "/b"},
      {"", "/p", "/p"},
      {"x", "", "/x"},
      {"/a/b/", "/", "/a/b"},
      {"/a//b/.", "/", "/a/b"},
      {"../outside.txt", "/proj", "/outside.txt"},
      {"/private/tmp/x", "/", "/tmp/x"},
      {"/private/tmp", "/", "/tmp"},
      {"/private/var/folders/a", "/", "/var/folders/a"},
      {"/private/etc", "/", "/etc"},
      {"/private/tmpx", "/", "/private/tmpx"},
      {"/private/home", "/", "/private/home"},
      {"x", "/private/tmp", "/tmp/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.cwd);
    EXPECT_EQ(PathNorm::absolute(c.path, c.cwd), c.expected);
  }
}

TEST(PathNormTest, RealResolvesLinksAndKeepsMissingComponents) {
  test::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string root = PathNorm::real(temp.path(), "/");
  fs::create_directories(temp / "real/sub");
  std::ofstream(temp / "real/sub/file.txt") << "x";
  fs::create_directory_symlink(temp / "real", temp / "link");
  fs::create_directory_symlink("real/sub", temp / "relative-link");
  fs::create_symlink(temp / "nowhere/target.txt", temp / "dangling");
  fs::create_symlink(temp / "loop-b", temp / "loop-a");
  fs::create_symlink(temp / "loop-a", temp / "loop-b");

  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"real/sub/file.txt", root + "/real/sub/file.txt"},
      {"link/sub/file.txt", root + "/real/sub/file.txt"},
      {"link/sub/new/dir/file.txt", root + "/real/sub/new/dir/file.txt"},  // not there yet
      {"relative-link/file.txt", root + "/real/sub/file.txt"},
      {"link/sub/../sub/file.txt", root + "/real/sub/file.txt"},
      {"relative-link/../other", root + "/other"},  // ".." is taken textually before resolving
      {"dangling", root + "/nowhere/target.txt"},   // a write through it lands at the target
      {"missing/../link/sub", root + "/real/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathNorm::real(c.path, temp.path()), c.expected);
  }
  // A loop of links ends instead of spinning.
  const std::string looped = PathNorm::real("loop-a/x", temp.path());
  EXPECT_EQ(looped.rfind(root + "/loop-", 0), 0u) << looped;
  EXPECT_EQ(PathNorm::real("/", "/"), "/");
}

}  // namespace
}  // namespace corvane
