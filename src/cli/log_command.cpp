#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "commands.hpp"
#include "corvane/decisions/log_entry.hpp"
#include "corvane/protocol/corvane_paths.hpp"
#include "text.hpp"

namespace corvane::cli {
namespace {

struct LogOptions {
  std::string file;
  size_t count = 20;
  std::string agent;
  std::string verdict;
  std::string decider;
  bool json = false;
  bool follow = false;
};

volatile sig_atomic_t gStop = 0;
void onStopSignal(int) { gStop = 1; }

class LogReader {
 public:
  explicit LogReader(const LogOptions& options) : options_(options) {}

  // Whether an entry passes the filters.
  bool wanted(const LogEntry& entry) const {
    return (options_.agent.empty() || rawValue(entry.agent) == options_.agent) &&
           (options_.verdict.empty() || rawValue(entry.verdict) == options_.verdict) &&
           (options_.decider.empty() || rawValue(entry.decider) == options_.decider);
  }

  void print(const std::string& line, const LogEntry& entry) const {
    if (options_.json) {
      std::printf("%s\n", line.c_str());
    } else {
      std::string text = formatIso8601(entry.time) + "  " + pad(std::string(rawValue(entry.verdict)), 5) + "  " +
                         pad(std::string(rawValue(entry.decider)), 7) + "  " +
                         pad(std::string(rawValue(entry.agent)), 11) + "  " + entry.sessionId + "  " +
                         oneLine(entry.action);
      if (entry.rule || entry.reason) {
        text += "  [" + entry.rule.value_or("") + (entry.rule && entry.reason ? ": " : "") +
                entry.reason.value_or("") + "]";
      }
      std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
  }

  // Reads complete lines from `offset` on; a trailing line without its line feed is left for
  // the next read (the writer may be halfway through it).
  void readFrom(std::ifstream& in, std::deque<std::pair<std::string, LogEntry>>& kept, size_t keep) {
    std::string line;
    while (true) {
      const std::streampos start = in.tellg();
      if (!std::getline(in, line)) break;
      if (in.eof()) {  // no line feed yet
        in.clear();
        in.seekg(start);
        break;
      }
      if (line.empty()) continue;
      std::optional<LogEntry> entry = parseLogLine(line);
      if (!entry) {
        ++skipped_;
        continue;
      }
      if (!wanted(*entry)) continue;
      kept.emplace_back(line, std::move(*entry));
      if (keep > 0 && kept.size() > keep) kept.pop_front();
    }
  }

  size_t skipped() const { return skipped_; }

 private:
  static std::string pad(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
  }

  const LogOptions& options_;
  size_t skipped_ = 0;
};

int runLog(const LogOptions& options) {
  const std::string path = options.file.empty() ? CorvanePaths::decisionLog() : options.file;
  std::ifstream in(path);
  if (!in && !options.follow) {
    std::cerr << "corvane log: cannot read " << path << " (no decisions logged yet?)\n";
    return 1;
  }
  LogReader reader(options);
  std::deque<std::pair<std::string, LogEntry>> latest;
  if (in) reader.readFrom(in, latest, options.count);
  for (const auto& [line, entry] : latest) reader.print(line, entry);

  if (options.follow) {
    ::signal(SIGINT, onStopSignal);
    ::signal(SIGTERM, onStopSignal);
    struct stat st {};
    while (!gStop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!in.is_open() || !in) {
        in.close();
        in.clear();
        in.open(path);
        if (!in) continue;
      }
      // A file that shrank was replaced or truncated: start again from its beginning.
      if (::stat(path.c_str(), &st) == 0 && static_cast<std::streamoff>(st.st_size) < in.tellg()) {
        in.clear();
        in.seekg(0);
      }
      std::deque<std::pair<std::string, LogEntry>> fresh;
      reader.readFrom(in, fresh, 0);
      for (const auto& [line, entry] : fresh) reader.print(line, entry);
    }
  }
  if (reader.skipped() > 0) {
    std::cerr << "corvane log: skipped " << reader.skipped() << " unreadable line"
              << (reader.skipped() == 1 ? "" : "s") << " in " << path << "\n";
  }
  return 0;
}

}  // namespace

void addLogCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<LogOptions>();
  CLI::App* log = app.add_subcommand("log", "Show the decision log (decisions.jsonl in the support directory)");
  log->add_option("-n,--count", options->count, "How many of the latest matching entries to show (0: all)")
      ->capture_default_str();
  log->add_option("--agent", options->agent, "Only this agent")
      ->check(CLI::IsMember({"claude", "codex", "cursor", "gemini", "antigravity", "unknown"}));
  log->add_option("--verdict", options->verdict, "Only this verdict")->check(CLI::IsMember({"allow", "deny", "ask"}));
  log->add_option("--decider", options->decider, "Only decisions made by")
      ->check(CLI::IsMember({"rule", "user", "timeout"}));
  log->add_flag("--json", options->json, "Print the raw JSON lines");
  log->add_flag("-f,--follow", options->follow, "Keep watching for new entries (Ctrl-C to stop)");
  log->add_option("--file", options->file, "Read this log file instead");
  log->callback([options, &exitCode] { exitCode = runLog(*options); });
}

}  // namespace corvane::cli
