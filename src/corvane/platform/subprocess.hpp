// runProcess: starts a program, feeds its standard input, collects its output and waits for it,
// within a time limit.
//
//   ProcessOptions options;
//   options.executable = "/usr/bin/git";
//   options.arguments = {"status", "--porcelain"};
//   options.timeLimit = std::chrono::seconds(10);
//   if (std::optional<ProcessResult> r = runProcess(options); r && r->exitStatus == 0) use(r->out);
//
// The child gets only the three standard descriptors (every other descriptor of ours is
// close-on-exec). Safe to call from several threads at once; SIGPIPE is never raised.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/platform/unique_fd.hpp"

namespace corvane {

struct ProcessOptions {
  // Path of the program; not looked up in PATH.
  std::string executable;
  // argv[1...]; argv[0] is `executable`.
  std::vector<std::string> arguments;
  // The child's whole environment; absent inherits ours.
  std::optional<std::map<std::string, std::string>> environment;
  // The child's working directory; absent keeps ours.
  std::optional<std::string> workingDirectory;
  // Written to the child's standard input, which is then closed.
  std::string input;
  // Zero means no limit. When it runs out the child gets SIGTERM, then SIGKILL a second later.
  std::chrono::milliseconds timeLimit{0};
  // The child leads a process group of its own, and the time limit's signals go to the whole
  // group: helpers the child started (a shell's commands, git's subprocesses) end with it instead
  // of outliving the run while holding its output open.
  bool ownProcessGroup = false;
  // Standard error goes to the null device instead of being collected into `err`.
  bool discardErrors = false;
  // Output beyond this many bytes per stream is read and dropped.
  size_t outputLimit = 64U << 20;
};

struct ProcessResult {
  // The exit status when the child exited normally, otherwise -1.
  int exitStatus = -1;
  // The signal that ended the child, or 0.
  int termSignal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Absent when the program could not be started (missing, not executable, out of resources).
std::optional<ProcessResult> runProcess(const ProcessOptions& options);

// A child started without waiting for it, for callers that feed and read it on their own terms.
struct SpawnOptions {
  std::string executable;
  std::vector<std::string> arguments;
  // The child's whole environment; absent inherits ours.
  std::optional<std::map<std::string, std::string>> environment;
  // A new process group led by the child (its id is the child's pid).
  bool ownProcessGroup = false;
};

// `input` is the write end of the child's standard input, `output` the read end of its standard
// output (both close-on-exec, blocking); standard error is shared with ours. The caller owns the
// child: it may wait for it, signal it, or leave it to be reaped when this process ends.
struct SpawnedProcess {
  pid_t pid = -1;
  UniqueFd input;
  UniqueFd output;
};

// Absent when the program could not be started.
std::optional<SpawnedProcess> spawnProcess(const SpawnOptions& options);

// Sends `signal` to every process of the group `group` (as made by ownProcessGroup). Errors (the
// group is gone) are ignored.
void signalProcessGroup(pid_t group, int signal);

}  // namespace corvane
