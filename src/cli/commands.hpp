// The host command's subcommands. Each adds itself to the parser and runs when chosen; main only
// parses and dispatches.
#pragma once

#include <CLI/CLI.hpp>

namespace corvane::cli {

// `corvane serve`: runs the gate on the socket until SIGINT or SIGTERM.
void addServeCommand(CLI::App& app, int& exitCode);

// `corvane log`: the latest decisions, filtered, or followed as they are written.
void addLogCommand(CLI::App& app, int& exitCode);

}  // namespace corvane::cli
