// Test support: a real git repository in a temporary directory, made with the real git.
//
//   TestRepo repo;                      // `git init`, no commit yet
//   repo.write("a.txt", "one\n");
//   repo.commitAll();
//   repo.write("a.txt", "two\n");
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/platform/subprocess.hpp"
#include "corvane/testing/temp_dir.hpp"

namespace corvane::test {

class TestRepo {
 public:
  TestRepo() {
    ::mkdir(root_.c_str(), 0700);
    git({"init", "-q", "-b", "main"});
  }

  const std::string& root() const { return root_; }
  std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }

  // Runs the real git in the repository with a fixed identity; throws when it fails.
  std::string git(const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.executable = "/usr/bin/git";
    options.arguments = {"-C", root_, "-c", "user.name=Test", "-c", "user.email=test@example.com"};
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    options.timeLimit = std::chrono::seconds(30);
    std::optional<ProcessResult> r = runProcess(options);
    if (!r || r->exitStatus != 0) throw std::runtime_error("git failed: " + (r ? r->err : std::string("no start")));
    return r->out;
  }

  void write(const std::string& relative, const std::string& contents) const {
    const std::string path = *this / relative;
    for (size_t slash = path.find('/', root_.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  }

  void commitAll(const std::string& message = "commit") const {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }

 private:
  TempDir dir_;
  std::string root_ = dir_.path() + "/repo";
};

}  // namespace corvane::test
