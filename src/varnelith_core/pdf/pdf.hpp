// PDF files as converted documents. A PDF library can crash or hang on a hostile file, which no
// C++ handler can catch, so every conversion runs in a worker process (varnelith-pdf-worker) with a
// time and a memory limit; a worker that dies or overruns gives that file the failed result.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/conversion_issue.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

// The converter entry: one file in a worker process (kept for the next file; concurrent calls
// each get their own). Never fails outward.
ConvertedDocument convert_pdf_to_markdown(const std::filesystem::path& path, const ConversionOptions& options);

// The conversion itself, in the calling process. Faults that the libraries throw are caught; a
// crash inside them ends the process, which is why only the worker calls this.
ConvertedDocument convert_pdf_in_process(const std::filesystem::path& path, const ConversionOptions& options);

// The page entries of a page report, for `model::conversion_issue_code` with `page_count`: the
// rule by which the converter itself labels a PDF whose pages lack text.
std::vector<model::PageTextEntry> page_text_entries(const PdfPageReport& report);

struct PdfWorkerOptions {
  std::filesystem::path worker_path;  // empty: find_pdf_worker()
  unsigned workers = 0;               // processes kept alive; 0: one per hardware thread
  std::chrono::milliseconds time_limit{120'000};  // per file, then the worker is killed
  std::uint64_t memory_limit_bytes = 4ull << 30;  // address space of a worker (RLIMIT_AS)
  std::vector<std::string> extra_worker_args;     // the worker's test hooks; tests only
};

struct PdfJob {
  std::filesystem::path path;
  ConversionOptions options;
};

// A pool of worker processes, started when first needed and kept for later calls. One call at a
// time: concurrent calls wait for each other.
class PdfWorkerPool {
 public:
  explicit PdfWorkerPool(PdfWorkerOptions options = {});
  ~PdfWorkerPool();
  PdfWorkerPool(const PdfWorkerPool&) = delete;
  PdfWorkerPool& operator=(const PdfWorkerPool&) = delete;

  // Converts the files in parallel; the results are in the order of `jobs`.
  std::vector<ConvertedDocument> convert_all(std::span<const PdfJob> jobs);
  ConvertedDocument convert(const std::filesystem::path& path, const ConversionOptions& options);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The worker executable: $VARNELITH_PDF_WORKER when set, else varnelith-pdf-worker beside the
// running executable.
std::filesystem::path find_pdf_worker();

// The worker's main: serves requests on file descriptor 3 until it closes.
int run_pdf_worker(int argc, char** argv);

}  // namespace vl::core
