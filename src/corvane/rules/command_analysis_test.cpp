#include "corvane/rules/command_analysis.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane/rules/rule_engine.hpp"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

TEST(CommandAnalysisTest, RemovesRedirectsToNullAndDuplications) {
  struct Case {
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      {"npm test 2>&1", "npm test"},      {"make >/dev/null 2>&1", "make"},
      {"make 2>> /dev/null", "make"},     {"make &>/dev/null", "make"},
      {"echo x >&2", "echo x"},           {"npm test > out.txt", "npm test > out.txt"},  // any other redirection stays
      {"cat <in 2>err", "cat <in 2>err"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(analysis::removingRedirects(c.command), c.expected);
  }
}

TEST(CommandAnalysisTest, Segments) {
  struct Case {
    std::string command;
    bool stripEnv;
    Strings expected;
  };
  const Case cases[] = {
      {"a && b; c | d", false, {"a", "b", "c", "d"}},
      {"echo 'x;y'", false, {"echo 'x;y'"}},
      {"echo $(rm -rf x)", false, {"echo $", "rm -rf x"}},
      {"a |& b", false, {"a", "b"}},
      {"a;;b", false, {"a", "b"}},
      {"grep 'a|b' f", false, {"grep 'a|b' f"}},
      {"", false, {}},
      {"  \t \n ", false, {}},
      {"a || b\nc `d` e", false, {"a", "b", "c", "d", "e"}},
      {"a\r\nb", false, {"a", "b"}},
      {"a \u2028 b", false, {"a", "b"}},
      {"echo \"a && b\" && c", false, {"echo \"a && b\"", "c"}},
      {"echo 'unterminated; x", false, {"echo 'unterminated; x"}},  // what was collected, quote included
      {"a & b", false, {"a", "b"}},
      {"(cd x; make)", false, {"cd x", "make"}},
      {"e\u0301cho; x", false, {"e\u0301cho", "x"}},
      {"CI=1 FOO=bar npm test && X=1 ls", true, {"npm test", "ls"}},
      {"CI=1 FOO=bar npm test", false, {"CI=1 FOO=bar npm test"}},
      {"CI=1", true, {"CI=1"}},  // the assignment pattern needs whitespace after the value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(analysis::segments(c.command, c.stripEnv), c.expected);
  }
}

TEST(CommandAnalysisTest, Plainness) {
  struct Case {
    std::string text;
    bool plain;
  };
  const Case cases[] = {
      {"npm test", true},
      {"git commit -m 'fix: a (b)'", true},
      {"FOO='x' make", true},
      {"x='a' cmd", true},
      {"x=\"a\" cmd", true},
      {"git commit -m \"fix it\"", true},
      {"echo 'a' | wc -l", true},
      {"echo 'a';ls", true},
      {"", true},
      {"rm *.o", false},
      {"echo $HOME", false},
      {"ls a\\ b", false},
      {"echo 'a'b", false},
      {"echo \"a\"b", false},
      {"echo a'b'", false},
      {"echo \"$HOME\"", false},
      {"echo \"`id`\"", false},
      {"echo \"a\\b\"", false},
      {"echo \"hi!\"", false},
      {"echo '$HOME'", true},  // single quotes keep everything literal
      {"echo 'a\nb'", false},
      {"echo \"a\nb\"", false},
      {"echo 'open", false},
      {"ls # comment", false},
      {"ls ~/x", true},
      {"a && b || c", true},
      {"ls {a,b}", false},
      {"ls [ab]", false},
      {"ls ?", false},
      {"(ls)", false},
      {"!ls", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(analysis::isPlain(c.text), c.plain);
  }
}

TEST(CommandAnalysisTest, UnquotedNeedles) {
  struct Case {
    std::string text;
    bool redirect;
  };
  const Case cases[] = {
      {"npm test > out.txt", true}, {"sort < in", true},    {"echo '>'", false},
      {"echo \">\"", false},        {"echo 'a' > b", true}, {"npm test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(analysis::hasUnquoted({">", "<"}, c.text), c.redirect);
  }
  // A backtick reads as "$(", and double quotes keep "$", "(" and backticks.
  EXPECT_TRUE(analysis::hasUnquoted({"$("}, "echo `id`"));
  EXPECT_TRUE(analysis::hasUnquoted({"$("}, "echo \"$(id)\""));
  EXPECT_FALSE(analysis::hasUnquoted({"$("}, "echo '$(id)'"));
  EXPECT_FALSE(analysis::hasUnquoted({"id"}, "echo \"id\""));
}

TEST(CommandAnalysisTest, SafeEnvironmentAssignments) {
  struct Case {
    std::string segment;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"CI=1 npm test", "npm test"},
      {"CI=1 TERM=xterm-256color npm test", "npm test"},
      {"NODE_ENV=test FORCE_COLOR=0 NO_COLOR=1 TZ=UTC LANG=en_US.UTF-8 LC_ALL=C RUST_BACKTRACE=1 x", "x"},
      {"PATH=/tmp npm test", std::nullopt},
      {"NODE_ENV='x' npm test", std::nullopt},
      {"CI=1 FOO=2 npm test", std::nullopt},
      {"CI=1", "CI=1"},
      {"npm test", "npm test"},
      {"ci=1 npm test", std::nullopt},  // names are case-sensitive
      {"TZ=Europe/Paris date", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(analysis::strippingSafeEnv(c.segment), c.expected);
  }
}

TEST(CommandAnalysisTest, DangerousFlags) {
  struct Case {
    std::string segment;
    bool dangerous;
  };
  const Case cases[] = {
      {"git diff --ext-diff", true},
      {"rg --pre cat x", true},
      {"git diff --stat", false},
      {"git diff --output=x", true},
      {"find . -exec rm {} ;", true},
      {"find . -execdir x", true},
      {"find . -ok x", true},
      {"git log --paginate", true},
      {"grep -O x", true},
      {"git -c core.pager=x log", true},
      {"git -C ../x status", true},
      {"git --git-dir=/x status", true},
      {"git --work-tree /x status", true},
      {"tree -o out.txt", true},
      {"tree -ao x", true},
      {"treeview -o x", true},  // a plain string prefix
      {"tree -a", false},
      {"date -s 2020", true},
      {"date -us x", true},
      {"date -u", false},
      {"ls -la", false},
      {"grep --output-file x", false},
      {"cat file", false},
      {"ls -c x", false},  // -c is only git's
      // Flags of allowed tools that write outside the project or run another program, with a
      // near miss each that must keep its allow.
      {"pytest --basetemp=/tmp/x", true},
      {"pytest --basetemp /", true},
      {"pytest -q tests", false},
      {"pytest --junitxml=/etc/x.xml", true},
      {"pytest --junit-xml x", true},
      {"pytest --resultlog=x", true},
      {"pytest --junit-prefix=x", false},
      {"eslint -o /tmp/report.txt .", true},
      {"npx eslint src --output-file=x", true},
      {"eslint --output-file x", true},
      {"eslint -c x .", false},
      {"grep -o pattern file", false},  // -o is only eslint's and go's here
      {"go test -toolexec=/tmp/x ./...", true},
      {"go vet --toolexec x", true},
      {"go test -exec /tmp/x ./...", true},
      {"go build -o /usr/local/bin/x .", true},
      {"go build --o=x", true},
      {"go build ./...", false},
      {"go test -run TestOutput ./...", false},
      {"cargo build --config 'target.x.runner=\"sh\"'", true},
      {"cargo check --config=x", true},
      {"cargo build --release", false},
      {"npm test --script-shell=/tmp/x", true},
      {"pnpm build --script-shell /bin/x", true},
      {"rg --hostname-bin /tmp/x foo", true},
      {"rg --hostname foo", false},
      {"date --set 2020-01-01", true},
      {"date --set=x", true},
      {"date --utc", false},
      {"git diff --no-index /etc/shadow /dev/null", true},
      {"git diff --no-color", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(analysis::hasDangerousFlags(c.segment), c.dangerous);
  }
}

TEST(CommandAnalysisTest, RiskForms) {
  struct Case {
    std::string command;
    Strings expected;
  };
  const Case cases[] = {
      {"FOO=1 nice -n 5 /bin/rm -rf build", {"rm -rf build"}},
      {"git -C ../other --no-pager push -f", {"git push -f"}},
      {"bash -c 'git push --force'", {"git push --force", "bash -c git push --force"}},
      {"env -i /usr/local/bin/git --git-dir=/x push origin +main", {"git push origin +main"}},
      {"", {}},
      {"   ", {}},
      {"\\rm -rf x", {"rm -rf x"}},
      {"command nohup time rm x", {"rm x"}},
      {"nice -10 make", {"make"}},
      {"xargs -n 1 rm", {"rm"}},
      {"sudo rm -rf /", {"sudo rm -rf /"}},  // sudo is named by the rules, never stripped
      {"/usr/bin/sudo ls", {"sudo ls"}},
      {"git --bare -P --literal-pathspecs status", {"git status"}},
      {"git  status", {"git  status"}},
      {"npm test && git push", {"npm test", "git push"}},
      {"echo \"it's\"", {"echo its"}},
      // The shells and calls that agents use most.
      {"bash -lc 'rm -rf ~'", {"rm -rf ~", "bash -lc rm -rf ~"}},
      {"sh -ec 'rm -rf ~'", {"rm -rf ~", "sh -ec rm -rf ~"}},
      {"bash --norc -c 'rm -rf ~'", {"rm -rf ~", "bash --norc -c rm -rf ~"}},
      {"env bash -c 'rm -rf ~'", {"rm -rf ~", "bash -c rm -rf ~"}},
      {"/usr/bin/env bash -c 'rm -rf ~'", {"rm -rf ~", "bash -c rm -rf ~"}},
      {"/bin/zsh -c \"make\"", {"make", "zsh -c make"}},
      // Mismatched outer quotes stay on the inner command until its own form drops them.
      {"sh -c 'git push -f\"", {"git push -f", "sh -c git push -f"}},
      // A shell call without -c is not unwrapped.
      {"bash script.sh", {"bash script.sh"}},
      // Three levels deep still unwrap to the innermost command.
      {"sh -c \"sh -c 'sh -c rm'\"", {"rm", "sh -c rm", "sh -c sh -c rm", "sh -c sh -c sh -c rm"}},
      // Segments of an inner command each give forms.
      {"bash -c 'a; b'", {"a", "b", "bash -c a; b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(analysis::riskForms(c.command, 0), c.expected);
  }
}

TEST(CommandAnalysisTest, UnwrappingStopsAfterThreeLevels) {
  const std::string fourDeep = "sh -c \"sh -c 'sh -c \"sh -c rm -rf /\"'\"";
  const Strings forms = analysis::riskForms(fourDeep, 0);
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.front(), "sh -c rm -rf /");
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    EXPECT_NE(form, "rm -rf /");
    EXPECT_EQ(form.rfind("sh -c", 0), 0u);
  }
  const Strings threeDeep = analysis::riskForms("sh -c \"sh -c 'sh -c \"rm -rf /\"'\"", 0);
  ASSERT_FALSE(threeDeep.empty());
  EXPECT_EQ(threeDeep.front(), "rm -rf /");
}

TEST(CommandAnalysisTest, EvasionFormsComeOnceAndAfterTheKnownOnes) {
  struct Case {
    std::string command;
    Strings expected;
  };
  const Case cases[] = {
      {"timeout 5 rm -rf /", {"rm -rf /"}},
      {"npm test", {}},  // the plain form already says it all
      {"time -p nice -n -5 env -u X xargs -I {} git -C x push -f", {"git push -f"}},
      {"bash -o pipefail -c 'a; b'", {"a", "b"}},
      {"echo \"$(rm x)\" && `ls`", {"rm x"}},
      {"echo '$(rm x)'", {}},
      {"r\\m x", {"rm x"}},
      {"echo ';rm -rf /", {"echo", "rm -rf /"}},  // an open quote: read again without quotes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Strings known = analysis::riskForms(c.command, 0);
    EXPECT_EQ(analysis::evasionForms(c.command, known), c.expected);
  }
}

TEST(CommandAnalysisTest, Trimming) {
  EXPECT_EQ(trimmingSpaces(" \tab c\t "), "ab c");
  EXPECT_EQ(trimmingSpaces("\nab\n"), "\nab\n");
  EXPECT_EQ(trimmingSpacesAndLineBreaks("\r\n\u2028 ab\u0085\f"), "ab");
  EXPECT_EQ(trimmingSpacesAndLineBreaks(" \n "), "");
}

}  // namespace
}  // namespace corvane
