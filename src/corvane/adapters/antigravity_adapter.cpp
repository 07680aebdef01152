#include "corvane/adapters/antigravity_adapter.hpp"

#include <utility>

#include "corvane/adapters/adapter_support.hpp"
#include "corvane/adapters/payload_field.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using namespace adapter_support;


}  // namespace

std::optional<HookEvent> AntigravityAdapter::parse(std::string_view hookName, const json& payload,
                                                   const HostInfo& host) const {
  const std::optional<EventKind> kind = kindFor(events, hookName);
  if (!kind) return std::nullopt;
  HookEvent event = newEvent(AgentKind::antigravity, *kind, host);
  if (auto id = stringField(payload, "conversationId"); id && !id->empty()) {
    event.sessionId = std::move(*id);
  } else {
    event.sessionId = "unknown";
  }
  event.cwd = workingDirectory(payload, "workspacePaths");

  const json& call = objectField(payload, "toolCall");
  event.toolName = stringField(call, "name");
  auto args = call.find("args");
  const json arguments = PayloadField::object(args == call.end() ? nullptr : &*args);
  event.command = PayloadField::first(arguments, PayloadField::commandKeys);
  event.filePath = PayloadField::first(arguments, PayloadField::pathKeys);

  if (*kind == EventKind::prompt) event.message = stringField(payload, "lastUserInput");
  return event;
}

std::string AntigravityAdapter::render(const Decision& decision, const HookEvent& event) const {
  if (event.kind != EventKind::preTool) return {};
  switch (decision.verdict) {
    case Verdict::allow: return renderJson({{"decision", "auto_approve"}, {"reason", approvalText(decision)}});
    case Verdict::deny:
      return renderJson({{"decision", "deny"}, {"reason", decision.reason.value_or("Blocked by Corvane")}});
    case Verdict::ask:
      if (decision.risky) {
        return renderJson(
            {{"decision", "force_ask"}, {"reason", "Corvane: " + decision.reason.value_or("needs your approval")}});
      }
      return renderJson({{"decision", "allow"}});
  }
  return {};
}

}  // namespace corvane
