#include "e2e_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <stdexcept>

#include "corvane/protocol/corvane_paths.hpp"

namespace corvane::e2e {

std::string hookPath() { return CORVANE_HOOK_PATH; }
std::string cliPath() { return CORVANE_CLI_PATH; }

HookResult runHook(const std::vector<std::string>& args, const std::string& input,
                   const std::map<std::string, std::string>& environment, std::chrono::milliseconds timeLimit) {
  ProcessOptions options;
  options.executable = hookPath();
  options.arguments = args;
  options.environment = environment;
  options.input = input;
  options.timeLimit = timeLimit;
  HookResult result;
  if (std::optional<ProcessResult> r = runProcess(options)) {
    result.out = std::move(r->out);
    result.err = std::move(r->err);
    result.exitStatus = r->exitStatus;
    result.timedOut = r->timedOut;
  }
  return result;
}

std::string supportDirectoryFor(const std::map<std::string, std::string>& environment) {
  auto value = [&](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  test::ScopedEnv home("HOME", value("HOME"));
  test::ScopedEnv xdg("XDG_CONFIG_HOME", value("XDG_CONFIG_HOME"));
  test::ScopedEnv dir("CORVANE_SUPPORT_DIR", value("CORVANE_SUPPORT_DIR"));
  return CorvanePaths::supportDirectory();
}

TestHost::Responder TestHost::answer(Decision decision) {
  return [decision](const HookEvent&, SocketServer::Reply reply) { reply(decision); };
}

TestHost::TestHost(Responder respond) : respond_(std::move(respond)) {
  home_ = dir_.path() + "/home";
  ::mkdir(home_.c_str(), 0700);
  socketPath_ = dir_.path() + "/c.sock";
  server_ = std::make_unique<SocketServer>(socketPath_, [this](HookEvent event, SocketServer::Reply reply) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
    if (expectsDecision(event.kind) && respond_) respond_(event, std::move(reply));
  });
  server_->setOnHangup([this](const Uuid& id) {
    {
      std::lock_guard lock(mutex_);
      hangups_.push_back(id);
    }
    changed_.notify_all();
  });
  server_->start();
}

TestHost::~TestHost() { server_.reset(); }

std::map<std::string, std::string> TestHost::environment() const {
  return {{"HOME", home_}, {"PATH", "/usr/bin:/bin"}, {"CORVANE_SOCKET", socketPath_}};
}

std::vector<HookEvent> TestHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Uuid> TestHost::hangups() const {
  std::lock_guard lock(mutex_);
  return hangups_;
}

bool TestHost::waitForEvents(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

bool TestHost::waitForHangups(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return hangups_.size() >= count; });
}

BackgroundProcess::BackgroundProcess(const std::string& executable, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string outPath = dir_.path() + "/out", errPath = dir_.path() + "/err";
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argStore{executable};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (const auto& [k, v] : environment) envStore.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) stop(SIGKILL);
}

std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int BackgroundProcess::stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string BackgroundProcess::out() const { return readFile(dir_.path() + "/out"); }
std::string BackgroundProcess::err() const { return readFile(dir_.path() + "/err"); }

bool waitForPath(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  struct stat st {};
  while (::lstat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

size_t openDescriptorCount() {
  size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1;  // the directory stream itself
  }
  return 0;
}

}  // namespace corvane::e2e
