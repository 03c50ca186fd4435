// The pool of conversion worker processes: spawns them, hands each a batch of small files or one
// larger piece of work, watches each file's time limit and the caller's cancel flag, and turns a
// worker that crashes, overruns, runs out of memory or talks nonsense into that file's failure.
//
// A batch is several requests sent at once; the worker answers them one by one, in order, so the
// file it works on is always the first unanswered one, and each file's time limit runs from the
// answer before it. A worker that fails on a file fails that file alone: the files after it in
// its batch go back to be handed out again, to a fresh worker.
//
// Workers are forked by a zygote that has loaded the converters' libraries once (zygote.hpp); a
// worker executable that cannot serve as one has its workers started from it instead.
//
// The channel to a worker is a local socket pair rather than a pipe: a write to a worker that has
// just died must fail with EPIPE (send with MSG_NOSIGNAL), not raise SIGPIPE in this process.
#include "varnelith_core/worker/conversion_pool.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <deque>
#include <limits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "model/conversion_issue.hpp"
#include "model/converter_routing.hpp"
#include "platform/file_descriptor.hpp"
#include "varnelith_core/pdf/pdf.hpp"
#include "varnelith_core/worker/wire.hpp"
#include "varnelith_core/worker/zygote.hpp"

namespace vl::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_chunk = 256u << 10;
// How often a running conversion's cancel flag is looked at.
constexpr auto cancel_check = std::chrono::milliseconds(50);

// The first range of a long PDF, read by the worker that opens it; the rest go out in ranges
// sized so that every worker gets a few.
constexpr std::uint32_t first_range_pages = 16;
constexpr std::uint32_t fewest_range_pages = 8;
constexpr std::uint32_t most_range_pages = 64;
// Pages of a PDF still to read, per worker reading it, that repay starting one more worker.
constexpr std::uint64_t pages_worth_a_start = 48;

// Small files travel in batches: a round trip to a worker costs more than converting a few KB.
// A batch is bounded in files, in their bytes (so one worker does not hold much of the work while
// others idle) and in request bytes: the requests wait in the socket's buffer, and a worker
// blocked on a large reply must never meet a pool still blocked sending.
constexpr std::size_t batch_most_files = 64;
constexpr std::uint64_t batch_most_bytes = 1u << 20;
constexpr std::uint64_t batch_file_most_bytes = 256u << 10;
constexpr std::size_t batch_most_request_bytes = 64u << 10;
// A worker on small files gets its next batch while it still has this many to go, so that it does
// not wait out the round trip between batches; its requests in flight, over all its batches, stay
// within the bound of one. Only where one worker takes every whole file: files queued in one
// worker cannot move to another that falls idle, and eight workers each holding a batch ahead
// took twice as long over 1,000 small files as workers that take a batch when idle.
constexpr std::size_t refill_at = 4;
// A warm-up converts a few small samples: tens of milliseconds. A worker that takes far longer is
// dropped and started again with its first file.
constexpr auto warm_up_limit = std::chrono::seconds(10);

// One piece of work for a worker: a whole file, or a range of a PDF's pages.
struct Task {
  std::size_t job = 0;
  worker::JobShape shape;
  std::size_t request_bytes = 0;  // its framed request, once sent
};

struct Worker {
  pid_t pid = -1;
  platform::FileDescriptor channel;  // this end of the socket pair; closing it asks the worker to leave
  std::deque<Task> tasks;  // sent and not yet answered, in order: the first is the one at work
  Clock::time_point deadline;  // of the first task
  std::string inbox;  // reply bytes received so far
  bool busy() const { return !tasks.empty(); }
};

// Workers busy in this process, over all pools: pools that share the machine start a second
// worker only while this is below the number of hardware threads.
std::atomic<unsigned> busy_workers{0};

// Read once: the library asks the system (a file under /sys) on every call, and every conversion
// asks, under the idle workers' lock.
unsigned hardware_threads() {
  static const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  return threads;
}

bool is_pdf(const std::filesystem::path& path) {
  return model::document_converter_for(path.string()) == model::DocumentConverterKind::pdf;
}

// A PDF read in page ranges: the pages gathered so far and the ranges still out.
struct SplitFile {
  std::uint32_t page_count = 0;
  std::vector<PdfPagePart> pages;
  std::vector<bool> have;
  std::uint32_t pages_done = 0;
  std::size_t ranges_out = 0;
  bool whole_needed = false;  // a range met something that only the whole conversion handles
};

struct FileState {
  bool done = false;
  bool stamped = false;
  std::optional<std::string> timestamp;  // the one time of the file's conversion, in every part
  std::optional<SplitFile> split;
};

void log_line(const std::filesystem::path& path, std::string_view what, std::string_view failure) {
  std::fprintf(stderr, "[convert] %s: %.*s; reported as \"%.*s\"\n", path.c_str(), static_cast<int>(what.size()),
               what.data(), static_cast<int>(failure.size()), failure.data());
}

// How a worker that ended while converting ended, and the file's failure text for it.
struct Ending {
  std::string what;
  std::string_view failure;
};

Ending describe_exit(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == worker_exit::out_of_memory) {
    return {"worker ran out of memory", conversion_ran_out_of_memory};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == worker_exit::cannot_run) {
    return {"worker could not run", conversion_could_not_run};
  }
  if (WIFSIGNALED(status)) return {"worker ended by signal " + std::to_string(WTERMSIG(status)), conversion_crashed};
  if (WIFEXITED(status)) return {"worker exited with status " + std::to_string(WEXITSTATUS(status)), conversion_crashed};
  return {"worker ended", conversion_crashed};
}

// The first reply frame of `bytes`, as far as it has arrived.
struct ReplyFrame {
  bool too_large = false;  // it announces more than a reply may hold
  std::size_t total = 0;   // header and payload, once all of it is in; 0 before
  std::string_view payload;
};

ReplyFrame first_reply_frame(std::string_view bytes) {
  if (bytes.size() < worker::frame_header_bytes) return {};
  const std::uint32_t length = worker::frame_length(bytes);
  if (length > worker::max_reply_bytes) return {.too_large = true};
  const std::size_t total = worker::frame_header_bytes + length;
  if (bytes.size() < total) return {};
  return {.total = total, .payload = bytes.substr(worker::frame_header_bytes, length)};
}

// The results handed over one by one, in the order of their jobs: every job has one.
std::vector<Result<ConvertedDocument>> in_jobs_order(std::vector<std::optional<Result<ConvertedDocument>>>& results) {
  std::vector<Result<ConvertedDocument>> out;
  out.reserve(results.size());
  for (auto& r : results) {
    assert(r && "every job ends with a result");
    out.push_back(std::move(*r));
  }
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

struct ConversionPool::State {
  class Run;

  ConversionPoolOptions options;
  std::vector<Worker> workers;
  std::mutex mutex;
  bool spawn_failure_logged = false;
  // Where replies are received, under the mutex, before they join their worker's inbox.
  std::unique_ptr<char[]> received = std::make_unique_for_overwrite<char[]>(read_chunk);

  // Starts a worker process, forked by the zygote when one can, else from the executable; false
  // when it cannot be started.
  bool spawn(Worker& w) {
    worker::WorkerCommand command{options.worker_path.string(),
                                  {"--memory-limit-bytes", std::to_string(options.limits.memory_limit_bytes)}};
    command.args.insert(command.args.end(), options.extra_worker_args.begin(), options.extra_worker_args.end());
    // A channel that went to a zygote which then failed may have reached a worker: never reuse it.
    for (const bool forked : {true, false}) {
      if (forked && options.start_alone && !worker::zygote_forks(command)) continue;
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
      platform::FileDescriptor own_end(fds[0]);
      const platform::FileDescriptor child_end(fds[1]);
      std::optional<pid_t> pid;
      if (forked) {
        pid = worker::fork_worker(command, child_end.get());
        if (!pid) continue;
      } else {
        const worker::StartedProcess started = worker::start_worker_process(command, child_end.get());
        if (started.pid <= 0) {
          if (!spawn_failure_logged) {
            std::fprintf(stderr, "[convert] cannot start the conversion worker %s: %s\n", command.executable.c_str(),
                         std::strerror(started.error));
            spawn_failure_logged = true;
          }
          return false;
        }
        pid = started.pid;
      }
      w.pid = *pid;
      w.channel = std::move(own_end);
      w.inbox.clear();
      return true;
    }
    return false;
  }

  // Sends framed requests to a worker, starting the worker when needed; how it failed when it did.
  std::optional<Ending> start(Worker& w, const std::string& framed) {
    if (w.pid <= 0 && !spawn(w)) return Ending{"the conversion worker could not be started", conversion_could_not_run};
    if (send_all(w.channel.get(), framed)) return std::nullopt;
    // A worker that died while idle: a fresh one gets the file, once.
    reap(w);
    if (spawn(w) && send_all(w.channel.get(), framed)) return std::nullopt;
    if (w.pid > 0) kill_worker(w);
    return Ending{"the conversion worker could not be reached", conversion_could_not_run};
  }

  // Starts the workers not yet running (only the first in a pool that shares the machine), each
  // with a warm-up request, and waits for their answers; without the warm-up, only starts them.
  bool start_workers(WarmUp warm_up) {
    if (workers.size() < options.workers) workers.resize(options.workers);
    if (warm_up == WarmUp::no) {
      const std::size_t starting = options.share_cores ? std::min<std::size_t>(1, workers.size()) : workers.size();
      bool all = true;
      for (Worker& w : std::span(workers).first(starting)) {
        if (w.pid <= 0 && !spawn(w)) all = false;
      }
      return all;
    }
    const std::string framed =
        worker::frame(worker::encode_request({}, {}, std::nullopt, {.kind = worker::JobKind::warm_up}));
    bool all = true;
    std::vector<Worker*> warming;
    const std::size_t starting = options.share_cores ? std::min<std::size_t>(1, workers.size()) : workers.size();
    for (Worker& w : std::span(workers).first(starting)) {
      if (w.pid > 0) continue;
      if (start(w, framed)) {
        all = false;
        continue;
      }
      warming.push_back(&w);
    }
    const auto until = Clock::now() + std::min<Clock::duration>(options.limits.time_limit, warm_up_limit);
    for (Worker* w : warming) {
      if (read_one_answer(*w, until)) continue;
      kill_worker(*w);
      all = false;
    }
    return all;
  }

  // Receives what the worker sent into its inbox; recv's answer.
  ssize_t receive(Worker& w) {
    // Received into the pool's one buffer: growing the inbox by a whole chunk would clear it
    // for every reply, however small.
    const ssize_t got = ::recv(w.channel.get(), received.get(), read_chunk, 0);
    if (got > 0) w.inbox.append(received.get(), static_cast<std::size_t>(got));
    return got;
  }

  // The next whole answer of a worker that has one request out, read before `until`.
  bool read_one_answer(Worker& w, Clock::time_point until) {
    for (;;) {
      const ReplyFrame frame = first_reply_frame(w.inbox);
      if (frame.too_large) return false;
      if (frame.total > 0) {
        const bool ok = w.inbox.size() == frame.total && worker::decode_answer(frame.payload).ok();
        w.inbox.clear();
        return ok;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd watched{w.channel.get(), POLLIN, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) continue;
      const ssize_t got = receive(w);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
    }
  }

  static void kill_worker(Worker& w) {
    w.channel.reset();
    if (w.pid > 0) {
      ::kill(w.pid, SIGKILL);
      int status = 0;
      while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    w = Worker{};
  }

  // Reaps a worker whose channel ended and says how it ended.
  static Ending reap(Worker& w) {
    w.channel.reset();
    // The channel closes as the process ends; it has a moment before the matter is forced.
    const std::optional<int> status = worker::reap_leaving(w.pid);
    w = Worker{};
    return status ? describe_exit(*status) : Ending{"worker ended", conversion_crashed};
  }

  // Asks an idle worker to leave (its channel closes); one that lingers is killed.
  static void retire(Worker& w) {
    w.channel.reset();
    (void)worker::reap_leaving(w.pid);
    w = Worker{};
  }

  // For a pool that ends with its process: its workers are idle, so they are killed outright,
  // and the system reaps them once this process is gone.
  void end_with_process() {
    for (auto& w : workers) {
      if (w.pid > 0) ::kill(w.pid, SIGKILL);
      w = Worker{};
    }
  }

  ~State() {
    // Closing the channels asks every worker to leave; the stragglers are killed.
    for (auto& w : workers) w.channel.reset();
    const auto until = Clock::now() + worker::leave_grace;
    for (auto& w : workers) {
      if (w.pid <= 0) continue;
      int status = 0;
      while (::waitpid(w.pid, &status, WNOHANG) == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (::waitpid(w.pid, &status, WNOHANG) == 0) {
        ::kill(w.pid, SIGKILL);
        ::waitpid(w.pid, &status, 0);
      }
    }
  }
};

// One call of convert_each: its files, the tasks still to hand out, and where each result goes.
class ConversionPool::State::Run {
 public:
  Run(State& s, std::span<const ConversionJob> jobs, const ConversionResultSink& take)
      : s_(s),
        jobs_(jobs),
        take_(take),
        files_(jobs.size()),
        stopped_(conversion_stopped_after(s.options.limits.time_limit)) {
    if (s_.workers.size() < s_.options.workers) s_.workers.resize(s_.options.workers);
    const bool splitting = s_.options.workers > 1 && s_.options.split_pdfs_above > 0;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      Task task{i, {}};
      if (splitting && is_pdf(jobs_[i].path)) {
        task.shape.split_above = std::max(s_.options.split_pdfs_above, first_range_pages);
        task.shape.range_pages = first_range_pages;
      }
      pending_.push_back(task);
    }
    // A single file has nothing to share a round trip with. Sizes are read as batches are made,
    // so the first batches go out before every file has been looked at.
    if (jobs_.size() > 1) sizes_.resize(jobs_.size());
  }

  void run() {
    for (;;) {
      hand_out_tasks();

      // Wait for replies, at most until the nearest deadline.
      std::vector<pollfd> polled;
      std::vector<Worker*> owners;
      Clock::time_point nearest = Clock::time_point::max();
      for (Worker& w : s_.workers) {
        if (!w.busy()) continue;
        polled.push_back({w.channel.get(), POLLIN, 0});
        owners.push_back(&w);
        nearest = std::min(nearest, w.deadline);
        if (jobs_[w.tasks.front().job].options.cancel) nearest = std::min(nearest, Clock::now() + cancel_check);
      }
      if (polled.empty()) break;  // nothing runs and nothing is left
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
      const int timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
      const int ready = ::poll(polled.data(), polled.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        for (Worker* w : owners) fail_first(*w, "the conversion worker could not be watched", conversion_crashed);
        continue;
      }

      // Read what arrived; finish, or fail, each worker's task.
      const auto now = Clock::now();
      for (std::size_t k = 0; k < polled.size(); ++k) serve(*owners[k], polled[k].revents, now);
    }

    // A pool that shares the machine keeps one worker between calls.
    if (s_.options.share_cores) {
      for (std::size_t i = 1; i < s_.workers.size(); ++i) {
        if (s_.workers[i].pid > 0) s_.retire(s_.workers[i]);
      }
    }
  }

 private:
  // Pages per range after the first: a few ranges per worker, each long enough to be worth a load.
  std::uint32_t range_pages(std::uint32_t remaining) const {
    const std::uint32_t share = (remaining + 2 * s_.options.workers - 1) / (2 * s_.options.workers);
    return std::clamp(share, fewest_range_pages, most_range_pages);
  }

  // A file's result is handed over once: every later end of a file that is done is dropped
  // before it comes here.
  void finish(std::size_t index, Result<ConvertedDocument> result) {
    assert(!files_[index].done && "a file ends once");
    if (files_[index].done) return;
    files_[index].done = true;
    files_[index].split.reset();
    if (jobs_[index].options.ended) jobs_[index].options.ended();
    take_(index, std::move(result));
  }
  void fail_job(std::size_t index, std::string_view why, std::string_view failure) {
    log_line(jobs_[index].path, why, failure);
    finish(index, fail_text(std::string(failure)));
  }
  bool cancelled(std::size_t index) const {
    const std::atomic<bool>* flag = jobs_[index].options.cancel;
    return flag != nullptr && flag->load(std::memory_order_relaxed);
  }
  const std::optional<std::string>& timestamp_of(std::size_t index) {
    FileState& f = files_[index];
    if (!f.stamped && !wants_body_only(jobs_[index].options)) f.timestamp = conversion_timestamp(jobs_[index].options);
    f.stamped = true;
    return f.timestamp;
  }
  // The worker is done with its tasks, or they are taken from it.
  static void idle(Worker& w) {
    if (w.busy()) busy_workers.fetch_sub(1, std::memory_order_relaxed);
    w.tasks.clear();
  }
  // The worker's first task ends without an answer: the tasks behind it go back to be handed out
  // again (they never started), and the first one is returned for its failure.
  Task take_first_back(Worker& w) {
    const Task first = w.tasks.front();
    pending_.insert(pending_.begin(), std::next(w.tasks.begin()), w.tasks.end());
    idle(w);
    return first;
  }
  // The worker failed on its first task: that file fails alone, and the worker goes.
  void fail_first(Worker& w, std::string_view why, std::string_view failure) {
    const Task first = take_first_back(w);
    if (!files_[first.job].done) fail_job(first.job, why, failure);
    s_.kill_worker(w);
  }

  std::uint64_t size_of(std::size_t job) const {
    std::optional<std::uint64_t>& size = sizes_[job];
    if (!size) {
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(jobs_[job].path, ec);
      size = ec ? std::numeric_limits<std::uint64_t>::max() : bytes;
    }
    return *size;
  }

  // Small whole files share a round trip (a small PDF that turns out long still answers its first
  // range, and its other ranges go out alone); page ranges go one at a time.
  bool batchable(const Task& task) const {
    return !sizes_.empty() && task.shape.kind == worker::JobKind::whole_file && size_of(task.job) <= batch_file_most_bytes;
  }
  // Files per batch: all of them for one worker, else a few batches for every worker. In a pool
  // that shares the machine only the first worker takes whole files.
  std::size_t batch_share() const {
    const std::size_t workers = s_.options.share_cores ? 1 : s_.workers.size();
    const std::size_t share = workers <= 1 ? pending_.size() : (pending_.size() + 2 * workers - 1) / (2 * workers);
    return std::clamp<std::size_t>(share, 1, batch_most_files);
  }

  // Hands tasks to idle workers, and more small files to workers near the end of theirs; beyond
  // the first worker, only while the machine has cores to spare.
  void hand_out_tasks() {
    for (std::size_t i = 0; i < s_.workers.size(); ++i) {
      Worker& w = s_.workers[i];
      const bool extra = i > 0 && s_.options.share_cores;
      while (!pending_.empty() && (!w.busy() || wants_more(w))) {
        if (extra && busy_workers.load(std::memory_order_relaxed) >= hardware_threads()) break;
        // A pool that shares the machine starts more workers for the ranges of a long PDF only.
        if (extra && pending_.front().shape.kind != worker::JobKind::page_range) break;
        if (w.pid <= 0 && !worth_a_start(pending_.front())) break;
        if (!send_batch(w)) break;
      }
    }
  }

  bool wants_more(const Worker& w) const {
    const bool one_takes_files = s_.options.share_cores || s_.workers.size() == 1;
    if (!one_takes_files || w.tasks.size() > refill_at || !batchable(pending_.front())) return false;
    return std::all_of(w.tasks.begin(), w.tasks.end(), [&](const Task& t) { return batchable(t); });
  }

  // A worker not yet running starts for a PDF's page ranges only when the pages left are enough
  // to repay its start: a start (loading the libraries, opening the document) costs about what
  // converting a few dozen pages does, so spreading a 96-page file over eight fresh workers took
  // six times the wall time and eighteen times the CPU of reading it in one.
  bool worth_a_start(const Task& next) const {
    if (next.shape.kind != worker::JobKind::page_range) return true;
    std::uint64_t pages = 0;
    for (const Task& t : pending_) {
      if (t.job == next.job && t.shape.kind == worker::JobKind::page_range)
        pages += t.shape.last_page - t.shape.first_page + 1ull;
    }
    std::uint64_t reading = 1;  // this worker
    for (const Worker& other : s_.workers) {
      for (const Task& t : other.tasks) reading += t.job == next.job ? 1 : 0;
    }
    return pages >= pages_worth_a_start * reading;
  }

  // Sends an idle worker the next task, or the next small files together; a busy one, small files
  // only. False when it sent nothing.
  bool send_batch(Worker& w) {
    std::vector<Task> batch;
    std::string framed;
    std::uint64_t bytes = 0;
    const std::size_t most = batch_share();
    const bool topping_up = w.busy();
    std::size_t in_flight = 0;  // a worker is topped up only with a few tasks still out
    for (const Task& t : w.tasks) in_flight += t.request_bytes;
    const std::size_t room = batch_most_request_bytes - std::min(in_flight, batch_most_request_bytes);
    while (!pending_.empty() && batch.size() < most) {
      Task task = pending_.front();
      if (files_[task.job].done) {
        pending_.pop_front();
        continue;
      }
      if (cancelled(task.job)) {
        pending_.pop_front();
        finish(task.job, fail_text(std::string(conversion_cancelled)));
        continue;
      }
      const bool small = batchable(task);
      const bool joining = topping_up || !batch.empty();
      if (joining && (!small || bytes + size_of(task.job) > batch_most_bytes)) break;
      const std::string request =
          worker::encode_request(jobs_[task.job].path, jobs_[task.job].options, timestamp_of(task.job), task.shape);
      if (request.size() > worker::max_request_bytes) {
        pending_.pop_front();
        fail_job(task.job, "request too large for the worker", conversion_could_not_run);
        continue;
      }
      task.request_bytes = worker::frame_header_bytes + request.size();
      if (joining && framed.size() + task.request_bytes > room) break;
      pending_.pop_front();
      framed += worker::frame(request);
      batch.push_back(task);
      if (!small) break;
      bytes += size_of(task.job);
    }
    if (batch.empty()) return false;
    if (topping_up) {
      // Only a worker that has gone refuses more: its file at work fails as its ending says, and
      // the files behind it (these among them) wait to be handed out again.
      if (!send_all(w.channel.get(), framed)) {
        pending_.insert(pending_.begin(), batch.begin(), batch.end());
        worker_gone(w);
        return false;
      }
    } else if (auto ending = s_.start(w, framed)) {
      for (const Task& task : batch) fail_job(task.job, ending->what, ending->failure);
      return true;
    }
    w.tasks.insert(w.tasks.end(), batch.begin(), batch.end());
    if (!topping_up) {
      busy_workers.fetch_add(1, std::memory_order_relaxed);
      w.deadline = Clock::now() + s_.options.limits.time_limit;
    }
    return true;
  }

  // One watched worker after the wait: its replies, its first task's time limit and cancel flag.
  void serve(Worker& w, short revents, Clock::time_point now) {
    if (revents != 0 && !read_replies(w)) return;
    if (!w.busy()) return;
    const std::size_t index = w.tasks.front().job;
    if (now >= w.deadline) {
      fail_first(w, "the conversion worker passed the time limit", stopped_);
    } else if (cancelled(index)) {
      const Task first = take_first_back(w);
      if (!files_[first.job].done) finish(first.job, fail_text(std::string(conversion_cancelled)));
      s_.kill_worker(w);
    }
  }

  // The worker's channel ended: it is reaped, and the file at work fails as its ending says.
  void worker_gone(Worker& w) {
    const Task first = take_first_back(w);
    const Ending ending = s_.reap(w);
    if (!files_[first.job].done) fail_job(first.job, ending.what, ending.failure);
  }

  // Reads what the worker sent and takes every complete answer; false when the worker is gone.
  bool read_replies(Worker& w) {
    const ssize_t got = s_.receive(w);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      worker_gone(w);
      return false;
    }
    std::size_t used = 0;
    while (w.busy()) {
      const std::string_view rest = std::string_view(w.inbox).substr(used);
      const ReplyFrame frame = first_reply_frame(rest);
      if (frame.too_large) {
        fail_first(w, "the conversion worker announced a reply larger than allowed", conversion_crashed);
        return false;
      }
      if (frame.total == 0) break;
      if (w.tasks.size() == 1 && rest.size() > frame.total) {
        fail_first(w, "the conversion worker sent more than one reply", conversion_crashed);
        return false;
      }
      auto answer = worker::decode_answer(frame.payload);
      if (!answer.ok()) {
        fail_first(w, answer.error().text, conversion_crashed);
        return false;
      }
      used += frame.total;
      const Task task = w.tasks.front();
      w.tasks.pop_front();
      if (!w.busy()) busy_workers.fetch_sub(1, std::memory_order_relaxed);
      // The next file's time starts now.
      w.deadline = Clock::now() + s_.options.limits.time_limit;
      if (!files_[task.job].done) take_answer(task, std::move(*answer));  // else a part of a failed file
    }
    w.inbox.erase(0, used);
    if (!w.busy()) {
      w.inbox.clear();
      w.inbox.shrink_to_fit();
    }
    return true;
  }

  void take_answer(const Task& task, worker::WorkerAnswer answer) {
    const std::size_t index = task.job;
    switch (answer.kind) {
      case worker::WorkerAnswer::Kind::outcome:
        finish(index, std::move(answer.outcome));
        break;
      case worker::WorkerAnswer::Kind::pages:
        if (!files_[index].split && task.shape.kind != worker::JobKind::whole_file) break;
        take_pages(task, std::move(answer.range));
        settle_split(index);
        break;
      case worker::WorkerAnswer::Kind::whole_file_needed:
        if (!files_[index].split) {
          pending_.push_front({index, {}});
          break;
        }
        files_[index].split->whole_needed = true;
        --files_[index].split->ranges_out;
        settle_split(index);
        break;
    }
  }

  // A range of pages came back: keep its pages, send out the rest after the first range, and
  // join the file once every page is in (or convert it whole when a range could not be read).
  void take_pages(const Task& task, PdfPageRange range) {
    FileState& f = files_[task.job];
    const bool first = task.shape.kind == worker::JobKind::whole_file;
    if (first) {
      f.split.emplace();
      f.split->page_count = range.page_count;
      f.split->pages.resize(range.page_count);
      f.split->have.assign(range.page_count, false);
      const std::uint32_t next = range.first_page + static_cast<std::uint32_t>(range.pages.size());
      const std::uint32_t per = range_pages(range.page_count >= next ? range.page_count - next + 1 : 0);
      std::vector<Task> rest;
      for (std::uint64_t from = next; from <= range.page_count; from += per) {
        worker::JobShape shape{worker::JobKind::page_range, 0, 0, static_cast<std::uint32_t>(from),
                               static_cast<std::uint32_t>(std::min<std::uint64_t>(from + per - 1, range.page_count))};
        rest.push_back({task.job, shape});
      }
      f.split->ranges_out = rest.size();
      pending_.insert(pending_.begin(), rest.begin(), rest.end());
    } else {
      --f.split->ranges_out;
    }
    SplitFile& split = *f.split;
    const bool fits = range.page_count == split.page_count && range.first_page >= 1 &&
                      range.pages.size() <= split.page_count - range.first_page + 1ull;
    if (!fits) {
      split.whole_needed = true;
    } else {
      for (std::size_t k = 0; k < range.pages.size(); ++k) {
        const std::size_t at = range.first_page - 1 + k;
        if (split.have[at]) continue;
        split.pages[at] = std::move(range.pages[k]);
        split.have[at] = true;
        ++split.pages_done;
      }
      if (jobs_[task.job].options.progress) jobs_[task.job].options.progress(split.pages_done, split.page_count);
    }
  }

  void settle_split(std::size_t index) {
    FileState& f = files_[index];
    if (!f.split || f.split->ranges_out > 0) return;
    if (!f.split->whole_needed && f.split->pages_done == f.split->page_count) {
      ConversionOptions options = jobs_[index].options;
      if (f.timestamp) options.clock = [t = *f.timestamp] { return t; };
      if (auto joined = join_pdf_pages(jobs_[index].path, options, f.split->pages)) {
        finish(index, std::move(*joined));
        return;
      }
    }
    // The whole conversion, in one worker, decides what the parts could not.
    f.split.reset();
    pending_.push_front({index, {}});
  }

  State& s_;
  const std::span<const ConversionJob> jobs_;
  const ConversionResultSink& take_;
  std::vector<FileState> files_;
  std::deque<Task> pending_;
  // Of each job's file once read (the largest value when it cannot be), for batches; empty for a
  // single job.
  mutable std::vector<std::optional<std::uint64_t>> sizes_;
  const std::string stopped_;
};

ConversionPool::ConversionPool(ConversionPoolOptions options) : state_(std::make_unique<State>()) {
  if (options.worker_path.empty()) options.worker_path = find_conversion_worker();
  if (options.workers == 0) options.workers = hardware_threads();
  state_->options = std::move(options);
}

ConversionPool::~ConversionPool() = default;

void ConversionPool::end_with_process() {
  std::lock_guard lock(state_->mutex);
  state_->end_with_process();
}

Result<ConvertedDocument> ConversionPool::convert(const std::filesystem::path& path, const ConversionOptions& options) {
  const ConversionJob job{path, options};
  return std::move(convert_all(std::span(&job, 1)).front());
}

bool ConversionPool::start_workers(WarmUp warm_up) {
  std::lock_guard lock(state_->mutex);
  return state_->start_workers(warm_up);
}

std::vector<Result<ConvertedDocument>> ConversionPool::convert_all(std::span<const ConversionJob> jobs) {
  std::vector<std::optional<Result<ConvertedDocument>>> results(jobs.size());
  convert_each(jobs, [&](std::size_t i, Result<ConvertedDocument> result) { results[i] = std::move(result); });
  return in_jobs_order(results);
}

void ConversionPool::convert_each(std::span<const ConversionJob> jobs, const ConversionResultSink& take) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Run(s, jobs, take).run();
}

std::string conversion_stopped_after(std::chrono::milliseconds limit) {
  return fmt::format("Conversion stopped after {:g} s", static_cast<double>(limit.count()) / 1000.0);
}

std::filesystem::path find_conversion_worker() {
  if (const char* env = std::getenv("VARNELITH_CONVERSION_WORKER"); env && *env) return env;
  // The program's own place does not change while it runs; every batch of files asks for it.
  static const std::filesystem::path beside_self = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::path("varnelith-conversion-worker");
    return self.parent_path() / "varnelith-conversion-worker";
  }();
  return beside_self;
}

namespace {

// One-file conversions from several threads at once each get a worker of their own, and a worker
// that finished is kept for the next file rather than started anew for every one. Workers are
// kept per executable and limits, so a change of either takes effect at the next file.
class IdleWorkers {
 public:
  // As the process ends, without waiting for the idle workers to leave.
  ~IdleWorkers() {
    for (Kept& k : idle_) k.pool->end_with_process();
  }

  std::unique_ptr<ConversionPool> take(const std::filesystem::path& worker, const ConversionLimits& limits) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (!same(*it, worker, limits)) continue;
        std::unique_ptr<ConversionPool> pool = std::move(it->pool);
        idle_.erase(it);
        return pool;
      }
    }
    return make_pool(worker, limits);
  }
  // Starts workers until `count` of this kind are idle, each warmed up unless `warm_up` says no;
  // side by side, as each start waits for its warm-up. One that cannot start is left out: the
  // first file will say why.
  void start(const std::filesystem::path& worker, const ConversionLimits& limits, std::size_t count, WarmUp warm_up) {
    count = std::min<std::size_t>(count, hardware_threads());
    std::size_t idle = 0;
    {
      std::lock_guard lock(mutex_);
      for (const Kept& k : idle_) idle += same(k, worker, limits) ? 1 : 0;
    }
    if (idle >= count) return;
    std::vector<std::unique_ptr<ConversionPool>> pools(count - idle);
    std::vector<char> started(pools.size(), 0);
    {
      std::vector<std::jthread> starting;
      for (std::size_t i = 0; i < pools.size(); ++i) {
        // One started alone (a rebuild's first worker) need not wait for a zygote's loading.
        pools[i] = make_pool(worker, limits, pools.size() == 1);
        auto warm = [&, i] { started[i] = pools[i]->start_workers(warm_up) ? 1 : 0; };
        try {
          starting.emplace_back(warm);
        } catch (const std::system_error&) {
          warm();  // no thread to spare: this one waits for it
        }
      }
    }
    for (std::size_t i = 0; i < pools.size(); ++i) {
      if (started[i]) give(worker, limits, std::move(pools[i]));
    }
  }
  void give(const std::filesystem::path& worker, const ConversionLimits& limits, std::unique_ptr<ConversionPool> pool) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < hardware_threads()) idle_.push_back({worker, limits, std::move(pool)});
  }
  ConversionLimits limits() {
    std::lock_guard lock(mutex_);
    return limits_;
  }
  void set_limits(ConversionLimits limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
  }

 private:
  struct Kept {
    std::filesystem::path worker;
    ConversionLimits limits;
    std::unique_ptr<ConversionPool> pool;
  };
  // One worker of its own; more for the page ranges of a long PDF, while cores are idle.
  static std::unique_ptr<ConversionPool> make_pool(const std::filesystem::path& worker, const ConversionLimits& limits,
                                                   bool alone = false) {
    return std::make_unique<ConversionPool>(ConversionPoolOptions{.worker_path = worker,
                                                                  .workers = hardware_threads(),
                                                                  .share_cores = true,
                                                                  .limits = limits,
                                                                  .start_alone = alone});
  }
  static bool same(const Kept& k, const std::filesystem::path& worker, const ConversionLimits& limits) {
    return k.worker == worker && k.limits.time_limit == limits.time_limit &&
           k.limits.memory_limit_bytes == limits.memory_limit_bytes;
  }

  std::mutex mutex_;
  ConversionLimits limits_;
  std::vector<Kept> idle_;
};

IdleWorkers& idle_workers() {
  static IdleWorkers workers;
  return workers;
}

}  // namespace

ConversionLimits conversion_limits() { return idle_workers().limits(); }
void start_conversion_workers(std::size_t count, WarmUp warm_up) {
  idle_workers().start(find_conversion_worker(), conversion_limits(), count, warm_up);
}
void set_conversion_limits(ConversionLimits limits) { idle_workers().set_limits(limits); }

Result<ConvertedDocument> convert_in_worker(const std::filesystem::path& path, const ConversionOptions& options) {
  const ConversionJob job{path, options};
  return std::move(convert_in_worker(std::span(&job, 1)).front());
}

std::vector<Result<ConvertedDocument>> convert_in_worker(std::span<const ConversionJob> jobs) {
  std::vector<std::optional<Result<ConvertedDocument>>> results(jobs.size());
  convert_in_worker(jobs, [&](std::size_t i, Result<ConvertedDocument> result) { results[i] = std::move(result); });
  return in_jobs_order(results);
}

void convert_in_worker(std::span<const ConversionJob> jobs, const ConversionResultSink& take) {
  const std::filesystem::path worker = find_conversion_worker();
  const ConversionLimits limits = conversion_limits();
  std::unique_ptr<ConversionPool> pool = idle_workers().take(worker, limits);
  pool->convert_each(jobs, take);
  idle_workers().give(worker, limits, std::move(pool));
}

}  // namespace vl::core
