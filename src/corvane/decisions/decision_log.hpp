// DecisionLog: appends one line per decision to the log file, on its own writer thread, so the
// caller never waits for the disk.
//
//   DecisionLog log(CorvanePaths::decisionLog());
//   log.append(event, decision, Decider::rule);   // returns at once
//
// Entries are written one at a time in the order of the append calls (one complete line each,
// opened for append and closed again per entry). The file is created 0600 on first use. A failure
// of any kind (encoding, creating, opening, writing) loses that one entry and is not reported;
// the next append tries again. Thread-safe. Destruction writes everything appended before it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "corvane/decisions/log_entry.hpp"

namespace corvane {

class DecisionLog {
 public:
  explicit DecisionLog(std::string path);
  ~DecisionLog();
  DecisionLog(const DecisionLog&) = delete;
  DecisionLog& operator=(const DecisionLog&) = delete;

  // Builds the entry now (its time is the call's) and queues its write.
  void append(const HookEvent& event, const Decision& decision, Decider by);

  // Waits until every entry appended before the call has been written (or dropped).
  void flush();

  const std::string& path() const { return path_; }

 private:
  void run();
  void write(const LogEntry& entry);

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<LogEntry> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;  // started on the first append
};

}  // namespace corvane
