// Arbitrary text through every command-analysis operation and the default rules: nothing may
// crash, hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/rules/rule_engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvane::RuleEngine;
  static const RuleEngine engine(RuleEngine::defaultRiskRules(), RuleEngine::defaultAllowRules(), true);

  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)RuleEngine::removingRedirects(text);
  (void)RuleEngine::segments(text, false);
  for (const std::string& segment : RuleEngine::segments(text, true)) {
    (void)RuleEngine::strippingSafeEnv(segment);
    (void)RuleEngine::hasDangerousFlags(segment);
  }
  (void)RuleEngine::isPlain(text);
  (void)RuleEngine::hasUnquoted({">", "<"}, text);
  (void)RuleEngine::strippingSafeEnv(text);
  (void)RuleEngine::hasDangerousFlags(text);
  (void)RuleEngine::riskForms(text, 0);

  corvane::HookEvent event;
  event.kind = corvane::EventKind::preTool;
  event.toolName = "Bash";
  event.cwd = "/proj";
  event.command = text;
  (void)engine.evaluate(event);

  // The same text as the path of an edit, so the path rules and the normalisation see it too.
  event.command.reset();
  event.toolName = "Edit";
  event.filePath = text;
  (void)engine.evaluate(event);
  return 0;
}
