// HTML to Markdown throughput on a generated multi-megabyte page, and whole-file conversion of
// 1,000 generated HTML and CSV files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "varnelith_core/html/html.hpp"
#include "varnelith_core/local/local.hpp"

namespace {

// Generates HTML and CSV input and measures it at three depths: parsing alone, text to Markdown in
// memory, and conversion of files on disk. The two in-memory benchmarks build identical pages, so
// the difference between their times approximates the cost of rendering. Input is prepared before
// each timed loop, and throughput is based on input bytes.
std::string make_section(int k) {
  std::string s = "<section><h2>Section " + std::to_string(k) + "</h2>";
  for (int p = 0; p < 6; ++p) {
    s += "<p>Paragraph " + std::to_string(p) +
         " with <b>bold</b>, <i>italic</i> and a <a href='/page/" + std::to_string(k) +
         "'>link to the page</a> among ordinary words that fill a line of text &amp; more.</p>";
  }
  s += "<ul><li>First item</li><li>Second <em>item</em></li><li>Third item</li></ul>";
  s += "<table><tr><th>Name</th><th>Value</th><th>Note</th></tr>";
  for (int r = 0; r < 5; ++r) {
    // The value column is r * k, so section 3 gets 0, 3, 6, 9 and 12. The note cell contains
    // pipes, which are also the column separator of a Markdown table, so the renderer meets text
    // that clashes with its own syntax.
    s += "<tr><td>row " + std::to_string(r) + "</td><td>" + std::to_string(r * k) + "</td><td>|note|</td></tr>";
  }
  s += "</table><div><span>Loose text in a div</span> and more</div></section>";
  return s;
}

std::string make_page(std::size_t min_bytes) {
  std::string page = "<!DOCTYPE html><html><head><title>Bench</title><style>p{}</style></head><body>"
                     "<nav>Menu</nav><main>";
  // The opening markup counts towards min_bytes but the closing tail does not, so the page exceeds
  // the target by up to one section plus that tail.
  for (int k = 0; page.size() < min_bytes; ++k) page += make_section(k);
  page += "</main><script>var x = 1;</script></body></html>";
  return page;
}

std::string make_csv(int rows) {
  std::string csv = "id,name,amount,comment\n";
  for (int r = 0; r < rows; ++r) {
    // The last field is quoted because it contains a comma; a reader must keep it whole to get
    // four columns. Row 2 reads: 2,Name 2,6.25,"a, quoted | cell".
    csv += std::to_string(r) + ",Name " + std::to_string(r) + "," + std::to_string(r * 3) + ".25,\"a, quoted | cell\"\n";
  }
  return csv;
}

void BM_HtmlToMarkdown(benchmark::State& state) {
  const std::string page = make_page(4u << 20);
  for (auto _ : state) {
    auto markdown = vl::core::html_to_markdown_text(page);
    benchmark::DoNotOptimize(markdown);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToMarkdown)->Unit(benchmark::kMillisecond);

// The parser alone, to tell its share from the rendering's.
void BM_HtmlParseOnly(benchmark::State& state) {
  const std::string page = make_page(4u << 20);
  for (auto _ : state) {
    auto document = vl::core::HtmlDocument::parse(page);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlParseOnly)->Unit(benchmark::kMillisecond);

// 500 HTML files of about 12 KB and 500 CSV files of about 6 KB, converted whole (read, render,
// front matter, section record).
void BM_Convert1000Files(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "vl-bench-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, which is why root is a mutable string; from
  // here on it holds the real folder name.
  if (!mkdtemp(root.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::vector<std::filesystem::path> html_files;
  std::vector<std::filesystem::path> csv_files;
  std::uint64_t total_bytes = 0;
  for (int i = 0; i < 500; ++i) {
    // Three consecutive section numbers make each page different from the others, though
    // neighbours share two sections. The CSV text does not depend on i and is the same in all 500
    // files.
    const std::string html = "<html><body>" + make_section(i) + make_section(i + 1) + make_section(i + 2) + "</body></html>";
    const std::string csv = make_csv(120);
    html_files.push_back(std::filesystem::path(root) / "site" / ("page" + std::to_string(i) + ".html"));
    csv_files.push_back(std::filesystem::path(root) / "data" / ("table" + std::to_string(i) + ".csv"));
    std::filesystem::create_directories(html_files.back().parent_path());
    std::filesystem::create_directories(csv_files.back().parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before any conversion opens it.
    std::ofstream(html_files.back(), std::ios::binary) << html;
    std::ofstream(csv_files.back(), std::ios::binary) << csv;
    total_bytes += html.size() + csv.size();
  }
  vl::core::ConversionOptions options;
  options.file_id = "f";
  options.author_id = "a";
  for (auto _ : state) {
    for (const auto& path : html_files) {
      auto doc = vl::core::convert_html_file(path, options);
      benchmark::DoNotOptimize(doc);
    }
    for (const auto& path : csv_files) {
      auto doc = vl::core::convert_local_document(path, options);
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes));
  // The 1000 is the 500 HTML plus 500 CSV files made above and has to change together with that
  // loop's count.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1000));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_Convert1000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
