// StatuslineTap: corvane-hook's status-line mode ("corvane-hook claude statusline"). Claude Code
// runs it as its status-line command: it reports the rate-limit windows of the input to the host
// as a `usage` event (in the background, without waiting for an answer) and prints the user's own
// status line, produced by the command saved when Corvane's status line was installed, or a
// default line of its own.
//
// Bounded in time whatever the saved command and the terminal do: at most 2 s for the saved
// command (its whole process group is then terminated), then at most 0.15 s for the output and
// the usage send. Never writes to standard error itself; the exit status is always 0.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

struct StatuslineTap {
  // The user's saved status-line command in a support directory, or nothing.
  using SavedCommand = std::function<std::optional<std::string>(const std::string& supportDirectory)>;

  // The whole mode, on this process's standard input and output. Ends the process with status 0.
  [[noreturn]] static void run(const SavedCommand& savedCommand);

  // Runs `command` with /bin/sh -c in a process group of its own, with `input` on its standard
  // input and CORVANE_STATUSLINE_CHAINED=1 in its environment; its standard error is ours. Yields
  // what it printed until it closed its output or `limit` ran out (then the group is sent
  // SIGTERM, and SIGKILL when this process ends). Empty when it cannot be started.
  static std::string runOriginal(const std::string& command, const std::string& input,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
};

}  // namespace corvane
