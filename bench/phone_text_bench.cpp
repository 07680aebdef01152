// PhoneText::redact over 10,000 realistic action texts: the agents' commands and file-tool
// summaries, a share of them carrying secrets (authorisation headers, key assignments, option
// values, long keys), and some long ones (heredocs, inline scripts) up to 4 KB.
//
//   cmake --preset release && cmake --build --preset release -j2 --target phone_text_bench
//   build/release/bench/phone_text_bench
//
// items_per_second is texts redacted per second on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "command_corpus.hpp"
#include "corvane/phone/phone_text.hpp"

namespace corvane::bench {
namespace {

constexpr size_t kTexts = 10000;

const char* const kSecrets[] = {
    "curl -sS -H 'Authorization: Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxIn0.c2ln' "
    "https://api.example.com/v1/items",
    "PGPASSWORD=correct-horse-battery psql -h db.internal -U app -c 'select 1'",
    "gh auth login --with-token --token ghp_0123456789abcdefghijABCDEFGHIJ012345",
    "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY aws s3 sync ./dist s3://bucket",
    "mysql -u root --password hunter22 -e 'show databases'",
    "export OPENAI_API_KEY=sk-proj-0123456789abcdefghijklmnopqrstuvwxyzABCD && npm test",
    "docker login -u me -p s3cr3t-pass registry.example.com --password-stdin",
    "curl -u admin:admin https://localhost:8080/api -H \"X-Api-Key: 0123456789abcdef0123456789abcdef\"",
};

// A long text as agents write them: a heredoc creating a file, or an inline script.
std::string longText(std::mt19937& random, size_t size) {
  static const char* const lines[] = {
      "  const result = await fetch(`${base}/items?page=${page}`, { headers });\n",
      "  if (!result.ok) throw new Error(`request failed: ${result.status}`);\n",
      "  for (const item of await result.json()) console.log(item.id, item.name);\n",
      "def handler(event, context):\n    return {'statusCode': 200, 'body': json.dumps(event)}\n",
      "SELECT id, name, created_at FROM users WHERE created_at > now() - interval '1 day';\n",
      "    token = os.environ['SERVICE_TOKEN']  # read at start-up\n",
  };
  std::string text = "cat > src/client.ts <<'EOF'\n";
  while (text.size() < size) text += lines[random() % std::size(lines)];
  text.resize(size);
  return text + "\nEOF";
}

const std::vector<std::string>& actionTexts() {
  static const std::vector<std::string> texts = [] {
    std::mt19937 random(20261214);
    std::vector<HookEvent> events = commandEvents();
    events.insert(events.end(), toolEvents().begin(), toolEvents().end());
    std::vector<std::string> out;
    out.reserve(kTexts);
    while (out.size() < kTexts) {
      const auto pick = random() % 100;
      if (pick < 70) {
        out.push_back(events[random() % events.size()].actionSummary());
      } else if (pick < 90) {
        out.push_back(kSecrets[random() % std::size(kSecrets)]);
      } else {
        out.push_back(longText(random, 512 + random() % (4096 - 512)));
      }
    }
    return out;
  }();
  return texts;
}

void BM_Redact(benchmark::State& state) {
  const std::vector<std::string>& texts = actionTexts();
  size_t bytes = 0;
  for (const std::string& text : texts) {
    bytes += text.size();
    benchmark::DoNotOptimize(PhoneText::redact(text));  // warm up the pattern cache
  }
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(PhoneText::redact(text));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["texts"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_Redact)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench

BENCHMARK_MAIN();
