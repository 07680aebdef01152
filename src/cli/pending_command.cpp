#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "corvane/gate/control_channel.hpp"
#include "corvane/gate/event_text.hpp"

namespace corvane::cli {
namespace {

struct AnswerOptions {
  std::string id;
  std::optional<std::string> reason;
};

// One exchange with the running gate; prints the failure and answers absent.
std::optional<nlohmann::json> ask(const std::string& command, const nlohmann::json& request) {
  std::string line;
  try {
    line = controlRequest(controlSocketPath(), request.dump());
  } catch (const ControlError& error) {
    std::cerr << "corvane " << command << ": " << error.what() << "\n";
    return std::nullopt;
  }
  nlohmann::json answer = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object() || !answer.value("ok", false)) {
    const std::string error = answer.is_object() && answer.contains("error") && answer["error"].is_string()
                                  ? answer["error"].get<std::string>()
                                  : "the gate gave an answer this corvane does not understand";
    std::cerr << "corvane " << command << ": " << error << "\n";
    return std::nullopt;
  }
  return answer;
}

int listPending(bool json) {
  const std::optional<nlohmann::json> answer = ask("pending", {{"op", "list"}});
  if (!answer) return 1;
  const nlohmann::json requests = answer->value("requests", nlohmann::json::array());
  if (json) {
    std::cout << requests.dump(2) << "\n";
    return 0;
  }
  if (requests.empty()) {
    std::cout << "No held requests.";
    if (!answer->value("holding", false)) std::cout << " (corvane serve runs without --hold: nothing is held)";
    std::cout << "\n";
    return 0;
  }
  for (const nlohmann::json& r : requests) {
    const std::string id = r.value("id", "");
    std::cout << id.substr(0, 8) << "  since " << r.value("since", "") << "  " << r.value("agent", "") << "  "
              << r.value("project", "") << "\n    " << cutText(oneLine(r.value("action", "")), kShownActionLimit)
              << "\n    " << (r.value("risky", false) ? "risky: " : "") << r.value("reason", "no reason given") << "\n";
  }
  std::cout << "\nAnswer with `corvane allow ID` or `corvane deny ID [--reason TEXT]` (the start of the id is "
               "enough).\n";
  return 0;
}

int answerPending(const char* command, Verdict verdict, const AnswerOptions& options) {
  nlohmann::json request{{"op", "answer"}, {"id", options.id}, {"verdict", rawValue(verdict)}};
  if (options.reason) request["reason"] = *options.reason;
  const std::optional<nlohmann::json> answer = ask(command, request);
  if (!answer) return 1;
  std::cout << (verdict == Verdict::allow ? "Allowed " : "Denied ") << answer->value("id", options.id) << ".\n";
  return 0;
}

}  // namespace

void addPendingCommands(CLI::App& app, int& exitCode) {
  auto json = std::make_shared<bool>(false);
  CLI::App* pending = app.add_subcommand(
      "pending", "List the requests corvane serve --hold keeps waiting for your answer (Cursor, Gemini CLI)");
  pending->add_flag("--json", *json,
                    "Print a JSON array of objects with id, agent, project, action, risky, reason, rule and since");
  pending->callback([json, &exitCode] { exitCode = listPending(*json); });

  auto allowOptions = std::make_shared<AnswerOptions>();
  CLI::App* allow = app.add_subcommand("allow", "Allow a held request: the waiting agent runs it");
  allow->add_option("id", allowOptions->id, "The request's id, or enough of its start to be unique")->required();
  allow->callback([allowOptions, &exitCode] { exitCode = answerPending("allow", Verdict::allow, *allowOptions); });

  auto denyOptions = std::make_shared<AnswerOptions>();
  CLI::App* deny = app.add_subcommand("deny", "Deny a held request: the waiting agent is told no");
  deny->add_option("id", denyOptions->id, "The request's id, or enough of its start to be unique")->required();
  deny->add_option("--reason", denyOptions->reason, "What the agent is told (default: \"Denied in Corvane\")");
  deny->callback([denyOptions, &exitCode] { exitCode = answerPending("deny", Verdict::deny, *denyOptions); });
}

}  // namespace corvane::cli
