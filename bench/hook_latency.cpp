// Whole-process latency of `corvane-hook claude PreToolUse`, answered at once by a real
// SocketServer, against a minimal C client doing the same round trip. Runs the two alternately
// (A B A B ...) so machine noise hits both alike, and prints the median of the paired ratios.
//
//   hook_latency [pairs] [--no-server]   (default 200 pairs)
//
// With --no-server both programs find no socket and stop before the round trip: what is left is
// start-up, reading and parsing.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/socket/socket_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// About 1.5 KB, shaped like Claude Code's PreToolUse payload for a shell call.
std::string payload() {
  std::string description(1050, 'd');
  return R"({"session_id":"8a7c3f2e-51d4-4b8e-9c1a-2f6e0d9b7a34","transcript_path":)"
         R"("/home/dev/.claude/projects/-home-dev-src-webshop/8a7c3f2e-51d4-4b8e-9c1a-2f6e0d9b7a34.jsonl",)"
         R"("cwd":"/home/dev/src/webshop","permission_mode":"default","hook_event_name":"PreToolUse",)"
         R"("tool_name":"Bash","tool_input":{"command":"npm run build && npm test -- --coverage --runInBand )"
         R"(--reporters=default --reporters=jest-junit 2>&1 | tee build/test-output.log",)"
         R"("description":")" + description + R"(","timeout":120000}})";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One run of `executable` with `input` on stdin, timed from spawn to reaped. The input goes into
// the pipe before the spawn (it fits the pipe buffer), so both programs are timed alike and the
// harness does nothing but wait.
double runOnce(const std::string& executable, const std::vector<std::string>& args, const std::string& input,
               const std::vector<std::string>& env, std::string* out) {
  int in[2], result[2];
  if (::pipe(in) != 0 || ::pipe(result) != 0) return -1;
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return -1;
  ::close(in[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, result[1], 1);
  std::vector<std::string> argStore{executable};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = env;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(result[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(result[0], buf, sizeof buf)) > 0) {
    if (out != nullptr) out->append(buf, static_cast<size_t>(n));
  }
  ::close(result[0]);
  return rc == 0 ? micros : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const bool noServer = argc > 2 && std::string(argv[2]) == "--no-server";
  char pattern[] = "/tmp/corvane-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  ::setenv("HOME", dir.c_str(), 1);
  const std::string socket = dir + "/b.sock";

  corvane::SocketServer server(socket, [](corvane::HookEvent, corvane::SocketServer::Reply reply) {
    reply(corvane::Decision{corvane::Verdict::allow, "fine", "Test commands", false});
  });
  server.start();

  const std::vector<std::string> env = {"HOME=" + dir, "PATH=/usr/bin:/bin",
                                        "CORVANE_SOCKET=" + (noServer ? dir + "/missing.sock" : socket)};
  const std::string input = payload();
  std::string hookOut, floorOut;
  // Warm the page cache and check both really do the round trip.
  runOnce(CORVANE_HOOK_PATH, {"claude", "PreToolUse"}, input, env, &hookOut);
  runOnce(CORVANE_FLOOR_PATH, {}, input, env, &floorOut);
  if (!noServer && (hookOut.find("\"allow\"") == std::string::npos || floorOut.find("\"allow\"") == std::string::npos)) {
    std::fprintf(stderr, "round trip failed: hook=%s floor=%s\n", hookOut.c_str(), floorOut.c_str());
    return 1;
  }

  std::vector<double> hookTimes, floorTimes, ratios;
  for (int i = 0; i < pairs; ++i) {
    const double a = runOnce(CORVANE_HOOK_PATH, {"claude", "PreToolUse"}, input, env, nullptr);
    const double b = runOnce(CORVANE_FLOOR_PATH, {}, input, env, nullptr);
    hookTimes.push_back(a);
    floorTimes.push_back(b);
    ratios.push_back(a / b);
  }
  server.stop();
  std::filesystem::remove_all(dir);

  std::printf("payload bytes:            %zu\n", input.size());
  std::printf("pairs:                    %d\n", pairs);
  std::printf("corvane-hook median:      %.1f us\n", median(hookTimes));
  std::printf("C floor median:           %.1f us\n", median(floorTimes));
  std::printf("median of paired ratios:  %.3f\n", median(ratios));
  return 0;
}
