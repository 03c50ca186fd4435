// JSON reader and writer throughput on a generated API-like reply of a few megabytes.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

// Builds one JSON reply in memory and times reading it and writing it back compactly, each with
// 20,000 messages. Every message mixes strings, an escape sequence, an array, an integer and a
// fraction, so both directions meet varied value types.
std::string make_reply(int messages) {
  std::string out = "{\"messages\":[";
  for (int k = 0; k < messages; ++k) {
    if (k) out += ',';
    // k * 7919 is int arithmetic: it peaks at 158,372,081 for 20,000 messages and would overflow
    // once k passes 271,181.
    out += "{\"id\":\"18c" + std::to_string(k * 7919) + "\",\"threadId\":\"t" + std::to_string(k) +
           "\",\"snippet\":\"Hello \\u00e9 world, this is message number " + std::to_string(k) +
           " with some text\",\"sizeEstimate\":" + std::to_string(1000 + k) +
           ",\"labelIds\":[\"INBOX\",\"UNREAD\"],\"score\":" + std::to_string(k) + ".25}";
  }
  out += "],\"resultSizeEstimate\":" + std::to_string(messages) + "}";
  return out;
}

void BM_Parse(benchmark::State& state) {
  const std::string text = make_reply(20000);
  for (auto _ : state) {
    auto v = vl::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
  const auto value = *vl::json::parse(make_reply(20000));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto s = vl::json::write_compact(value);
    // The written length may differ from the source text's, for instance if the escaped é is
    // written unescaped, so throughput uses the output size.
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
