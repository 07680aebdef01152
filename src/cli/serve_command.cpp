#include <signal.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "commands.hpp"
#include "corvane/protocol/corvane_paths.hpp"
#include "corvane/socket/socket_server.hpp"
#include "corvane/usage/usage_keeper.hpp"
#include "gate.hpp"

namespace corvane::cli {
namespace {

struct ServeOptions {
  std::string socketPath;
  GateOptions gate;
  bool noCollisionGuard = false;
};

// Lines from several worker threads must not interleave.
class Output {
 public:
  void out(const std::string& line) { write(stdout, line); }
  void err(const std::string& line) { write(stderr, "corvane serve: " + line); }

 private:
  void write(FILE* stream, const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
  }
  std::mutex mutex_;
};

int runServe(ServeOptions options) {
  // Block the stop signals in every thread the server starts; this thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  CorvanePaths::migrateLegacySupportDirectory(CorvanePaths::legacySupportDirectory(),
                                              CorvanePaths::supportDirectory());
  const std::string path = options.socketPath.empty() ? CorvanePaths::socketPath() : options.socketPath;
  GateOptions& gateOptions = options.gate;
  if (gateOptions.rulesPath.empty()) gateOptions.rulesPath = CorvanePaths::rulesFile();
  if (gateOptions.logPath.empty()) gateOptions.logPath = CorvanePaths::decisionLog();
  if (gateOptions.suggestionsPath.empty()) {
    gateOptions.suggestionsPath = SuggestionStore::pathBeside(gateOptions.rulesPath);
  }
  gateOptions.collisionGuard = !options.noCollisionGuard;

  auto output = std::make_shared<Output>();
  auto gate = std::make_shared<Gate>(
      gateOptions, [output](const std::string& line) { output->out(line); },
      [output](const std::string& line) { output->err(line); });
  UsageKeeperOptions usageOptions;  // usage.json kept current, Codex's files read now and then
  usageOptions.warn = [output](const std::string& line) { output->err(line); };
  auto usage = std::make_shared<UsageKeeper>(usageOptions);
  SocketServer server(path, [gate, usage](HookEvent event, SocketServer::Reply reply) {
    usage->observe(event);
    gate->handle(std::move(event), std::move(reply));
  });
  try {
    server.start();
  } catch (const SocketError& error) {
    output->err(error.what());
    return 1;
  }
  usage->start();
  output->err("listening on " + path + " (rules " + gateOptions.rulesPath + ", log " + gateOptions.logPath +
              "; Ctrl-C to stop)");

  // Wait for a stop signal, looking at the rules file once a second meanwhile.
  while (true) {
    struct timespec second {1, 0};
    const int signal = sigtimedwait(&stopSignals, nullptr, &second);
    if (signal == SIGINT || signal == SIGTERM) break;
    gate->reloadRulesIfChanged();
  }
  server.stop();
  usage->stop();
  gate->flushLog();
  output->err("stopped");
  return 0;
}

}  // namespace

void addServeCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand(
      "serve",
      "Run the gate: answer hook events on the socket with the rules and the collision guard, log every "
      "decision and suggest rules for commands you keep approving");
  serve->add_option("--socket", options->socketPath,
                    "Socket path (default: $CORVANE_SOCKET, else corvane.sock in the support directory)");
  serve->add_option("--rules", options->gate.rulesPath,
                    "Rules file, reloaded when it changes (default: rules.json in the support directory)");
  serve->add_option("--log", options->gate.logPath,
                    "Decision log (default: decisions.jsonl in the support directory)");
  serve->add_option("--collision-ttl", options->gate.collisionTtl,
                    "Seconds an allowed edit keeps its files from other sessions")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  serve->add_flag("--no-collision-guard", options->noCollisionGuard,
                  "Do not ask when two sessions edit the same file");
  serve->add_option("--suggest-threshold", options->gate.suggestThreshold,
                    "Approvals of one command before an allow rule is suggested")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  serve->callback([options, &exitCode] { exitCode = runServe(*options); });
}

}  // namespace corvane::cli
