// Policy::evaluate with the default rules over the mixed corpus (shell commands and file-tool
// calls), on one thread and on two threads sharing one policy, as the socket server's handlers do.
// The guard is on, so allowed edits are checked and claimed in the tracker.
//
//   cmake --preset release && cmake --build --preset release -j2 --target policy_bench
//   build/release/bench/policy_bench
//
// items_per_second is events per second of wall-clock time, summed over the threads. The
// RuleEngine-only rows evaluate the same corpus on the bare engine, for the policy's overhead.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "command_corpus.hpp"
#include "corvane/policy/policy.hpp"
#include "corvane/rules/rule_engine.hpp"

namespace corvane::bench {
namespace {

const std::vector<HookEvent>& mixedEvents() {
  static const std::vector<HookEvent> events = [] {
    std::vector<HookEvent> all = commandEvents();
    all.insert(all.end(), toolEvents().begin(), toolEvents().end());
    return all;
  }();
  return events;
}

RuleEngine defaultEngine() {
  return RuleEngine(RuleEngine::defaultRiskRules(), RuleEngine::defaultAllowRules(), true);
}

// One policy for every thread of every run; the claims it keeps are all of one session, so
// answers do not change from run to run.
Policy& sharedPolicy() {
  static Policy policy(defaultEngine(), std::make_shared<CollisionTracker>(120));
  return policy;
}

void BM_PolicyEvaluateMixed(benchmark::State& state) {
  Policy& policy = sharedPolicy();
  const std::vector<HookEvent>& events = mixedEvents();
  for (const HookEvent& event : events) benchmark::DoNotOptimize(policy.evaluate(event));  // warm up
  for (auto _ : state) {
    for (const HookEvent& event : events) benchmark::DoNotOptimize(policy.evaluate(event));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
  state.counters["corpus"] = benchmark::Counter(static_cast<double>(events.size()), benchmark::Counter::kAvgThreads);
}

void BM_EngineEvaluateMixed(benchmark::State& state) {
  static const RuleEngine engine = defaultEngine();
  const std::vector<HookEvent>& events = mixedEvents();
  for (const HookEvent& event : events) benchmark::DoNotOptimize(engine.evaluate(event));
  for (auto _ : state) {
    for (const HookEvent& event : events) benchmark::DoNotOptimize(engine.evaluate(event));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
}

BENCHMARK(BM_PolicyEvaluateMixed)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_EngineEvaluateMixed)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
}  // namespace corvane::bench

BENCHMARK_MAIN();
