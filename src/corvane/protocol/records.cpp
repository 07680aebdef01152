#include "corvane/protocol/records.hpp"

#include "corvane/protocol/ascii.hpp"

#include <algorithm>

namespace corvane {
namespace {

template <typename Enum, size_t N>
std::optional<Enum> fromRaw(std::string_view raw, const std::array<std::pair<Enum, std::string_view>, N>& table) {
  for (const auto& [value, name] : table) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

template <typename Enum, size_t N>
std::string_view toRaw(Enum value, const std::array<std::pair<Enum, std::string_view>, N>& table) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return {};
}

constexpr std::array<std::pair<AgentKind, std::string_view>, 6> kAgentNames = {{
    {AgentKind::claude, "claude"},
    {AgentKind::codex, "codex"},
    {AgentKind::cursor, "cursor"},
    {AgentKind::gemini, "gemini"},
    {AgentKind::antigravity, "antigravity"},
    {AgentKind::unknown, "unknown"},
}};

constexpr std::array<std::pair<EventKind, std::string_view>, 9> kEventNames = {{
    {EventKind::sessionStart, "sessionStart"},
    {EventKind::prompt, "prompt"},
    {EventKind::preTool, "preTool"},
    {EventKind::permissionRequest, "permissionRequest"},
    {EventKind::postTool, "postTool"},
    {EventKind::notification, "notification"},
    {EventKind::stop, "stop"},
    {EventKind::sessionEnd, "sessionEnd"},
    {EventKind::usage, "usage"},
}};

constexpr std::array<std::pair<Verdict, std::string_view>, 3> kVerdictNames = {{
    {Verdict::allow, "allow"},
    {Verdict::deny, "deny"},
    {Verdict::ask, "ask"},
}};

constexpr std::array<std::string_view, 15> kEditTools = {
    "edit",          "write",          "multiedit", "notebookedit", "apply_patch",
    "applypatch",    "strreplace",     "search_replace", "delete",  "editnotebook",
    "write_file",    "replace",        "edit_file", "multi_edit_file", "delete_file"};

constexpr std::array<std::string_view, 16> kReadTools = {
    "read",           "glob",        "grep",        "ls",
    "notebookread",   "read_file",   "read_many_files", "list_directory",
    "glob_search",    "search_file_content", "view_file", "list_dir",
    "grep_search",    "find_by_name", "codebase_search", "file_search"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

std::string_view rawValue(AgentKind kind) { return toRaw(kind, kAgentNames); }
std::optional<AgentKind> agentKindFromRaw(std::string_view raw) { return fromRaw(raw, kAgentNames); }

std::string_view displayName(AgentKind kind) {
  switch (kind) {
    case AgentKind::claude: return "Claude Code";
    case AgentKind::codex: return "Codex";
    case AgentKind::cursor: return "Cursor";
    case AgentKind::gemini: return "Gemini CLI";
    case AgentKind::antigravity: return "Antigravity";
    case AgentKind::unknown: break;
  }
  return "Agent";
}

std::string_view rawValue(EventKind kind) { return toRaw(kind, kEventNames); }
std::optional<EventKind> eventKindFromRaw(std::string_view raw) { return fromRaw(raw, kEventNames); }
bool expectsDecision(EventKind kind) { return kind == EventKind::preTool || kind == EventKind::permissionRequest; }

std::string_view rawValue(Verdict verdict) { return toRaw(verdict, kVerdictNames); }
std::optional<Verdict> verdictFromRaw(std::string_view raw) { return fromRaw(raw, kVerdictNames); }

std::map<std::string, std::string> HostInfo::capture(const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> kept;
  for (const auto& [key, value] : environment) {
    const std::string_view k(key);
    if (contains(kCapturedEnvKeys, k) || k.starts_with("GHOSTTY_") || k.starts_with("WARP_") ||
        k.starts_with("GROK_")) {
      kept.emplace(key, value);
    }
  }
  return kept;
}

std::string HookEvent::actionSummary() const {
  if (command && !command->empty()) return *command;
  if (filePath) {
    std::string verb = "use";
    if (toolName) verb = isEdit() ? "edit" : ascii::lowered(*toolName);
    return verb + " " + *filePath;
  }
  if (toolName) return *toolName;
  return std::string(rawValue(kind));
}

bool HookEvent::isEdit() const { return toolName && contains(kEditTools, ascii::lowered(*toolName)); }
bool HookEvent::isRead() const { return toolName && contains(kReadTools, ascii::lowered(*toolName)); }

std::vector<std::string> HookEvent::allPaths() const {
  std::vector<std::string> paths;
  if (filePath) paths.push_back(*filePath);
  if (extraPaths) paths.insert(paths.end(), extraPaths->begin(), extraPaths->end());
  return paths;
}

}  // namespace corvane
