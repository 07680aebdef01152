#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "commands.hpp"
#include "corvane/platform/iso8601.hpp"
#include "corvane/protocol/corvane_paths.hpp"
#include "corvane/socket/socket_server.hpp"

namespace corvane::cli {
namespace {

struct ServeOptions {
  std::string socketPath;
};

// One line per event; several handler threads print at once.
class EventPrinter {
 public:
  void print(const HookEvent& event) {
    std::string line = formatIso8601(event.timestamp);
    line += ' ';
    line += rawValue(event.agent);
    line += ' ';
    line += rawValue(event.kind);
    line += ' ';
    line += event.sessionId.empty() ? std::string("-") : event.sessionId;
    line += ' ';
    line += oneLine(event.actionSummary());
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  // A command may span lines; the log keeps one event per line.
  static std::string oneLine(std::string text) {
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
  }
  std::mutex mutex_;
};

int runServe(const ServeOptions& options) {
  const std::string path = options.socketPath.empty() ? CorvanePaths::socketPath() : options.socketPath;

  // Block the stop signals in every thread the server starts; this thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto printer = std::make_shared<EventPrinter>();
  SocketServer server(path, [printer](HookEvent event, SocketServer::Reply reply) {
    printer->print(event);
    if (expectsDecision(event.kind)) reply(Decision::passThrough());
  });
  try {
    server.start();
  } catch (const SocketError& error) {
    std::cerr << "corvane serve: " << error.what() << "\n";
    return 1;
  }
  std::fprintf(stderr, "corvane serve: listening on %s (Ctrl-C to stop)\n", path.c_str());

  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  std::fprintf(stderr, "corvane serve: stopped\n");
  return 0;
}

}  // namespace

void addServeCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand("serve", "Run the gate: receive hook events on the socket and answer them");
  serve->add_option("--socket", options->socketPath,
                    "Socket path (default: $CORVANE_SOCKET, else corvane.sock in the support directory)");
  serve->callback([options, &exitCode] { exitCode = runServe(*options); });
}

}  // namespace corvane::cli
