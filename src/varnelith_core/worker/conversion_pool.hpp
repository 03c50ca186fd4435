// Conversions of outside documents in worker processes. A parser can crash, loop or exhaust
// memory on a hostile file, which no C++ handler can catch or stop, so every conversion runs in a
// worker process (varnelith-conversion-worker) with a time and a memory limit; a worker that dies,
// overruns or is cancelled gives that file a failure whose text says which, and the caller goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

// The failure texts of a conversion that did not end in its converter's own answer.
inline constexpr std::string_view conversion_ran_out_of_memory = "Conversion ran out of memory";
inline constexpr std::string_view conversion_crashed = "Conversion crashed";
inline constexpr std::string_view conversion_cancelled = "Conversion cancelled";
inline constexpr std::string_view conversion_could_not_run =
    "Conversion could not run: the conversion worker could not be started";
// "Conversion stopped after 120 s" for the limit in force.
std::string conversion_stopped_after(std::chrono::milliseconds limit);

// How a worker ends when it cannot do its work; the pool reads these statuses.
namespace worker_exit {
inline constexpr int cannot_run = 2;     // bad arguments, a limit it cannot set, a malformed request
inline constexpr int out_of_memory = 3;  // an allocation refused under the memory limit
}  // namespace worker_exit

struct ConversionLimits {
  std::chrono::milliseconds time_limit{120'000};   // per file, then the worker is killed
  std::uint64_t memory_limit_bytes = 4ull << 30;   // address space of a worker, or the lower hard limit in force
};

// Whether workers started ahead of their files also warm up (warm_up.hpp).
enum class WarmUp { no, yes };

struct ConversionPoolOptions {
  std::filesystem::path worker_path;  // empty: find_conversion_worker()
  unsigned workers = 0;               // processes kept alive; 0: one per hardware thread
  // Pools that share the machine with others (one per converting thread): the first worker
  // always runs; further ones, which only the page ranges of a long PDF call for, run while
  // fewer workers than hardware threads are busy in this process, and leave after each call.
  bool share_cores = false;
  // A long PDF (more pages than this; 0: never) is read in page ranges by several workers and
  // joined in page order. Only with more than one worker.
  std::uint32_t split_pdfs_above = 32;
  ConversionLimits limits;
  std::vector<std::string> extra_worker_args;  // the worker's test hooks; tests only
  // Its workers start from the executable unless a zygote of theirs forks already: a lone worker
  // started ahead of a small rebuild then does not wait for a zygote to load every converter's
  // libraries (the PDF module's, tens of milliseconds), which it loads at its first PDF, if any.
  bool start_alone = false;
};

struct ConversionJob {
  std::filesystem::path path;
  ConversionOptions options;  // a set `cancel` flag stops the job's conversion
};

// Hears each job's result once it is final, by the job's place in the call's jobs, in whatever
// order the files end. It runs on the caller's thread while the worker goes on with the files
// sent after it, so what it does with a result overlaps the conversion of the next.
using ConversionResultSink = std::function<void(std::size_t, Result<ConvertedDocument>)>;

// A pool of worker processes, started when first needed and kept for later calls. One call at a
// time: concurrent calls wait for each other.
class ConversionPool {
 public:
  explicit ConversionPool(ConversionPoolOptions options = {});
  ~ConversionPool();
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;

  // Converts the files in parallel; the results are in the order of `jobs`. Each is the
  // converter's answer (its document or its error text) or the failure of its worker. A long
  // PDF's page ranges go to idle workers first, and its `progress` hears of each range.
  std::vector<Result<ConvertedDocument>> convert_all(std::span<const ConversionJob> jobs);
  // The same, each result handed to `take` as it ends instead.
  void convert_each(std::span<const ConversionJob> jobs, const ConversionResultSink& take);
  Result<ConvertedDocument> convert(const std::filesystem::path& path, const ConversionOptions& options);
  // Starts the workers not yet running that a call would start at once (every one; the first only,
  // in a pool that shares the machine) and has each warm up (warm_up.hpp) before it returns, so
  // that work handed out next finds them ready: for a caller that knows files are coming and has
  // time to spare now. False when a worker could not be started or did not warm up in time; that
  // worker is started again with its first file. Without the warm-up the workers are only
  // started: their first files pay for the first touches, but a kind of file the work never
  // holds (a PDF among text files) costs nothing.
  bool start_workers(WarmUp warm_up = WarmUp::yes);
  // For a pool kept until the process ends, as it ends: its idle workers are killed rather than
  // waited for.
  void end_with_process();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One file in a worker process kept for the next file; concurrent calls each get their own.
// The limits are those of conversion_limits().
Result<ConvertedDocument> convert_in_worker(const std::filesystem::path& path, const ConversionOptions& options);
// Several files in one kept worker, small ones in batches; the results are in the order of `jobs`.
std::vector<Result<ConvertedDocument>> convert_in_worker(std::span<const ConversionJob> jobs);
// The same, each result handed to `take` as it ends.
void convert_in_worker(std::span<const ConversionJob> jobs, const ConversionResultSink& take);

// Has up to `count` workers for convert_in_worker started, warmed up (unless `warm_up` says no) and
// kept idle (never more than the hardware threads), so that their start-up overlaps the caller's
// other work instead of delaying its first files. Returns once they have warmed up, which the
// first time in a process also waits for the zygote to load the converters' libraries: tens of
// milliseconds.
void start_conversion_workers(std::size_t count, WarmUp warm_up = WarmUp::yes);

// The limits of convert_in_worker: 120 s and 4 GiB unless changed. Tests shorten them; the
// change applies to the next file.
ConversionLimits conversion_limits();
void set_conversion_limits(ConversionLimits limits);

// The converter of the file's extension, in this process: what a worker runs. Errors are the
// converter's own texts; a file of no supported kind is an error too.
Result<ConvertedDocument> convert_in_process(const std::filesystem::path& path, const ConversionOptions& options);

// The worker executable: $VARNELITH_CONVERSION_WORKER when set, else varnelith-conversion-worker
// beside the running executable.
std::filesystem::path find_conversion_worker();

// The worker's main: serves requests on file descriptor 3 until it closes.
int run_conversion_worker(int argc, char** argv);

}  // namespace vl::core
