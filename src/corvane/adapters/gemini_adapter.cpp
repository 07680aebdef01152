#include "corvane/adapters/gemini_adapter.hpp"

#include <utility>

#include "corvane/adapters/adapter_support.hpp"
#include "corvane/adapters/payload_field.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using namespace adapter_support;


}  // namespace

std::optional<HookEvent> GeminiAdapter::parse(std::string_view hookName, const json& payload,
                                              const HostInfo& host) const {
  const std::optional<EventKind> kind = kindFor(events, hookName);
  if (!kind) return std::nullopt;
  HookEvent event = newEvent(AgentKind::gemini, *kind, host);
  event.sessionId = stringField(payload, "session_id").value_or("unknown");
  event.cwd = cwdField(payload);
  event.toolName = stringField(payload, "tool_name");

  auto input = payload.find("tool_input");
  const json arguments = PayloadField::object(input == payload.end() ? nullptr : &*input);
  event.command = PayloadField::first(arguments, PayloadField::commandKeys);
  event.filePath = PayloadField::first(arguments, PayloadField::pathKeys);

  switch (*kind) {
    case EventKind::prompt: event.message = stringField(payload, "prompt"); break;
    case EventKind::stop:
      for (const char* key : {"prompt_response", "response"}) {
        if (auto text = stringField(payload, key); text && !text->empty()) {
          event.message = std::move(text);
          break;
        }
      }
      break;
    case EventKind::notification:
      if (stringField(payload, "notification_type") == "ToolPermission") {
        event.message = "Needs your approval: " + stringField(payload, "message").value_or("a tool call");
        event.toolName = "ToolPermission";
      } else {
        event.message = stringField(payload, "message");
      }
      break;
    default: break;
  }
  return event;
}

std::string GeminiAdapter::render(const Decision& decision, const HookEvent& event) const {
  if (event.kind != EventKind::preTool && event.kind != EventKind::permissionRequest) return {};
  switch (decision.verdict) {
    case Verdict::allow: return renderJson({{"decision", "allow"}, {"reason", approvalText(decision)}});
    case Verdict::deny:
      return renderJson({{"decision", "deny"},
                         {"reason", decision.reason.value_or("Denied in Corvane")},
                         {"systemMessage", "Corvane blocked: " + event.actionSummary()}});
    case Verdict::ask:
      // Gemini CLI asks on its own; a risky ask was already held in the host.
      return {};
  }
  return {};
}

}  // namespace corvane
