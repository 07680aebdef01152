// LosslessJSON against nlohmann/json on the same 1 MB settings-like document: parse plus write
// (an installer's whole edit minus the file system), and each half alone. Compare the
// bytes_per_second columns of the same run; the machine is shared, so quote ratios of medians
// (--benchmark_repetitions=9 --benchmark_report_aggregates_only=true). Both sides are bound by
// allocation and page faults, and glibc's malloc adapts its thresholds to what ran before in the
// process, so also run each side in a process of its own (--benchmark_filter='ParseWrite$', then
// 'ParseDump$') and compare those figures too.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "corvane/install/lossless_json.hpp"

namespace {

using corvane::JSONNumber;
using corvane::LosslessJSON;
using Value = LosslessJSON::Value;
using Object = LosslessJSON::Object;
using Array = LosslessJSON::Array;

// Deep hooks arrays with long command strings, permission lists, an environment table and many
// numbers in several spellings, in the writer's own layout: about 1 MB.
const std::string& document() {
  static const std::string text = [] {
    static const char* const events[] = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest",
                                         "PostToolUse",  "Notification",     "Stop",       "SessionEnd"};
    static const char* const spellings[] = {"600", "1.50", "-0", "1E+2", "0.25", "12345678901234"};
    Object hooks;
    int n = 0;
    for (const char* event : events) {
      Array entries;
      for (int e = 0; e < 60; ++e) {
        Array commands;
        for (int h = 0; h < 4; ++h, ++n) {
          commands.push_back(Value(Object{{"type", "command"},
                                          {"command",
                                           "'/Users/someone/Library/Application Support/Tools/bin/hook-runner' "
                                           "--project \"/Users/someone/src/project-" +
                                               std::to_string(n) + "\" --event " + event + " --verbose \\u00e9"},
                                          {"timeout", JSONNumber{spellings[n % 6]}}}));
        }
        entries.push_back(Value(
            Object{{"matcher", "Bash|Edit|Write|mcp__server_" + std::to_string(e)}, {"hooks", std::move(commands)}}));
      }
      hooks.emplace(event, std::move(entries));
    }
    Array allow;
    for (int i = 0; i < 1500; ++i) {
      allow.push_back(Value("Bash(npm run build:target-" + std::to_string(i) + " -- --flag)"));
    }
    Object env;
    for (int i = 0; i < 800; ++i) env.emplace("VARIABLE_" + std::to_string(i), std::to_string(i * 7919));
    Array samples;
    for (int i = 0; i < 6000; ++i) samples.push_back(Value(JSONNumber{spellings[i % 6]}));
    Object root{{"permissions", Object{{"allow", std::move(allow)}, {"deny", Array{}}}},
                {"env", std::move(env)},
                {"hooks", std::move(hooks)},
                {"samples", std::move(samples)},
                {"statusLine", Object{{"type", "command"}, {"command", "~/bin/line.sh"}}}};
    return LosslessJSON::serialize(Value(std::move(root)), {}, "  ") + "\n";
  }();
  return text;
}

void BM_LosslessParseWrite(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    LosslessJSON::Document doc = LosslessJSON::parse(text);
    std::string out = LosslessJSON::serialize(doc.root, doc.order, LosslessJSON::indentUnit(text));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_NlohmannParseDump(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    std::string out = value.dump(2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_LosslessParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    LosslessJSON::Document doc = LosslessJSON::parse(text);
    benchmark::DoNotOptimize(&doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_LosslessWrite(benchmark::State& state) {
  const std::string& text = document();
  const LosslessJSON::Document doc = LosslessJSON::parse(text);
  for (auto _ : state) {
    std::string out = LosslessJSON::serialize(doc.root, doc.order, "  ");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  const std::string& text = document();
  const nlohmann::json value = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = value.dump(2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_LosslessParseWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LosslessParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LosslessWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
