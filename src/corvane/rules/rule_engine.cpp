#include "corvane/rules/rule_engine.hpp"

#include <algorithm>
#include <utility>

#include "corvane/platform/system.hpp"
#include "corvane/protocol/corvane_paths.hpp"
#include "corvane/rules/path_norm.hpp"

namespace corvane {
namespace {

constexpr std::string_view kReadsInsideProject = "Reads inside the project";
constexpr std::string_view kEditsInsideProject = "Edits inside the project";

// Directories of the operating system that no project may be or lie in. Compared after path
// normalisation, which maps "/private/etc" to "/etc" (and "/private/var/db" to "/var/db").
constexpr std::string_view kSystemDirectories[] = {
    "/etc",     "/usr",       "/bin",       "/sbin",   "/lib",     "/lib32",       "/lib64",
    "/libx32",  "/boot",      "/dev",       "/proc",   "/sys",     "/run",         "/var/lib",
    "/var/log", "/var/spool", "/var/cache", "/System", "/Library", "/private/etc", "/private/var/db",
};

Decision risky(const Rule& rule) {
  Decision decision;
  decision.verdict = Verdict::ask;
  decision.reason = rule.reason ? *rule.reason : rule.name;
  decision.rule = rule.name;
  decision.risky = true;
  return decision;
}

Decision allowed(std::string rule) {
  Decision decision;
  decision.verdict = Verdict::allow;
  decision.rule = std::move(rule);
  return decision;
}

// A risk rule that could not finish its match is treated as matching: an unbounded pattern or a
// crafted command must not slip a risky action through.
bool riskMatches(const Rule& rule, std::string_view text) {
  return matchRule(rule, text) != RuleMatch::no;
}
bool allowMatches(const Rule& rule, std::string_view text) {
  return matchRule(rule, text) == RuleMatch::yes;
}

bool isPrefixDirectory(const std::string& folder, const std::string& path) {
  const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
  return path.rfind(prefix, 0) == 0;
}

}  // namespace

RuleEngine::RuleEngine(std::vector<Rule> risk, std::vector<Rule> allow, bool editsInProject)
    : riskRules(std::move(risk)), allowRules(std::move(allow)), allowEditsInProject(editsInProject) {}

Decision RuleEngine::evaluate(const HookEvent& event) const {
  if (event.command && !trimmingSpaces(*event.command).empty()) return evaluateCommand(*event.command);
  return evaluatePaths(event);
}

Decision RuleEngine::evaluateCommand(const std::string& command) const {
  const std::string text = removingRedirects(command);

  // Risk by form: forms outside, rules inside, so the first form any rule matches decides. The
  // forms that evasions hide come after the plain ones.
  std::vector<std::string> forms = riskForms(text, 0);
  for (std::string& form : evasionForms(text, forms)) forms.push_back(std::move(form));
  for (const std::string& form : forms) {
    for (const Rule& rule : riskRules) {
      if (rule.target == Rule::Target::command && rule.enabled && riskMatches(rule, form)) return risky(rule);
    }
  }

  // Risk by mention: path rules see the whole line, with and without its quotes.
  const std::string unquoted = removingQuotes(text);
  for (const Rule& rule : riskRules) {
    if (rule.target != Rule::Target::anyPath || !rule.enabled) continue;
    // Without quotes in the line the second look would see the same text.
    if (riskMatches(rule, text) || (unquoted != text && riskMatches(rule, unquoted))) return risky(rule);
  }

  // Allow only what is fully understood: a plain line, no unquoted redirection, and every segment
  // covered by an allow rule.
  if (!isPlain(text) || hasUnquoted({">", "<"}, text)) return Decision::passThrough();
  std::vector<std::string> used;
  for (const std::string& segment : segments(text, false)) {
    const auto bare = strippingSafeEnv(segment);
    if (!bare || hasDangerousFlags(*bare)) return Decision::passThrough();
    const auto rule = std::find_if(allowRules.begin(), allowRules.end(), [&](const Rule& r) {
      return r.target == Rule::Target::command && r.enabled && allowMatches(r, *bare);
    });
    if (rule == allowRules.end()) return Decision::passThrough();
    if (std::find(used.begin(), used.end(), rule->name) == used.end()) used.push_back(rule->name);
  }
  if (used.empty()) return Decision::passThrough();
  std::string names;
  for (const std::string& name : used) {
    if (!names.empty()) names += " + ";
    names += name;
  }
  return allowed(std::move(names));
}

// Every path is looked at, so a harmless first path cannot hide a risky later one: the first risky
// answer wins, then the first answer that is not an allow, then the first path's allow.
Decision RuleEngine::evaluatePaths(const HookEvent& event) const {
  const std::vector<std::string> paths = event.allPaths();
  if (paths.empty()) return Decision::passThrough();
  std::vector<Decision> decisions;
  decisions.reserve(paths.size());
  for (const std::string& path : paths) {
    decisions.push_back(evaluatePath(path, event));
    if (decisions.back().risky) return decisions.back();
  }
  for (const Decision& decision : decisions) {
    if (decision.verdict != Verdict::allow) return decision;
  }
  return decisions.front();
}

Decision RuleEngine::evaluatePath(const std::string& path, const HookEvent& event) const {
  const std::string absolutePath = PathNorm::absolute(path, event.cwd);
  const bool edit = event.isEdit();
  for (const Rule& rule : riskRules) {
    if (!rule.enabled) continue;
    if (rule.target != Rule::Target::anyPath && !(edit && rule.target == Rule::Target::editPath)) continue;
    if (riskMatches(rule, path) || (absolutePath != path && riskMatches(rule, absolutePath))) return risky(rule);
  }

  if (edit) {
    for (const Rule& rule : allowRules) {
      if (rule.target == Rule::Target::editPath && rule.enabled && allowMatches(rule, path)) return allowed(rule.name);
    }
    if (allowEditsInProject && isProjectRoot(event.cwd) && isInside(path, event.cwd)) {
      return allowed(std::string(kEditsInsideProject));
    }
    return Decision::passThrough();
  }
  if (event.isRead() && isProjectRoot(event.cwd) && isInside(path, event.cwd)) {
    return allowed(std::string(kReadsInsideProject));
  }
  return Decision::passThrough();
}

bool RuleEngine::isProjectRoot(std::string_view dir) {
  const std::string root = PathNorm::real(dir, "/");
  const std::string home = PathNorm::real(homeDirectory(), "/");
  if (root.empty() || root == "/") return false;
  if (root == home) return false;
  if (isPrefixDirectory(root, home)) return false;
  // An agent started in a system directory (or in Corvane's own) must not get every edit there
  // approved as "inside the project"; neither may an ancestor of one ("/var", "/private").
  static const std::vector<std::string> system = [] {
    std::vector<std::string> folders;
    for (std::string_view folder : kSystemDirectories) folders.push_back(PathNorm::absolute(folder, "/"));
    return folders;
  }();
  auto within = [&root](const std::string& folder) {
    return root == folder || isPrefixDirectory(folder, root) || isPrefixDirectory(root, folder);
  };
  return std::none_of(system.begin(), system.end(), within) &&
         !within(PathNorm::real(CorvanePaths::supportDirectory(), "/"));
}

bool RuleEngine::isInside(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  const std::string resolvedPath = PathNorm::real(path, folder);
  const std::string resolvedFolder = PathNorm::real(folder, "/");
  return resolvedPath == resolvedFolder || isPrefixDirectory(resolvedFolder, resolvedPath);
}

}  // namespace corvane
