// Test support shared by every folder: a temporary directory removed with everything in it, and
// scoped changes of environment variables (HOME, CORVANE_SUPPORT_DIR, ...).
//
//   corvane::test::TempDir home;
//   corvane::test::ScopedEnv env("HOME", home.path());
//   std::string settings = home / ".claude/settings.json";
//
// Tests never touch the real home directory: point HOME (and anything else that names a location) at
// a TempDir first.
#pragma once

#include <optional>
#include <string>

namespace corvane::test {

// A fresh directory under $TMPDIR (or /tmp), created with mode 0700 and removed recursively at
// destruction. Throws std::runtime_error when no directory can be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Sets (or, with std::nullopt, unsets) one environment variable for the scope's lifetime and restores
// the previous state afterwards. Not thread-safe: use it only while no other thread reads the
// environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME at `home` for the scope's lifetime.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) : env_("HOME", home) {}

 private:
  ScopedEnv env_;
};

}  // namespace corvane::test
