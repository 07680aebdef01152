#include "corvane/gate/gate.hpp"

#include <fstream>
#include <sstream>

#include "corvane/rules/rules_file.hpp"
#include "corvane/gate/event_text.hpp"

namespace corvane {
namespace {

// Enough for any real set of sessions; a flood of unanswered asks cannot grow without bound.
constexpr size_t kMaxAskedSessions = 1000;
constexpr size_t kMaxAskedPerSession = 200;

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Gate::Gate(GateOptions options, std::function<void(const std::string&)> say,
           std::function<void(const std::string&)> warn)
    : options_(std::move(options)),
      say_(std::move(say)),
      warn_(std::move(warn)),
      log_(options_.logPath),
      suggestions_(options_.suggestionsPath, options_.suggestThreshold) {
  LoadedRules loaded = loadRulesFile(options_.rulesPath);
  if (loaded.error) warn_(*loaded.error + "; using the built-in rules");
  if (loaded.fromFile) rulesText_ = readFile(options_.rulesPath);
  policy_ = std::make_unique<Policy>(std::move(loaded.engine),
                                     std::make_shared<CollisionTracker>(options_.collisionTtl));
  policy_->setCollisionGuard(options_.collisionGuard);
}

void Gate::handle(HookEvent event, SocketServer::Reply reply) {
  const std::string session = Policy::sessionKey(event);
  switch (event.kind) {
    case EventKind::preTool:
    case EventKind::permissionRequest: {
      const Decision decision = policy_->evaluate(event);
      reply(decision);
      log_.append(event, decision, Decider::rule);
      if (decision.verdict == Verdict::ask && event.command && !event.command->empty()) {
        rememberAsk(session, *event.command);
      }
      std::string line = eventLine(event) + " -> " + std::string(rawValue(decision.verdict));
      if (decision.risky) line += " (risky)";
      if (decision.rule) line += " [" + *decision.rule + "]";
      say_(line);
      return;
    }
    case EventKind::postTool:
      say_(eventLine(event));
      if (event.command && takeAsk(session, *event.command)) {
        if (std::optional<Rule> rule = suggestions_.recordApproval(event)) {
          say_("suggested rule " + rule->id + ": " + rule->name + " (pattern " + rule->pattern +
               "); accept with: corvane rules accept " + rule->id);
        }
      }
      return;
    case EventKind::sessionEnd:
      say_(eventLine(event));
      policy_->forget(session);
      {
        std::lock_guard lock(askedMutex_);
        asked_.erase(session);
      }
      return;
    default:
      say_(eventLine(event));
      return;
  }
}

void Gate::rememberAsk(const std::string& session, const std::string& command) {
  std::lock_guard lock(askedMutex_);
  if (asked_.size() >= kMaxAskedSessions && !asked_.contains(session)) asked_.clear();
  std::set<std::string>& commands = asked_[session];
  if (commands.size() >= kMaxAskedPerSession) commands.clear();
  commands.insert(command);
}

bool Gate::takeAsk(const std::string& session, const std::string& command) {
  std::lock_guard lock(askedMutex_);
  auto it = asked_.find(session);
  return it != asked_.end() && it->second.erase(command) > 0;
}

void Gate::reloadRulesIfChanged() {
  std::lock_guard lock(rulesMutex_);
  const std::optional<std::string> text = readFile(options_.rulesPath);
  if (text == rulesText_) return;
  LoadedRules loaded = loadRulesFile(options_.rulesPath);
  if (loaded.error) {
    // Reported once per version of the file; the last good rules stay in force.
    rulesText_ = text;
    warn_(*loaded.error + "; keeping the rules in force");
    return;
  }
  rulesText_ = text;
  policy_->update([&](RuleEngine& engine) { engine = std::move(loaded.engine); });
  warn_(loaded.fromFile ? "rules reloaded from " + options_.rulesPath
                        : "rules file " + options_.rulesPath + " removed; using the built-in rules");
}

}  // namespace corvane
