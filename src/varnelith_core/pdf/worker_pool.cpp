// The pool of PDF worker processes: spawns them, hands each one file at a time, watches the time
// limit, and turns a worker that crashes, overruns or talks nonsense into that file's failure.
//
// The channel to a worker is a local socket pair rather than a pipe: a write to a worker that has
// just died must fail with EPIPE (send with MSG_NOSIGNAL), not raise SIGPIPE in this process.
#include "varnelith_core/pdf/pdf.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>

#include "varnelith_core/pdf/pdf_internal.hpp"
#include "varnelith_core/pdf/worker_wire.hpp"

extern char** environ;

namespace vl::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int worker_channel_fd = 3;
constexpr std::size_t read_chunk = 256u << 10;
// How long a worker that was asked to leave (its channel closed) may take before it is killed.
constexpr auto exit_grace = std::chrono::milliseconds(500);

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::optional<std::size_t> job;  // index of the file it converts now
  Clock::time_point deadline;
  std::string inbox;  // reply bytes received so far
};

void log_line(const std::filesystem::path& path, std::string_view what) {
  std::fprintf(stderr, "[pdf] %s: %.*s; reported as pdf_extraction_failed\n", path.c_str(),
               static_cast<int>(what.size()), what.data());
}

std::string describe_exit(int status) {
  if (WIFSIGNALED(status)) return "worker ended by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "worker exited with status " + std::to_string(WEXITSTATUS(status));
  return "worker ended";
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

struct PdfWorkerPool::State {
  PdfWorkerOptions options;
  std::vector<Worker> workers;
  std::mutex mutex;
  bool spawn_failure_logged = false;

  // Starts a worker process; false when it cannot be started.
  bool spawn(Worker& w) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    int child_end = fds[1];
    // dup2 onto itself would keep close-on-exec set: move the child's end out of the way first.
    if (child_end == worker_channel_fd) {
      child_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, worker_channel_fd + 1);
      ::close(fds[1]);
      if (child_end < 0) {
        ::close(fds[0]);
        return false;
      }
    }
    const std::string path = options.worker_path.string();
    std::vector<std::string> args = {path, "--memory-limit-bytes", std::to_string(options.memory_limit_bytes)};
    args.insert(args.end(), options.extra_worker_args.begin(), options.extra_worker_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Nothing a library prints may look like a reply: standard output goes where errors go.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_end, worker_channel_fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, worker_channel_fd + 1);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_end);
    if (rc != 0) {
      ::close(fds[0]);
      if (!spawn_failure_logged) {
        std::fprintf(stderr, "[pdf] cannot start the PDF worker %s: %s\n", path.c_str(), std::strerror(rc));
        spawn_failure_logged = true;
      }
      return false;
    }
    w.pid = pid;
    w.fd = fds[0];
    w.inbox.clear();
    return true;
  }

  // Sends one file to a worker, starting the worker when needed; the reason when it fails.
  std::optional<std::string> start(Worker& w, const PdfJob& job) {
    std::optional<std::string> timestamp;
    if (!wants_body_only(job.options)) timestamp = conversion_timestamp(job.options);
    const std::string request = pdf::encode_request(job.path, job.options, timestamp);
    if (request.size() > pdf::max_request_bytes) return "request too large for the worker";
    const std::string framed = pdf::frame(request);
    if (w.pid <= 0 && !spawn(w)) return "the PDF worker could not be started";
    if (send_all(w.fd, framed)) return std::nullopt;
    // A worker that died while idle: a fresh one gets the file, once.
    reap(w);
    if (spawn(w) && send_all(w.fd, framed)) return std::nullopt;
    if (w.pid > 0) kill_worker(w);
    return "the PDF worker could not be reached";
  }

  static void kill_worker(Worker& w) {
    if (w.fd >= 0) ::close(w.fd);
    if (w.pid > 0) {
      ::kill(w.pid, SIGKILL);
      int status = 0;
      while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    w = Worker{};
  }

  // Reaps a worker whose channel ended and says how it ended.
  static std::string reap(Worker& w) {
    if (w.fd >= 0) ::close(w.fd);
    int status = 0;
    pid_t got = -1;
    // The channel closes as the process ends; give it a moment before forcing the matter.
    const auto until = Clock::now() + exit_grace;
    while ((got = ::waitpid(w.pid, &status, WNOHANG)) == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (got == 0) {
      ::kill(w.pid, SIGKILL);
      while ((got = ::waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
      }
    }
    w = Worker{};
    return got > 0 ? describe_exit(status) : "worker ended";
  }

  ~State() {
    // Closing the channels asks every worker to leave; the stragglers are killed.
    for (auto& w : workers) {
      if (w.fd >= 0) ::close(w.fd);
      w.fd = -1;
    }
    const auto until = Clock::now() + exit_grace;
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

PdfWorkerPool::PdfWorkerPool(PdfWorkerOptions options) : state_(std::make_unique<State>()) {
  if (options.worker_path.empty()) options.worker_path = find_pdf_worker();
  if (options.workers == 0) options.workers = std::max(1u, std::thread::hardware_concurrency());
  state_->options = std::move(options);
}

PdfWorkerPool::~PdfWorkerPool() = default;

ConvertedDocument PdfWorkerPool::convert(const std::filesystem::path& path, const ConversionOptions& options) {
  const PdfJob job{path, options};
  return std::move(convert_all(std::span(&job, 1)).front());
}

std::vector<ConvertedDocument> PdfWorkerPool::convert_all(std::span<const PdfJob> jobs) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  std::vector<std::optional<ConvertedDocument>> results(jobs.size());
  const std::size_t wanted = std::min<std::size_t>(s.options.workers, jobs.size());
  if (s.workers.size() < wanted) s.workers.resize(wanted);

  auto fail_job = [&](std::size_t index, std::string_view why) {
    log_line(jobs[index].path, why);
    results[index] = pdf::pdf_failure_document(jobs[index].path, jobs[index].options);
  };

  std::size_t next = 0;
  for (;;) {
    // Hand the next files to idle workers (the first `wanted` slots; further live ones idle).
    for (std::size_t i = 0; i < wanted; ++i) {
      Worker& w = s.workers[i];
      while (!w.job && next < jobs.size()) {
        const std::size_t index = next++;
        if (auto why = s.start(w, jobs[index])) {
          fail_job(index, *why);
          continue;
        }
        w.job = index;
        w.deadline = Clock::now() + s.options.time_limit;
      }
    }

    // Wait for replies, at most until the nearest deadline.
    std::vector<pollfd> polled;
    std::vector<Worker*> owners;
    Clock::time_point nearest = Clock::time_point::max();
    for (std::size_t i = 0; i < wanted; ++i) {
      Worker& w = s.workers[i];
      if (!w.job) continue;
      polled.push_back({w.fd, POLLIN, 0});
      owners.push_back(&w);
      nearest = std::min(nearest, w.deadline);
    }
    if (polled.empty()) break;  // nothing runs and nothing is left
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
    const int timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      for (Worker* w : owners) {
        fail_job(*w->job, "the PDF worker could not be watched");
        s.kill_worker(*w);
      }
      continue;
    }

    // Read what arrived; finish, or fail, each worker's file.
    const auto now = Clock::now();
    for (std::size_t k = 0; k < polled.size(); ++k) {
      Worker& w = *owners[k];
      const std::size_t index = *w.job;
      if (polled[k].revents != 0) {
        const std::size_t before = w.inbox.size();
        w.inbox.resize(before + read_chunk);
        const ssize_t got = ::recv(w.fd, w.inbox.data() + before, read_chunk, 0);
        w.inbox.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
          fail_job(index, s.reap(w));
          continue;
        }
        if (w.inbox.size() >= pdf::frame_header_bytes) {
          const std::uint32_t length = pdf::frame_length(w.inbox);
          if (length > pdf::max_reply_bytes) {
            fail_job(index, "the PDF worker announced a reply larger than allowed");
            s.kill_worker(w);
            continue;
          }
          const std::size_t total = pdf::frame_header_bytes + length;
          if (w.inbox.size() > total) {
            fail_job(index, "the PDF worker sent more than one reply");
            s.kill_worker(w);
            continue;
          }
          if (w.inbox.size() == total) {
            auto doc = pdf::decode_document(std::string_view(w.inbox).substr(pdf::frame_header_bytes));
            if (!doc.ok()) {
              fail_job(index, doc.error().text);
              s.kill_worker(w);
              continue;
            }
            results[index] = std::move(doc).value();
            w.job.reset();
            w.inbox.clear();
            w.inbox.shrink_to_fit();
            continue;
          }
        }
      }
      if (now >= w.deadline) {
        fail_job(index, "the PDF worker passed the time limit");
        s.kill_worker(w);
      }
    }
  }

  std::vector<ConvertedDocument> out;
  out.reserve(results.size());
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

std::filesystem::path find_pdf_worker() {
  if (const char* env = std::getenv("VARNELITH_PDF_WORKER"); env && *env) return env;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "varnelith-pdf-worker";
  return self.parent_path() / "varnelith-pdf-worker";
}

namespace {

// One-file conversions from several threads at once each get a worker of their own, and a worker
// that finished is kept for the next file rather than started anew for every one. Workers are
// kept per executable, so a change of VARNELITH_PDF_WORKER takes effect at the next file.
class IdleWorkers {
 public:
  std::unique_ptr<PdfWorkerPool> take(const std::filesystem::path& worker) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->first != worker) continue;
        std::unique_ptr<PdfWorkerPool> pool = std::move(it->second);
        idle_.erase(it);
        return pool;
      }
    }
    return std::make_unique<PdfWorkerPool>(PdfWorkerOptions{.worker_path = worker, .workers = 1});
  }
  void give(const std::filesystem::path& worker, std::unique_ptr<PdfWorkerPool> pool) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < std::max(1u, std::thread::hardware_concurrency())) idle_.emplace_back(worker, std::move(pool));
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::filesystem::path, std::unique_ptr<PdfWorkerPool>>> idle_;
};

IdleWorkers& idle_workers() {
  static IdleWorkers workers;
  return workers;
}

}  // namespace

ConvertedDocument convert_pdf_to_markdown(const std::filesystem::path& path, const ConversionOptions& options) {
  const std::filesystem::path worker = find_pdf_worker();
  std::unique_ptr<PdfWorkerPool> pool = idle_workers().take(worker);
  ConvertedDocument document = pool->convert(path, options);
  idle_workers().give(worker, std::move(pool));
  return document;
}

}  // namespace vl::core
