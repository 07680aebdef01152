// CodexUsageReader: the account's current rate-limit state as Codex last recorded it in its
// session files (~/.codex/sessions/YYYY/MM/DD/rollout-*.jsonl), found cheaply and within hard read
// bounds.
//
//   if (std::optional<CodexUsage> usage = CodexUsageReader::latest(
//           CodexUsageReader::defaultSessionsDirectory(), std::chrono::system_clock::now())) {
//     store.apply(*usage);
//   }
//
// One latest() call looks at the 12 most recently modified session files of the 10 newest day
// directories, reads each backwards from its end in chunks of at most 256 KiB, at most 4 MiB of one
// file and 16 MiB in all, filters lines on raw bytes before parsing any JSON, and stops at the
// first usable record of a file and at files more than 2 seconds older than the best record.
// Never writes anything; every problem reads as "nothing found". Pure: any thread may call it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/protocol/records.hpp"

namespace corvane {

struct CodexUsage {
  std::vector<UsageWindow> windows;  // by window length, shortest first; never empty from latest()
  Timestamp asOf;                    // when Codex recorded the figures
  std::optional<std::string> planType;

  bool operator==(const CodexUsage&) const = default;
};

// {"windows": [...], "asOf": "...", "planType": "..."}, planType left out when absent.
std::string codexUsageJsonText(const CodexUsage& usage);

// What one call may read. The defaults are the product's; tests and benchmarks count.
struct CodexReadLimits {
  int64_t totalBytes = 16 << 20;
  int64_t bytesPerFile = 4 << 20;
  int64_t chunkBytes = 256 << 10;
  size_t maxFiles = 12;
  size_t maxDayDirectories = 10;
};
// Filled in by the reads themselves (what the system calls returned), for tests and benchmarks.
struct CodexReadStats {
  int64_t bytesRead = 0;
  int64_t largestRead = 0;
  int filesOpened = 0;
};

struct CodexUsageReader {
  using Limits = CodexReadLimits;
  using ReadStats = CodexReadStats;

  struct Candidate {
    std::string path;
    Timestamp mtime;
    bool operator==(const Candidate&) const = default;
  };
  struct Record {
    nlohmann::json rateLimits;
    Timestamp at;
  };

  static std::string defaultSessionsDirectory();

  static std::optional<CodexUsage> latest(const std::string& sessionsDir, Timestamp now);
  static std::optional<CodexUsage> latest(const std::string& sessionsDir, Timestamp now, const Limits& limits,
                                          ReadStats* stats);

  // The newest session files, newest modification time first.
  static std::vector<Candidate> candidateFiles(const std::string& sessionsDir, const Limits& limits = {});
  // The last usable record of one file; `budget` is decreased by the bytes read.
  static std::optional<Record> newestSnapshot(const std::string& path, Timestamp mtime, int64_t& budget,
                                              const Limits& limits = {}, ReadStats* stats = nullptr);
  // A rate-limit record of Codex itself, timed by its "timestamp" or else by `fallbackDate`.
  static std::optional<Record> match(std::string_view line, Timestamp fallbackDate);
  static std::optional<CodexUsage> makeUsage(const nlohmann::json& rateLimits, Timestamp asOf, Timestamp now);
};

}  // namespace corvane
