#include "statusline_tap.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <semaphore>
#include <thread>

#include "corvane/platform/subprocess.hpp"
#include "corvane/platform/system.hpp"
#include "corvane/protocol/corvane_paths.hpp"
#include "corvane/socket/line_io.hpp"
#include "corvane/socket/socket_client.hpp"
#include "corvane/usage/claude_statusline.hpp"
#include "corvane/usage/locked_data.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kSendWait = 150ms;

// The group of a saved command that outlived its time; killed for good on the way out.
pid_t lingeringGroup = -1;

std::string readAll(int fd) {
  std::string data;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return data;
    data.append(chunk, static_cast<size_t>(n));
  }
}

// SIGPIPE stays blocked on the calling thread: a write to a closed pipe fails with EPIPE instead.
void blockSigpipe() {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
}

// With standard output closed, the next socket or pipe would take descriptor 1 and the status
// line would be written into it: closed standard descriptors are held by /dev/null instead.
void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
}

[[noreturn]] void finish() {
  if (lingeringGroup > 0) signalProcessGroup(lingeringGroup, SIGKILL);
  std::_Exit(0);  // threads still blocked on a pipe or the socket end with the process
}

}  // namespace

std::string StatuslineTap::runOriginal(const std::string& command, const std::string& input,
                                       std::chrono::milliseconds limit) {
  SpawnOptions options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", command};
  std::map<std::string, std::string> environment = environmentMap();
  // Built as a string first: assigning the literal draws a false -Wrestrict from GCC 12 at -O2.
  environment.insert_or_assign("CORVANE_STATUSLINE_CHAINED", std::string(1, '1'));
  options.environment = std::move(environment);
  options.ownProcessGroup = true;
  std::optional<SpawnedProcess> child = spawnProcess(options);
  if (!child) return {};

  // Shared with the reader, which may outlive this call when the command keeps its output open.
  struct Output {
    LockedData data;
    std::binary_semaphore ended{0};
  };
  auto output = std::make_shared<Output>();
  std::thread([output, fd = std::move(child->output)] {
    char chunk[16384];
    while (true) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output->data.append(std::string_view(chunk, static_cast<size_t>(n)));
    }
    output->ended.release();
  }).detach();
  // A command that never reads its input must not hold anything up.
  std::thread([fd = std::move(child->input), input] {
    blockSigpipe();
    writeAll(fd.get(), input);
  }).detach();

  if (!output->ended.try_acquire_for(limit)) {
    signalProcessGroup(child->pid, SIGTERM);
    lingeringGroup = child->pid;
  }
  return output->data.contents();
}

void StatuslineTap::run(const SavedCommand& savedCommand) {
  ::signal(SIGPIPE, SIG_IGN);
  holdStandardDescriptors();
  try {
    const std::string input = readAll(STDIN_FILENO);
    nlohmann::json json = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) json = nlohmann::json::object();

    const std::vector<UsageWindow> windows = ClaudeStatusline::parseRateLimits(json);
    auto sent = std::make_shared<std::binary_semaphore>(0);
    if (windows.empty()) {
      sent->release();
    } else {
      HookEvent event;
      event.id = Uuid::random();
      event.agent = AgentKind::claude;
      event.kind = EventKind::usage;
      event.sessionId = ClaudeStatusline::sessionId(json);
      event.cwd = ClaudeStatusline::cwd(json);
      event.timestamp = std::chrono::system_clock::now();
      event.usage = windows;
      std::thread([sent, event = std::move(event)] {
        SocketClient::send(event, CorvanePaths::socketPath(), 0);
        sent->release();
      }).detach();
    }

    std::string output;
    const char* chained = std::getenv("CORVANE_STATUSLINE_CHAINED");
    std::optional<std::string> command;
    if (chained == nullptr) {
      const char* dir = std::getenv("CORVANE_SUPPORT_DIR");
      const std::string supportDirectory = dir != nullptr && *dir != '\0' ? dir : CorvanePaths::supportDirectory();
      if (savedCommand) command = savedCommand(supportDirectory);
    }
    if (command) {
      output = runOriginal(*command, input);
    } else if (std::string line = ClaudeStatusline::defaultLine(json, windows); !line.empty()) {
      output = line + "\n";
    }

    // A terminal that does not read must not hold the tap: the write gets the same short wait.
    const auto deadline = std::chrono::steady_clock::now() + kSendWait;
    if (!output.empty()) {
      auto written = std::make_shared<std::binary_semaphore>(0);
      std::thread([written, output = std::move(output)] {
        writeAll(STDOUT_FILENO, output);
        written->release();
      }).detach();
      written->try_acquire_until(deadline);
    }
    sent->try_acquire_until(deadline);
  } catch (...) {
  }
  finish();
}

}  // namespace corvane
