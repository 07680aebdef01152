#include "corvane/gate/event_text.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

HookEvent event(EventKind kind) {
  HookEvent e;
  e.agent = AgentKind::claude;
  e.kind = kind;
  e.sessionId = "s-1";
  e.cwd = "/home/me/web";
  e.timestamp = *parseIso8601("2025-03-01T09:30:00Z");
  return e;
}

TEST(EventText, CutKeepsWholeCharactersAndMarksTheCut) {
  static const struct {
    std::string text;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"short", 200, "short"},
      {std::string(200, 'a'), 200, std::string(200, 'a')},
      {std::string(201, 'a'), 200, std::string(199, 'a') + "…"},
      // Six characters, each two or more bytes: counted as characters, never cut inside one.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9\u00e9\u00e9…"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301…"},
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},
      {"abc", 1, "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cutText(c.text, c.limit), c.expected);
  }
}

TEST(EventText, EachKindSaysWhatItIsAbout) {
  HookEvent longCommand = event(EventKind::preTool);
  longCommand.command = "echo " + std::string(300, 'x');
  HookEvent prompt = event(EventKind::prompt);
  prompt.message = "Please fix the failing test in\nsrc/app.ts and then run the whole suite again before you commit";
  HookEvent shortPrompt = event(EventKind::prompt);
  shortPrompt.message = "run   the tests";
  HookEvent notification = event(EventKind::notification);
  notification.message = "Claude needs your permission to use Bash";
  HookEvent stop = event(EventKind::stop);
  stop.backgroundTasks = 2;
  HookEvent usage = event(EventKind::usage);
  usage.usage = std::vector<UsageWindow>{{"five_hour", "5h", 41.6, {}, 300}, {"seven_day", "weekly", 10, {}, {}}};
  HookEvent edit = event(EventKind::postTool);
  edit.toolName = "Edit";
  edit.filePath = "/home/me/web/app.ts";

  static const std::string prefix = "2025-03-01T09:30:00Z claude ";
  const struct {
    const HookEvent& event;
    std::string expected;
  } cases[] = {
      {longCommand, prefix + "preTool s-1 echo " + std::string(194, 'x') + "…"},
      {prompt, prefix + "prompt s-1 \"Please fix the failing test in src/app.ts and then run the whole…\""},
      {shortPrompt, prefix + "prompt s-1 \"run the tests\""},
      {event(EventKind::prompt), prefix + "prompt s-1 (no prompt text)"},
      {notification, prefix + "notification s-1 Claude needs your permission to use Bash"},
      {event(EventKind::sessionStart), prefix + "sessionStart s-1 in /home/me/web"},
      {event(EventKind::sessionEnd), prefix + "sessionEnd s-1 in /home/me/web"},
      {stop, prefix + "stop s-1 turn finished (2 background tasks running)"},
      {usage, prefix + "usage s-1 5h 42%, weekly 10%"},
      {edit, prefix + "postTool s-1 edit /home/me/web/app.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(eventLine(c.event), c.expected);
  }
}

}  // namespace
}  // namespace corvane
