#include "corvane/adapters/agent_adapter.hpp"

#include <nlohmann/json.hpp>
#include "corvane/adapters/adapter_support.hpp"
#include "corvane/adapters/antigravity_adapter.hpp"
#include "corvane/adapters/claude_code_adapter.hpp"
#include "corvane/adapters/codex_adapter.hpp"
#include "corvane/adapters/cursor_adapter.hpp"
#include "corvane/adapters/gemini_adapter.hpp"

namespace corvane {

const AgentAdapter* Adapters::adapter(AgentKind agent) {
  // Adapters are stateless; one constant instance each, made on first use.
  static const ClaudeCodeAdapter claude;
  static const CodexAdapter codex;
  static const CursorAdapter cursor;
  static const GeminiAdapter gemini;
  static const AntigravityAdapter antigravity;
  switch (agent) {
    case AgentKind::claude: return &claude;
    case AgentKind::codex: return &codex;
    case AgentKind::cursor: return &cursor;
    case AgentKind::gemini: return &gemini;
    case AgentKind::antigravity: return &antigravity;
    case AgentKind::unknown: break;
  }
  return nullptr;
}

std::optional<std::string> Adapters::cursorHostSession(AgentKind agent, const nlohmann::json& payload,
                                                       const std::map<std::string, std::string>& env) {
  if (auto it = env.find("GROK_SESSION_ID"); it != env.end() && !it->second.empty()) return it->second;
  if (agent == AgentKind::claude && payload.is_object() && payload.contains("generation_id")) {
    auto conversation = adapter_support::stringField(payload, "conversation_id");
    if (conversation && !conversation->empty()) return conversation;
  }
  return std::nullopt;
}

}  // namespace corvane
