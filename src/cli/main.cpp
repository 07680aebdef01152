#include <CLI/CLI.hpp>

#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app("corvane: the permission gate for command-line coding agents");
  app.require_subcommand(1);
  int exitCode = 0;
  corvane::cli::addServeCommand(app, exitCode);
  corvane::cli::addLogCommand(app, exitCode);
  corvane::cli::addCheckCommand(app, exitCode);
  corvane::cli::addRulesCommand(app, exitCode);
  corvane::cli::addUsageCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& error) {
    return app.exit(error);
  }
  return exitCode;
}
