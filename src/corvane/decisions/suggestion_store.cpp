#include "corvane/decisions/suggestion_store.hpp"

#include <cerrno>
#include <stdexcept>

#include "corvane/decisions/rule_suggester.hpp"
#include "corvane/platform/files.hpp"

namespace corvane {
namespace {

using nlohmann::ordered_json;

// Counts and suggestions of a lifetime fit in a fraction of this.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

SuggestionStore::State parseState(const std::string& text) {
  const ordered_json doc = ordered_json::parse(text);  // throws on bad JSON
  if (!doc.is_object()) throw std::runtime_error("not a JSON object");
  SuggestionStore::State state;
  if (auto it = doc.find("counts"); it != doc.end()) {
    for (const auto& [head, count] : it->items()) {
      if (!count.is_number_integer()) throw std::runtime_error("count of \"" + head + "\" is not a whole number");
      state.counts[head] = count.get<int>();
    }
  }
  if (auto it = doc.find("dismissed"); it != doc.end()) {
    for (const ordered_json& head : *it) state.dismissed.insert(head.get<std::string>());
  }
  if (auto it = doc.find("suggestions"); it != doc.end()) {
    for (const ordered_json& item : *it) {
      state.suggestions.push_back(Suggestion{item.at("head").get<std::string>(), ruleFromJson(item.at("rule"))});
    }
  }
  return state;
}

}  // namespace

SuggestionStore::SuggestionStore(std::string path, int threshold) : path_(std::move(path)), threshold_(threshold) {}

std::string SuggestionStore::pathBeside(const std::string& rulesPath) {
  const size_t slash = rulesPath.rfind('/');
  return (slash == std::string::npos ? std::string() : rulesPath.substr(0, slash + 1)) + "suggestions.json";
}

SuggestionStore::State SuggestionStore::load() const {
  const Result<std::string> text = readFile(path_, kMaxFileBytes);
  if (!text) {
    if (text.error().code == ENOENT) return State{};
    throw std::runtime_error(text.error().message());
  }
  try {
    return parseState(*text);
  } catch (const std::exception& error) {
    throw std::runtime_error(path_ + ": " + error.what());
  }
}

SuggestionStore::State SuggestionStore::loadOrEmpty() const {
  try {
    return load();
  } catch (const std::exception&) {
    return State{};
  }
}

bool SuggestionStore::save(const State& state) const {
  ordered_json doc;
  doc["version"] = 1;
  doc["counts"] = ordered_json::object();
  for (const auto& [head, count] : state.counts) doc["counts"][head] = count;
  doc["dismissed"] = ordered_json::array();
  for (const std::string& head : state.dismissed) doc["dismissed"].push_back(head);
  doc["suggestions"] = ordered_json::array();
  for (const Suggestion& s : state.suggestions)
    doc["suggestions"].push_back({{"head", s.head}, {"rule", toJson(s.rule)}});
  std::string text;
  try {
    text = doc.dump(2) + "\n";
  } catch (const std::exception&) {
    return false;
  }
  return writeFileAtomically(path_, text, 0600).ok();
}

std::optional<Rule> SuggestionStore::recordApproval(const HookEvent& event) {
  // Unlocked, a concurrent change could be overwritten: better to lose this one count.
  const Result<FileLock> lock = FileLock::acquire(path_ + ".lock");
  if (!lock) return std::nullopt;
  State state = loadOrEmpty();
  RuleSuggester suggester(threshold_);
  suggester.restore(state.counts, state.dismissed);
  std::optional<Rule> rule = suggester.recordApproval(event);
  if (suggester.counts() == state.counts) return std::nullopt;  // not counted: nothing to write
  state.counts = suggester.counts();
  if (rule) {
    state.suggestions.push_back(Suggestion{*RuleSuggester::head(*event.command), *rule});
  }
  if (!save(state)) return std::nullopt;
  return rule;
}

std::optional<Suggestion> SuggestionStore::take(const std::string& ruleId) {
  const Result<FileLock> lock = FileLock::acquire(path_ + ".lock");
  if (!lock) return std::nullopt;
  State state = load();
  for (auto it = state.suggestions.begin(); it != state.suggestions.end(); ++it) {
    if (it->rule.id != ruleId) continue;
    Suggestion found = *it;
    state.suggestions.erase(it);
    if (!save(state)) return std::nullopt;
    return found;
  }
  return std::nullopt;
}

bool SuggestionStore::dismiss(const std::string& head) {
  const Result<FileLock> lock = FileLock::acquire(path_ + ".lock");
  if (!lock) return false;
  State state = loadOrEmpty();
  RuleSuggester suggester(threshold_);
  suggester.restore(state.counts, state.dismissed);
  suggester.dismiss(head);
  state.dismissed = suggester.dismissed();
  std::erase_if(state.suggestions, [&](const Suggestion& s) { return s.head == head; });
  return save(state);
}

bool SuggestionStore::undismiss(const std::string& head) {
  const Result<FileLock> lock = FileLock::acquire(path_ + ".lock");
  if (!lock) throw std::runtime_error(lock.error().message());
  State state = load();
  if (state.dismissed.erase(head) == 0) return false;
  state.counts.erase(head);
  if (!save(state)) throw std::runtime_error(path_ + ": cannot be written");
  return true;
}

}  // namespace corvane
