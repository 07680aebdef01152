// How the gate's event stream names an event: one line per event, short enough to read.
//
//   eventLine(event)   "2025-03-01T09:30:00Z claude prompt s-1 \"fix the failing test in…\""
//
// Thread-safe; everything here is a pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "corvane/protocol/records.hpp"

namespace corvane {

// The longest action (in user-perceived characters) the event stream shows whole.
inline constexpr size_t kShownActionLimit = 200;

// Line breaks turned into spaces: a command may span lines, the output keeps one entry per line.
std::string oneLine(std::string text);

// `text` when it has at most `limit` user-perceived characters; otherwise its first `limit` - 1
// characters followed by "…" (so the result has `limit` characters).
std::string cutText(std::string_view text, size_t limit);

// What the event is about, on one line: the action of a tool call (cut to kShownActionLimit), the
// first words of a prompt in quotes, a notification's text, a session's working directory.
std::string eventSubject(const HookEvent& event);

// "<time> <agent> <kind> <session> <subject>".
std::string eventLine(const HookEvent& event);

}  // namespace corvane
