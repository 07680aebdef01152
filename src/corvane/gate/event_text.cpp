#include "corvane/gate/event_text.hpp"

#include <sstream>
#include <vector>

#include "corvane/text/graphemes.hpp"

namespace corvane {
namespace {

// Enough of a prompt to recognise it.
constexpr size_t kPromptWords = 12;
constexpr size_t kPromptLimit = 80;

// The first `count` words of `text`, single-spaced, with "…" when words were left out.
std::string firstWords(const std::string& text, size_t count) {
  std::istringstream in(text);
  std::string word, out;
  size_t taken = 0;
  while (in >> word) {
    if (taken == count) return out + "…";
    if (!out.empty()) out += ' ';
    out += word;
    ++taken;
  }
  return out;
}

std::string usageText(const std::vector<UsageWindow>& windows) {
  std::string out;
  for (const UsageWindow& w : windows) {
    if (!out.empty()) out += ", ";
    out += w.label + " " + std::to_string(static_cast<long long>(w.usedPercent + 0.5)) + "%";
  }
  return out.empty() ? "no windows" : out;
}

}  // namespace

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string cutText(std::string_view text, size_t limit) {
  // Cheap answer for the common case: fewer bytes than the limit means fewer characters too.
  if (text.size() <= limit) return std::string(text);
  const std::vector<std::string_view> characters = userPerceivedCharacters(text);
  if (characters.size() <= limit) return std::string(text);
  if (limit == 0) return {};
  const size_t keep = limit - 1;
  const size_t end =
      keep == 0 ? 0 : static_cast<size_t>(characters[keep - 1].data() + characters[keep - 1].size() - text.data());
  return std::string(text.substr(0, end)) + "…";
}

std::string eventSubject(const HookEvent& event) {
  const auto message = [&]() -> std::string { return oneLine(event.message.value_or("")); };
  switch (event.kind) {
    case EventKind::prompt:
      if (!event.message) return "(no prompt text)";
      return "\"" + cutText(firstWords(message(), kPromptWords), kPromptLimit) + "\"";
    case EventKind::notification: return event.message ? cutText(message(), kShownActionLimit) : "(no text)";
    case EventKind::sessionStart:
    case EventKind::sessionEnd: return "in " + cutText(oneLine(event.cwd.empty() ? "?" : event.cwd), kShownActionLimit);
    case EventKind::stop: {
      std::string text = "turn finished";
      if (event.backgroundTasks && *event.backgroundTasks > 0) {
        text += " (" + std::to_string(*event.backgroundTasks) + " background task" +
                (*event.backgroundTasks == 1 ? "" : "s") + " running)";
      }
      if (event.message) text += ": " + cutText(firstWords(message(), kPromptWords), kPromptLimit);
      return text;
    }
    case EventKind::usage: return usageText(event.usage.value_or(std::vector<UsageWindow>{}));
    case EventKind::preTool:
    case EventKind::permissionRequest:
    case EventKind::postTool: break;
  }
  return cutText(oneLine(event.actionSummary()), kShownActionLimit);
}

std::string eventLine(const HookEvent& event) {
  return formatIso8601(event.timestamp) + " " + std::string(rawValue(event.agent)) + " " +
         std::string(rawValue(event.kind)) + " " + (event.sessionId.empty() ? "-" : event.sessionId) + " " +
         eventSubject(event);
}

}  // namespace corvane
