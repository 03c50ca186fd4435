// PDF stage throughput: a 320-page text PDF and 200 one-page PDFs through the worker pool, beside
// pdftotext (poppler-utils) on the same files in the same run. The long file alone: with every
// core (its page ranges spread over the workers) and with one worker (one pass, no split).
// Run by hand, when the machine is quiet:
//   ninja -C build pdf_bench && build/bench/pdf_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
// With VL_PDF_BENCH_FILE set to a PDF, that file stands for the long one (its pages per second
// are then not counted).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/pdf_builder.hpp"
#include <zlib.h>

#include "bench_worker.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

extern char** environ;

namespace {

constexpr int big_pages = 320;
constexpr int small_files = 200;
constexpr int lines_per_page = 46;

const char* const words[] = {"the", "report", "describes", "a", "quarterly", "review", "of", "operations", "with",
                             "figures", "for", "each", "region", "and", "notes", "on", "method", "sample", "results",
                             "tables", "follow", "below", "in", "order"};

std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// A page of running text with a footer, as a word processor would set it.
std::string page_content(int page) {
  std::string out = "BT /F1 10 Tf 12 TL 72 740 Td\n";
  unsigned seed = static_cast<unsigned>(page) * 7919u;
  for (int line = 0; line < lines_per_page; ++line) {
    std::string text;
    for (int w = 0; w < 12; ++w) {
      seed = seed * 1103515245u + 12345u;
      if (!text.empty()) text += ' ';
      text += words[(seed >> 16) % std::size(words)];
    }
    out += fmt::format("{}({}) Tj\n", line == 0 ? "" : "T* ", text);
  }
  out += fmt::format("ET BT /F1 8 Tf 280 40 Td (Quarterly review - page {}) Tj ET\n", page);
  return out;
}

std::string build_pdf(int first_page, int pages) {
  std::vector<std::string> objects;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 0; i < pages; ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        5 + 2 * i));
    const std::string data = deflate(page_content(first_page + i));
    objects.push_back(fmt::format("<< /Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream", data.size(), data));
  }
  return vl::test::pdf_from_objects(objects, "%PDF-1.7\n");
}

struct Corpus {
  std::filesystem::path dir;
  std::filesystem::path big;
  bool big_given = false;  // a file of the caller's, of pages we have not counted
  std::vector<std::filesystem::path> small;

  Corpus() {
    dir = std::filesystem::temp_directory_path() / fmt::format("vl-pdf-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    if (const char* given = std::getenv("VL_PDF_BENCH_FILE"); given && *given) {
      big = given;
      big_given = true;
    } else {
      big = dir / "big.pdf";
      write(big, build_pdf(1, big_pages));
    }
    for (int i = 0; i < small_files; ++i) {
      small.push_back(dir / fmt::format("small-{:03}.pdf", i));
      write(small.back(), build_pdf(i + 1, 1));
    }
  }
  ~Corpus() { std::filesystem::remove_all(dir); }
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::filesystem::path> all() const {
    auto out = small;
    out.insert(out.begin(), big);
    return out;
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

std::vector<vl::core::ConversionJob> jobs_for(const std::vector<std::filesystem::path>& paths) {
  std::vector<vl::core::ConversionJob> jobs;
  for (const auto& p : paths) jobs.push_back({p, vl::core::ConversionOptions{}});
  return jobs;
}

constexpr const char* pdftotext_path = "/usr/bin/pdftotext";  // package poppler-utils

bool have_pdftotext(benchmark::State& state) {
  if (::access(pdftotext_path, X_OK) == 0) return true;
  state.SkipWithError("pdftotext is not installed (apt-get install poppler-utils)");
  return false;
}

// Runs pdftotext on each file, at most `parallel` at a time.
void run_pdftotext(const std::vector<std::filesystem::path>& paths, std::size_t parallel) {
  std::vector<pid_t> running;
  auto wait_one = [&] {
    int status = 0;
    const pid_t pid = ::wait(&status);
    std::erase(running, pid);
  };
  for (const auto& p : paths) {
    while (running.size() >= parallel) wait_one();
    std::string input = p.string();
    std::string tool = pdftotext_path;
    std::string output = "/dev/null";
    char* argv[] = {tool.data(), input.data(), output.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) == 0) running.push_back(pid);
  }
  while (!running.empty()) wait_one();
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Set when a conversion of a timed run failed: the run then ends with a failing status.
std::size_t failed_conversions = 0;

// One timed conversion or call; a failure stops the benchmark with an error.
bool converted(benchmark::State& state, const vl::Result<vl::core::ConvertedDocument>& result) {
  if (result.ok()) return true;
  ++failed_conversions;
  state.SkipWithError(("conversion failed: " + result.error().text).c_str());
  return false;
}
bool converted(benchmark::State& state, const std::vector<vl::Result<vl::core::ConvertedDocument>>& results) {
  const std::size_t failed = vl::bench::count_failures(results);
  if (failed == 0) return true;
  failed_conversions += failed;
  state.SkipWithError(fmt::format("{} conversions failed", failed).c_str());
  return false;
}

void pages_counter(benchmark::State& state, int pages) {
  if (pages == big_pages && corpus().big_given) return;
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Pool_BigPdf(benchmark::State& state) {
  vl::core::ConversionPool pool;
  // Start the workers outside the timing.
  if (!converted(state, pool.convert_all(jobs_for(std::vector<std::filesystem::path>(cores(), corpus().small.front()))))) return;
  for (auto _ : state) {
    if (!converted(state, pool.convert(corpus().big, {}))) break;
  }
  pages_counter(state, big_pages);
}

void BM_Pool_BigPdf_OneWorker(benchmark::State& state) {
  vl::core::ConversionPool pool(vl::core::ConversionPoolOptions{.workers = 1});
  if (!converted(state, pool.convert(corpus().small.front(), {}))) return;
  for (auto _ : state) {
    if (!converted(state, pool.convert(corpus().big, {}))) break;
  }
  pages_counter(state, big_pages);
}

void BM_PdfToText_BigPdf(benchmark::State& state) {
  if (!have_pdftotext(state)) return;
  for (auto _ : state) run_pdftotext({corpus().big}, 1);
  pages_counter(state, big_pages);
}

void BM_Pool_SmallPdfs(benchmark::State& state) {
  vl::core::ConversionPool pool;
  const auto jobs = jobs_for(corpus().small);
  if (!converted(state, pool.convert_all(jobs))) return;  // start the workers outside the timing
  for (auto _ : state) {
    if (!converted(state, pool.convert_all(jobs))) break;
  }
  pages_counter(state, small_files);
}

void BM_PdfToText_SmallPdfs(benchmark::State& state) {
  if (!have_pdftotext(state)) return;
  for (auto _ : state) run_pdftotext(corpus().small, static_cast<std::size_t>(state.range(0)));
  pages_counter(state, small_files);
}

// The whole stage: every file of the corpus in one call, as a build hands them over.
void BM_Pool_WholeStage(benchmark::State& state) {
  vl::core::ConversionPool pool;
  const auto jobs = jobs_for(corpus().all());
  if (!converted(state, pool.convert_all(std::span(jobs).first(1)))) return;
  for (auto _ : state) {
    if (!converted(state, pool.convert_all(jobs))) break;
  }
  pages_counter(state, big_pages + small_files);
}

void BM_PdfToText_WholeStage(benchmark::State& state) {
  if (!have_pdftotext(state)) return;
  for (auto _ : state) run_pdftotext(corpus().all(), static_cast<std::size_t>(state.range(0)));
  pages_counter(state, big_pages + small_files);
}

BENCHMARK(BM_Pool_BigPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pool_BigPdf_OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfToText_BigPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pool_SmallPdfs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfToText_SmallPdfs)->Arg(1)->Arg(cores())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pool_WholeStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfToText_WholeStage)->Arg(1)->Arg(cores())->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!vl::bench::conversion_worker_found()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed_conversions == 0 ? 0 : 1;
}
