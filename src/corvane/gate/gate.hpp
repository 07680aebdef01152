// Gate: what `corvane serve` does with each event: the policy answers events that expect a
// decision, every answer is logged, approvals feed the rule suggestions, and a session's end
// forgets it. The rules file is reloaded when it changes.
//
// Thread-safe: handle() runs on the socket server's worker threads, concurrently.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "corvane/decisions/decision_log.hpp"
#include "corvane/decisions/suggestion_store.hpp"
#include "corvane/policy/policy.hpp"
#include "corvane/socket/socket_server.hpp"

namespace corvane {

struct GateOptions {
  std::string rulesPath;
  std::string logPath;
  std::string suggestionsPath;
  // How long an allowed edit keeps its files from other sessions.
  double collisionTtl = 300;
  bool collisionGuard = true;
  // Approvals of one command head before an allow rule is suggested.
  int suggestThreshold = 3;
};

class Gate {
 public:
  // `say` prints one line of the event stream; `warn` one line for the person running the gate.
  Gate(GateOptions options, std::function<void(const std::string&)> say, std::function<void(const std::string&)> warn);

  void handle(HookEvent event, SocketServer::Reply reply);

  // Loads the rules file when it changed since the last look (content, not only time). A file
  // that cannot be used is reported and the rules in force stay.
  void reloadRulesIfChanged();

  // Waits until every logged decision is on disk.
  void flushLog() { log_.flush(); }

  Policy& policy() { return *policy_; }

 private:
  void rememberAsk(const std::string& session, const std::string& command);
  bool takeAsk(const std::string& session, const std::string& command);

  GateOptions options_;
  std::function<void(const std::string&)> say_;
  std::function<void(const std::string&)> warn_;
  std::unique_ptr<Policy> policy_;
  DecisionLog log_;
  SuggestionStore suggestions_;

  std::mutex askedMutex_;
  // Commands answered "ask", per session, until they run (an approval) or the session ends.
  std::map<std::string, std::set<std::string>> asked_;

  std::mutex rulesMutex_;
  std::optional<std::string> rulesText_;  // the text last applied; absent: no file
};

}  // namespace corvane
