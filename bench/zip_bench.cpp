// ZIP entry inflation throughput per method, on a 16 MiB XML-like entry built in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tests/support/zip_builder.hpp"
#include "utils/zip.hpp"

namespace {

// Times reading one large entry back from an in-memory ZIP archive, once for each compression
// method given as argument. The text is made once and shared by all methods, and packing and
// opening happen before the timed loop, so the time is that of ZipArchive::read.
std::string make_content() {
  std::string out;
  out.reserve(16u << 20);
  for (std::size_t k = 0; out.size() < (16u << 20); ++k) {
    // The multiplication scatters the numbers, so neighbouring paragraphs differ: k = 1 gives
    // 35761.
    out += "<w:p><w:r><w:t xml:space=\"preserve\">Paragraph " + std::to_string(k * 2654435761u % 100000) +
           " of the report, with some words that repeat and some that do not: " + std::to_string(k) +
           "</w:t></w:r></w:p>\n";
  }
  return out;
}

void BM_Inflate(benchmark::State& state) {
  static const std::string content = make_content();
  const auto method = static_cast<std::uint16_t>(state.range(0));
  const std::string zip = vl::test::build_zip({{.name = "word/document.xml", .content = content, .method = method}});
  auto archive = vl::utils::ZipArchive::open_memory(zip, {.max_total_bytes = UINT64_MAX});
  for (auto _ : state) {
    auto text = archive->read("word/document.xml");
    if (!text.ok()) state.SkipWithError(text.error().text.c_str());
    benchmark::DoNotOptimize(text);
  }
  // Throughput counts unpacked bytes, which keeps methods comparable whatever their ratio.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
  state.counters["ratio"] = static_cast<double>(content.size()) / static_cast<double>(zip.size());
}
BENCHMARK(BM_Inflate)->ArgName("method")->Arg(0)->Arg(8)->Arg(12)->Arg(93)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
