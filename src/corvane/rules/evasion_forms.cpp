// Extra risk forms: the commands that wrappers, shell syntax and quoting hide from the plain forms.
//
// The line is read here the way a shell reads it: byte by byte, a backslash outside single quotes
// takes the next character literally, and each simple command is split into words (quotes
// removed). Wrappers are then peeled off word by word, with the options each one takes, and the
// commands other programs run (sh -c, eval, find -exec, parallel, $(...) inside double quotes) are
// read in turn. Nothing here can allow anything: every text made is only a further form for the
// risk rules.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/protocol/ascii.hpp"
#include "corvane/rules/command_analysis.hpp"

namespace corvane {
namespace {

using Words = std::vector<std::string>;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The forms made so far and the ones the caller already has; a text is added once.
class Forms {
 public:
  explicit Forms(const std::vector<std::string>& known) : known_(known) {}

  void add(std::string form) {
    if (form.empty()) return;
    if (std::find(known_.begin(), known_.end(), form) != known_.end()) return;
    if (std::find(made_.begin(), made_.end(), form) != made_.end()) return;
    made_.push_back(std::move(form));
  }

  std::vector<std::string> take() { return std::move(made_); }

 private:
  const std::vector<std::string>& known_;
  std::vector<std::string> made_;
};

// The end of the command substitution whose "(" is at `open`: the index of its ")", or npos. Quotes and nested
// parentheses inside it are followed.
size_t substitutionEnd(std::string_view text, size_t open) {
  int depth = 0;
  char quote = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '\\') {
      ++i;
    } else if (quote == '"') {
      if (c == '"') quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// The simple commands of a line as a shell separates them (";", "&", "|", "(", ")", backticks and
// line breaks outside quotes; a backslash outside single quotes escapes the next character), with
// quotes kept; and the commands substituted inside double quotes ("$(...)" and backticks).
struct ShellLine {
  std::vector<std::string> segments;
  std::vector<std::string> substitutions;
  bool openQuote = false;
};

ShellLine readShellLine(std::string_view text) {
  ShellLine line;
  std::string current;
  auto endSegment = [&] {
    const std::string_view trimmed = trimmingSpacesAndLineBreaks(current);
    if (!trimmed.empty()) line.segments.emplace_back(trimmed);
    current.clear();
  };
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      current.push_back(c);
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      current.push_back(c);
      current.push_back(text[++i]);
      continue;
    }
    if (quote == '"') {
      if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
        const size_t end = substitutionEnd(text, i + 1);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        line.substitutions.emplace_back(text.substr(i + 2, stop - (i + 2)));
        current.append(text.substr(i, stop + 1 - i));
        i = stop;
        continue;
      }
      if (c == '`') {
        const size_t end = text.find('`', i + 1);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        line.substitutions.emplace_back(text.substr(i + 1, stop - (i + 1)));
        current.append(text.substr(i, stop + 1 - i));
        i = stop;
        continue;
      }
      current.push_back(c);
      if (c == '"') quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      current.push_back(c);
      quote = c;
    } else if (c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '`' || c == '\n' || c == '\r') {
      endSegment();
    } else {
      current.push_back(c);
    }
  }
  endSegment();
  line.openQuote = quote != 0;
  return line;
}

// The words of one simple command: split at blanks outside quotes, quote characters removed. A
// backslash and the character it escapes are both kept (the normalised form drops the backslash
// where it matters).
Words shellWords(std::string_view segment) {
  Words words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '\\' && i + 1 < segment.size()) {
      word.push_back(c);
      word.push_back(segment[++i]);
      inWord = true;
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (isBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// The value of one escape of $'...' quoting starting at text[i] (just after the backslash); moves i
// to the escape's last character.
std::string ansiEscape(std::string_view text, size_t& i) {
  const char c = text[i];
  auto hex = [](char h) -> int {
    if (ascii::isDigit(h)) return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  switch (c) {
    case 'n': return "\n";
    case 't': return "\t";
    case 'r': return "\r";
    case 'a': return "\a";
    case 'b': return "\b";
    case 'e':
    case 'E': return "\x1b";
    case 'f': return "\f";
    case 'v': return "\v";
    case 'x': {
      int value = 0;
      size_t digits = 0;
      while (digits < 2 && i + 1 < text.size() && hex(text[i + 1]) >= 0) value = value * 16 + hex(text[++i]), ++digits;
      if (digits == 0) return "\\x";
      return std::string(1, static_cast<char>(value));
    }
    case 'u':
    case 'U': {
      // Only ASCII code points matter to the rules; anything else is kept as it was written.
      const size_t start = i;
      int value = 0;
      size_t digits = 0;
      const size_t most = c == 'u' ? 4 : 8;
      while (digits < most && i + 1 < text.size() && hex(text[i + 1]) >= 0)
        value = value * 16 + hex(text[++i]), ++digits;
      if (digits > 0 && value < 0x80) return std::string(1, static_cast<char>(value));
      // Appended, not "\\" + string: GCC 12 at -O3 reports a false -Wrestrict overlap for that.
      std::string kept(1, '\\');
      kept.append(text.substr(start, i + 1 - start));
      return kept;
    }
    default:
      if (c >= '0' && c <= '7') {
        int value = c - '0';
        size_t digits = 1;
        while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
          value = value * 8 + (text[++i] - '0');
          ++digits;
        }
        return std::string(1, static_cast<char>(value & 0xFF));
      }
      return std::string(1, c);  // \\ \' \" \? and anything else stand for themselves
  }
}

// One form of a segment with the spellings that hide a word undone: a backslash before a letter
// outside single quotes is dropped, $'...' is decoded (and single-quoted again), and ${IFS} becomes
// a space.
std::string normalised(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  char quote = 0;
  for (size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (quote == '\'') {
      out.push_back(c);
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '\\' && i + 1 < segment.size()) {
      if (!isLetter(segment[i + 1])) out.push_back(c);
      out.push_back(segment[++i]);
      continue;
    }
    if (c == '$' && segment.substr(i, 6) == "${IFS}") {
      out.push_back(' ');
      i += 5;
      continue;
    }
    if (quote == 0 && c == '$' && i + 1 < segment.size() && segment[i + 1] == '\'') {
      std::string decoded;
      size_t j = i + 2;
      for (; j < segment.size() && segment[j] != '\''; ++j) {
        if (segment[j] == '\\' && j + 1 < segment.size()) {
          ++j;
          decoded += ansiEscape(segment, j);
        } else {
          decoded.push_back(segment[j]);
        }
      }
      out.push_back('\'');
      for (char d : decoded) {
        if (d == '\'') {
          out += "'\\''";
        } else {
          out.push_back(d);
        }
      }
      out.push_back('\'');
      i = j;
      continue;
    }
    out.push_back(c);
    if (quote == '"' && c == '"') {
      quote = 0;
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    }
  }
  return out;
}

// What a wrapper in front of another program takes before that program: options (with values where
// the option needs one) and a number of positional arguments.
struct ProgramWrapper {
  std::string_view name;
  // Short options that take a value, attached ("-n5") or in the next word ("-n 5").
  std::string_view shortWithValue;
  // Short options whose value, if any, must be attached ("-i{}"); alone they are flags.
  std::string_view shortAttachedValue;
  // Long options that take a value, with "=" or in the next word; space-separated, with the "--".
  std::string_view longWithValue;
  // Words after the options that still belong to the wrapper (timeout's duration, flock's file).
  int positionals;
  // "-10" and "--10" are one option (nice's adjustment).
  bool numericOption;
};

// Program wrappers that run the rest of their words as a command.
// sudo, doas and su are not among them: the rules name them.
constexpr std::array<ProgramWrapper, 18> kWrappers = {{
    {"command", "", "", "", 0, false},
    {"builtin", "", "", "", 0, false},
    {"exec", "a", "", "", 0, false},
    {"nohup", "", "", "", 0, false},
    {"time", "fo", "", "--format --output", 0, false},
    {"nice", "n", "", "--adjustment", 0, true},
    {"env", "uCS", "", "--unset --chdir --split-string", 0, false},
    {"xargs", "dILnPsEa", "iel", "--delimiter --max-args --max-procs --max-chars --arg-file --process-slot-var", 0,
     false},
    {"timeout", "sk", "", "--signal --kill-after", 1, false},
    {"stdbuf", "ioe", "", "--input --output --error", 0, false},
    {"setsid", "", "", "", 0, false},
    {"flock", "wE", "", "--timeout --wait --conflict-exit-code", 1, false},
    {"ionice", "cnpPu", "", "--class --classdata --pid --pgid --uid", 0, false},
    {"chrt", "TPD", "", "--sched-runtime --sched-period --sched-deadline", 1, false},
    {"taskset", "", "", "", 1, false},
    {"unbuffer", "", "", "", 0, false},
    {"busybox", "", "", "", 0, false},
    {"noglob", "", "", "", 0, false},
}};

const ProgramWrapper* wrapperNamed(std::string_view name) {
  for (const ProgramWrapper& wrapper : kWrappers) {
    if (wrapper.name == name) return &wrapper;
  }
  return nullptr;
}

bool listedLong(std::string_view list, std::string_view option) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == option) return true;
    start = end + 1;
  }
  return false;
}

// The result of reading a wrapper's options.
struct WrapperCall {
  size_t command = 0;                 // index of the first word of the wrapped command
  std::optional<std::string> script;  // a command line given as one option value (env -S, flock -c)
};

WrapperCall readWrapper(const ProgramWrapper& wrapper, const Words& words) {
  WrapperCall call;
  size_t i = 1;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "--") {
      ++i;
      break;
    }
    if (w.size() > 2 && w[0] == '-' && w[1] == '-') {
      const size_t equals = w.find('=');
      const std::string_view name = std::string_view(w).substr(0, equals);
      const bool split = name == "--split-string";
      if (equals != std::string::npos) {
        if (split) call.script = w.substr(equals + 1);
        ++i;
      } else if (listedLong(wrapper.longWithValue, name)) {
        if (split && i + 1 < words.size()) call.script = words[i + 1];
        i += 2;
      } else {
        ++i;
      }
      if (call.script) break;
      continue;
    }
    if (w.size() > 1 && w[0] == '-') {
      for (size_t k = 1; k < w.size(); ++k) {
        const char c = w[k];
        if (wrapper.numericOption && ascii::isDigit(c)) break;
        if (wrapper.shortWithValue.find(c) != std::string_view::npos) {
          std::optional<std::string> value;
          if (k + 1 < w.size()) {
            value = w.substr(k + 1);
          } else if (i + 1 < words.size()) {
            value = words[++i];
          }
          if (c == 'S' && wrapper.name == "env") call.script = value;
          break;
        }
        if (wrapper.shortAttachedValue.find(c) != std::string_view::npos) break;
      }
      ++i;
      if (call.script) break;
      continue;
    }
    if (w == "-") {  // env's old spelling of -i
      ++i;
      continue;
    }
    break;
  }
  if (!call.script) {
    i += static_cast<size_t>(wrapper.positionals);
    // flock FILE -c COMMAND runs a command line.
    if (wrapper.name == "flock" && i + 1 < words.size() && (words[i] == "-c" || words[i] == "--command")) {
      call.script = words[i + 1];
      i += 2;
    }
  }
  call.command = std::min(i, words.size());
  return call;
}

bool isAssignment(std::string_view word) {
  const size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  if (ascii::isDigit(word[0])) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals), isWordChar);
}

// Shell words that may open a command without being one.
constexpr std::array<std::string_view, 10> kSyntaxWords = {"{",    "(",    "!",     "if",    "then",
                                                           "elif", "else", "while", "until", "do"};

constexpr std::array<std::string_view, 10> kShells = {"sh",   "bash", "zsh", "dash", "ksh",
                                                      "fish", "mksh", "ash", "yash", "posh"};

// git's global options that come before the subcommand, with the ones that take a value.
constexpr std::array<std::string_view, 4> kGitOptionsWithValue = {"-C", "-c", "--git-dir", "--work-tree"};

std::string joined(const Words& words, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out.push_back(' ');
    out += words[i];
  }
  return out;
}

std::string withoutGitGlobalOptions(const Words& words) {
  if (words.empty() || words[0] != "git") return joined(words);
  size_t i = 1;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (isOneOf(w, kGitOptionsWithValue) || w == "--namespace" || w == "--exec-path" || w == "--config-env") {
      i += 2;
    } else if (w.rfind("--git-dir=", 0) == 0 || w.rfind("--work-tree=", 0) == 0 || w.rfind("--namespace=", 0) == 0 ||
               w.rfind("--exec-path=", 0) == 0 || w.rfind("--config-env=", 0) == 0 || w == "--no-pager" || w == "-P" ||
               w == "-p" || w == "--paginate" || w == "--bare" || w == "--no-replace-objects" ||
               w == "--literal-pathspecs" || w == "--glob-pathspecs" || w == "--noglob-pathspecs" ||
               w == "--icase-pathspecs" || w == "--no-optional-locks") {
      ++i;
    } else {
      break;
    }
  }
  Words rest = {"git"};
  for (; i < words.size(); ++i) rest.push_back(words[i]);
  return joined(rest);
}

void lineForms(std::string_view text, int depth, Forms& forms);

// Forms of one command given as words.
void wordForms(Words words, int depth, Forms& forms) {
  const bool mayUnwrap = depth <= analysis::kMaxUnwrapDepth;
  // Peel what stands in front of the program, until nothing more comes off.
  while (!words.empty()) {
    std::string& first = words.front();
    if (first.size() > 1 && first[0] == '\\') {
      first.erase(0, 1);
      continue;
    }
    if (isOneOf(first, kSyntaxWords) || isAssignment(first)) {
      words.erase(words.begin());
      continue;
    }
    if (first == "function" && words.size() > 1) {  // function NAME [()] {
      size_t drop = 2;
      if (drop < words.size() && words[drop] == "()") ++drop;
      if (drop < words.size() && words[drop] == "{") ++drop;
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(drop));
      continue;
    }
    const size_t slash = first.rfind('/');
    if (slash != std::string::npos && slash + 1 < first.size() &&
        std::all_of(first.begin() + static_cast<std::ptrdiff_t>(slash) + 1, first.end(), isWordChar)) {
      first.erase(0, slash + 1);
      continue;
    }
    if (const ProgramWrapper* wrapper = wrapperNamed(first)) {
      const WrapperCall call = readWrapper(*wrapper, words);
      if (call.script) {
        if (mayUnwrap) {
          Words inner = shellWords(*call.script);
          inner.insert(inner.end(), words.begin() + static_cast<std::ptrdiff_t>(call.command), words.end());
          wordForms(std::move(inner), depth + 1, forms);
        }
        return;
      }
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(call.command));
      continue;
    }
    break;
  }
  if (words.empty()) return;

  const std::string& program = words.front();
  if (mayUnwrap && isOneOf(program, kShells)) {
    bool sawC = false;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w == "--") break;
      if (w == "-o" || w == "+o" || w == "-O" || w == "+O" || w == "--rcfile" || w == "--init-file" ||
          w == "--profile") {
        ++i;
        continue;
      }
      if (w == "-C" || w == "--init-command" || w == "--command") {  // fish
        if (i + 1 < words.size()) lineForms(words[i + 1], depth + 1, forms);
        ++i;
        continue;
      }
      if (w.rfind("--init-command=", 0) == 0 || w.rfind("--command=", 0) == 0) {
        lineForms(w.substr(w.find('=') + 1), depth + 1, forms);
        continue;
      }
      if (w.size() > 1 && (w[0] == '-' || w[0] == '+')) {
        if (w[1] != '-' && w.find('c') != std::string::npos) sawC = true;
        continue;
      }
      if (sawC) lineForms(w, depth + 1, forms);
      break;
    }
  } else if (mayUnwrap && program == "eval" && words.size() > 1) {
    lineForms(joined(words, 1), depth + 1, forms);
  } else if (mayUnwrap && program == "find") {
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") continue;
      Words inner;
      for (++i; i < words.size() && words[i] != ";" && words[i] != "\\;" && words[i] != "+"; ++i) {
        inner.push_back(words[i]);
      }
      wordForms(std::move(inner), depth + 1, forms);
    }
  } else if (mayUnwrap && program == "parallel") {
    static constexpr std::array<std::string_view, 14> kValued = {
        "-j",      "-P",        "-S",       "--jobs", "--sshlogin", "-N", "-n",
        "--delay", "--timeout", "--joblog", "-a",     "--arg-file", "-d", "--colsep"};
    size_t i = 1;
    while (i < words.size() && words[i].size() > 1 && words[i][0] == '-' && words[i].rfind(":::", 0) != 0) {
      i += isOneOf(words[i], kValued) ? size_t{2} : size_t{1};
    }
    Words inner;
    for (; i < words.size() && words[i].rfind(":::", 0) != 0; ++i) inner.push_back(words[i]);
    if (inner.size() == 1) {
      lineForms(inner.front(), depth + 1, forms);
    } else {
      wordForms(std::move(inner), depth + 1, forms);
    }
  }
  forms.add(withoutGitGlobalOptions(words));
}

void segmentForms(const std::string& segment, int depth, Forms& forms) {
  wordForms(shellWords(segment), depth, forms);
  const std::string other = normalised(segment);
  if (other != segment) wordForms(shellWords(other), depth, forms);
}

void lineForms(std::string_view text, int depth, Forms& forms) {
  if (depth > analysis::kMaxUnwrapDepth + 1) return;
  // A backslash before a line break joins the lines.
  std::string joinedLines;
  if (text.find("\\\n") != std::string_view::npos) {
    joinedLines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      } else {
        joinedLines.push_back(text[i]);
      }
    }
    text = joinedLines;
  }
  const ShellLine line = readShellLine(text);
  for (const std::string& segment : line.segments) segmentForms(segment, depth, forms);
  if (depth <= analysis::kMaxUnwrapDepth) {
    for (const std::string& inner : line.substitutions) lineForms(inner, depth + 1, forms);
  }
  // A quote left open swallows the rest of the line; what follows it is still looked at, read as
  // if there were no quotes at all.
  if (line.openQuote) {
    std::string bare = removingQuotes(text);
    std::replace_if(
        bare.begin(), bare.end(),
        [](char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '`' || c == '\r'; }, '\n');
    size_t start = 0;
    while (start <= bare.size()) {
      size_t end = bare.find('\n', start);
      if (end == std::string::npos) end = bare.size();
      Words words = shellWords(std::string_view(bare).substr(start, end - start));
      if (!words.empty()) wordForms(std::move(words), depth, forms);
      start = end + 1;
    }
  }
}

}  // namespace

std::vector<std::string> analysis::evasionForms(std::string_view command,
                                                       const std::vector<std::string>& known) {
  Forms forms(known);
  lineForms(command, 0, forms);
  return forms.take();
}

}  // namespace corvane
