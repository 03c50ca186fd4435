// 1,000 small mixed files (text, Markdown, CSV, HTML, XML, PDF) converted through the conversion
// pool and the same files in this process, one at a time and on every core; and the check for the
// program's own Markdown, which stays in process.
//   ninja -C build conversion_pool_bench && build/bench/conversion_pool_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_worker.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_files.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each pool figure is the median of a few fresh pools: a single run of one worker moved by a third
// from one run to the next on a shared machine.
constexpr int rounds = 5;

struct PoolTimes {
  double start = 0, first = 0, second = 0;
};
// One pool of one worker and one of every core per round.
struct Rounds {
  std::vector<PoolTimes> one, wide;
};

double median_of(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}
PoolTimes median_times(const std::vector<PoolTimes>& runs) {
  const auto of = [&](double PoolTimes::*field) {
    std::vector<double> values;
    for (const PoolTimes& t : runs) values.push_back(t.*field);
    return median_of(std::move(values));
  };
  return {of(&PoolTimes::start), of(&PoolTimes::first), of(&PoolTimes::second)};
}
// Each round's one-worker time over its every-core time, in order.
std::vector<double> ratios(const Rounds& r, double PoolTimes::*field) {
  std::vector<double> out;
  for (std::size_t i = 0; i < r.one.size(); ++i) out.push_back(r.one[i].*field / r.wide[i].*field);
  return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<vl::core::ConversionJob> corpus(const vl::test::TempDir& dir, int files) {
  std::vector<vl::core::ConversionJob> jobs;
  const std::string words = "The harbour master logs every ship that enters the bay before noon. ";
  for (int i = 0; i < files; ++i) {
    std::string para;
    for (int k = 0; k < 10 + i % 20; ++k) para += words;
    std::string name = "f" + std::to_string(i);
    std::string bytes;
    switch (i % 6) {
      case 0: name += ".txt"; bytes = para; break;
      case 1: name += ".md"; bytes = "# Notes " + std::to_string(i) + "\n\n" + para; break;
      case 2: name += ".csv"; for (int r = 0; r < 30; ++r) bytes += "ship" + std::to_string(r) + ",noon,bay\n"; break;
      case 3: name += ".html"; bytes = "<html><body><main><h1>Log</h1><p>" + para + "</p></main></body></html>"; break;
      case 4: name += ".xml"; bytes = "<log><entry>" + para + "</entry></log>"; break;
      default: name += ".pdf"; bytes = vl::test::build_pdf({vl::test::FixturePage{vl::test::text_lines({words, words})}});
    }
    jobs.push_back({dir.write(name, bytes), {}});
    jobs.back().options.output_profile = "llm_body";
  }
  return jobs;
}

}  // namespace

int main() {
  constexpr int files = 1000;
  if (!vl::bench::conversion_worker_found()) return 1;
  vl::test::TempDir dir;
  const auto jobs = corpus(dir, files);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("%d files, %u cores; pool figures are medians of %d rounds of fresh pools\n", files, cores, rounds);
  std::size_t failed = 0;

  auto in_process = [&](unsigned threads) {
    std::vector<std::thread> pool;
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i; (i = next++) < jobs.size();) (void)vl::core::convert_in_process(jobs[i].path, jobs[i].options);
      });
    }
    for (auto& t : pool) t.join();
    return seconds_since(start);
  };
  // The first call after the workers started, then a second call on the same workers, which have
  // met every kind of file by then. Workers are started either as a caller with time to spare
  // starts them (start_workers: each warms up), or by a first file each, as the first call of a
  // pool does when nothing started it; the time to start them is printed beside.
  auto through_pool = [&](unsigned workers, bool warmed) {
    vl::core::ConversionPool pool({.workers = workers});
    PoolTimes times;
    auto start = Clock::now();
    if (warmed) {
      if (!pool.start_workers()) ++failed;
    } else {
      failed += vl::bench::count_failures(pool.convert_all(std::span(jobs).first(workers)));
    }
    times.start = seconds_since(start);
    start = Clock::now();
    auto results = pool.convert_all(jobs);
    times.first = seconds_since(start);
    failed += vl::bench::count_failures(results);
    start = Clock::now();
    results = pool.convert_all(jobs);
    times.second = seconds_since(start);
    failed += vl::bench::count_failures(results);
    return times;
  };
  // The build's road: one kept worker per preparing thread.
  std::atomic<std::size_t> one_shot_failed{0};
  auto one_shot = [&](unsigned threads) {
    std::vector<std::thread> pool;
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i; (i = next++) < jobs.size();) {
          if (!vl::core::convert_in_worker(jobs[i].path, jobs[i].options).ok()) ++one_shot_failed;
        }
      });
    }
    for (auto& t : pool) t.join();
    return seconds_since(start);
  };

  // One worker and every core in turn, fresh pools each round: a pair run back to back meets the
  // same machine, so ratios are taken per pair.
  const auto paired_pools = [&](bool warmed) {
    Rounds out;
    for (int r = 0; r < rounds; ++r) {
      out.one.push_back(through_pool(1, warmed));
      out.wide.push_back(through_pool(cores, warmed));
    }
    return out;
  };

  // Warmed on one thread: the PDF library sets up a shared colour profile on its first page,
  // unguarded, and threads that met it together freed it twice. A worker converts on one thread.
  (void)in_process(1);
  const double serial_in = in_process(1);
  const double wide_in = in_process(cores);
  const Rounds warm = paired_pools(true);
  const Rounds cold = paired_pools(false);
  const PoolTimes serial = median_times(warm.one);
  const PoolTimes wide = median_times(warm.wide);
  (void)one_shot(cores);  // start the kept workers
  const double wide_one_shot = one_shot(cores);
  std::printf("one at a time: in process %.3f s (%.0f us/file), through the pool %.3f s (%.0f us/file)\n", serial_in,
              serial_in * 1e6 / files, serial.first, serial.first * 1e6 / files);
  std::printf("on %u cores:   in process %.3f s, through the pool %.3f s, one-shot kept workers %.3f s\n", cores, wide_in,
              wide.first, wide_one_shot);
  const std::vector<double> first_ratios = ratios(warm, &PoolTimes::first);
  std::printf("pool on %u cores against the pool one at a time: %.2fx faster (rounds:", cores, median_of(first_ratios));
  for (const double r : first_ratios) std::printf(" %.2fx", r);
  std::printf(")\n");
  std::printf("second call, workers warm: one at a time %.3f s, on %u cores %.3f s: %.2fx faster\n", serial.second, cores,
              wide.second, median_of(ratios(warm, &PoolTimes::second)));
  std::printf("starting the workers with their warm-up: one %.3f s, %u at once %.3f s\n", serial.start, cores, wide.start);
  std::printf("workers started by a first file each instead: one at a time %.3f s, on %u cores %.3f s: %.2fx faster\n",
              median_times(cold.one).first, cores, median_times(cold.wide).first,
              median_of(ratios(cold, &PoolTimes::first)));

  // The check for the program's own Markdown, on every file of the corpus.
  const auto start = Clock::now();
  std::size_t generated = 0;
  for (int round = 0; round < 10; ++round) {
    for (const auto& job : jobs) generated += vl::commands::build::is_generated_markdown(job.path) ? 1 : 0;
  }
  std::printf("generated-Markdown check in process: %.1f us/file (%zu marked)\n", seconds_since(start) * 1e6 / (10 * files),
              generated);
  failed += one_shot_failed.load();
  if (failed > 0) {
    std::fprintf(stderr, "%zu conversions failed: the timings above do not measure conversions\n", failed);
    return 1;
  }
  return 0;
}
