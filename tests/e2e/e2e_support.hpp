// Helpers for tests that run the built executables against a real SocketServer.
//
//   TestHost host(TestHost::answer(Decision{Verdict::allow, {}, "rule", false}));
//   HookResult r = runHook({"claude", "PreToolUse"}, payload, host.environment());
//   EXPECT_EQ(r.out, "...\n");
//   ASSERT_TRUE(host.waitForEvents(1));
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/platform/subprocess.hpp"
#include "corvane/protocol/records.hpp"
#include "corvane/socket/socket_server.hpp"
#include "corvane/testing/temp_dir.hpp"

namespace corvane::e2e {

using corvane::test::TempDir;

struct HookResult {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when the process did not exit normally
  bool timedOut = false;
};

// Paths of the built executables.
std::string hookPath();
std::string cliPath();

// Runs corvane-hook with exactly `environment` (no inherited variables) and `input` on stdin.
HookResult runHook(const std::vector<std::string>& args, const std::string& input,
                   const std::map<std::string, std::string>& environment,
                   std::chrono::milliseconds timeLimit = std::chrono::seconds(30));

// A started SocketServer on a temporary socket, with a temporary HOME for the processes it serves.
// Records every event and every hang-up.
class TestHost {
 public:
  // Called for each event that expects a decision; it may answer now or keep the reply.
  using Responder = std::function<void(const HookEvent&, SocketServer::Reply)>;

  // A responder that answers every event at once with `decision`.
  static Responder answer(Decision decision);

  explicit TestHost(Responder respond = {});
  ~TestHost();

  // HOME, PATH and CORVANE_SOCKET for a hook process talking to this host.
  std::map<std::string, std::string> environment() const;
  const std::string& home() const { return home_; }
  const std::string& socketPath() const { return socketPath_; }
  SocketServer& server() { return *server_; }

  std::vector<HookEvent> events() const;
  std::vector<Uuid> hangups() const;
  // Wait until at least `count` events / hang-ups were seen; false on timeout.
  bool waitForEvents(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool waitForHangups(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  std::string home_;
  std::string socketPath_;
  Responder respond_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HookEvent> events_;
  std::vector<Uuid> hangups_;
  std::unique_ptr<SocketServer> server_;
};

// A program running in the background with its output going to files, for commands such as
// `corvane serve` that run until told to stop.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& executable, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment);
  ~BackgroundProcess();  // kills the process if it is still running
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // The exit status once the process has ended by itself within `timeout` (-1 when a signal
  // ended it); absent while it keeps running.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // Sends `signal` and waits up to `timeout` for the exit; the exit status, or -1.
  int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What the process has written so far.
  std::string out() const;
  std::string err() const;

 private:
  TempDir dir_;
  int pid_ = -1;
};

// The support directory a Corvane process started with exactly `environment` uses (HOME,
// XDG_CONFIG_HOME and CORVANE_SUPPORT_DIR taken from it, absent ones unset).
std::string supportDirectoryFor(const std::map<std::string, std::string>& environment);

// Waits until `path` exists; false on timeout.
bool waitForPath(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The number of descriptors this process has open.
size_t openDescriptorCount();

}  // namespace corvane::e2e
