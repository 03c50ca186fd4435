// The pool of conversion worker processes: spawns them, hands each one file at a time, watches the
// time limit and the caller's cancel flag, and turns a worker that crashes, overruns, runs out of
// memory or talks nonsense into that file's failure.
//
// The channel to a worker is a local socket pair rather than a pipe: a write to a worker that has
// just died must fail with EPIPE (send with MSG_NOSIGNAL), not raise SIGPIPE in this process.
#include "varnelith_core/worker/conversion_pool.hpp"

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

#include <fmt/format.h>

#include "varnelith_core/worker/wire.hpp"

extern char** environ;

namespace vl::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int worker_channel_fd = 3;
constexpr std::size_t read_chunk = 256u << 10;
// How long a worker that was asked to leave (its channel closed) may take before it is killed.
constexpr auto exit_grace = std::chrono::milliseconds(500);
// How often a running conversion's cancel flag is looked at.
constexpr auto cancel_check = std::chrono::milliseconds(50);

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::optional<std::size_t> job;  // index of the file it converts now
  Clock::time_point deadline;
  std::string inbox;  // reply bytes received so far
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
  ConversionPoolOptions options;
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
    std::vector<std::string> args = {path, "--memory-limit-bytes", std::to_string(options.limits.memory_limit_bytes)};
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
        std::fprintf(stderr, "[convert] cannot start the conversion worker %s: %s\n", path.c_str(), std::strerror(rc));
        spawn_failure_logged = true;
      }
      return false;
    }
    w.pid = pid;
    w.fd = fds[0];
    w.inbox.clear();
    return true;
  }

  // Sends one file to a worker, starting the worker when needed; how it failed when it did.
  std::optional<Ending> start(Worker& w, const ConversionJob& job) {
    std::optional<std::string> timestamp;
    if (!wants_body_only(job.options)) timestamp = conversion_timestamp(job.options);
    const std::string request = worker::encode_request(job.path, job.options, timestamp);
    if (request.size() > worker::max_request_bytes) return Ending{"request too large for the worker", conversion_could_not_run};
    const std::string framed = worker::frame(request);
    if (w.pid <= 0 && !spawn(w)) return Ending{"the conversion worker could not be started", conversion_could_not_run};
    if (send_all(w.fd, framed)) return std::nullopt;
    // A worker that died while idle: a fresh one gets the file, once.
    reap(w);
    if (spawn(w) && send_all(w.fd, framed)) return std::nullopt;
    if (w.pid > 0) kill_worker(w);
    return Ending{"the conversion worker could not be reached", conversion_could_not_run};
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
  static Ending reap(Worker& w) {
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
    return got > 0 ? describe_exit(status) : Ending{"worker ended", conversion_crashed};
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

ConversionPool::ConversionPool(ConversionPoolOptions options) : state_(std::make_unique<State>()) {
  if (options.worker_path.empty()) options.worker_path = find_conversion_worker();
  if (options.workers == 0) options.workers = std::max(1u, std::thread::hardware_concurrency());
  state_->options = std::move(options);
}

ConversionPool::~ConversionPool() = default;

Result<ConvertedDocument> ConversionPool::convert(const std::filesystem::path& path, const ConversionOptions& options) {
  const ConversionJob job{path, options};
  return std::move(convert_all(std::span(&job, 1)).front());
}

std::vector<Result<ConvertedDocument>> ConversionPool::convert_all(std::span<const ConversionJob> jobs) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  std::vector<std::optional<Result<ConvertedDocument>>> results(jobs.size());
  const std::size_t wanted = std::min<std::size_t>(s.options.workers, jobs.size());
  if (s.workers.size() < wanted) s.workers.resize(wanted);

  const std::string stopped = conversion_stopped_after(s.options.limits.time_limit);
  auto fail_job = [&](std::size_t index, std::string_view why, std::string_view failure) {
    log_line(jobs[index].path, why, failure);
    results[index] = fail_text(std::string(failure));
  };
  auto cancelled = [&](std::size_t index) {
    const std::atomic<bool>* flag = jobs[index].options.cancel;
    return flag != nullptr && flag->load(std::memory_order_relaxed);
  };

  std::size_t next = 0;
  for (;;) {
    // Hand the next files to idle workers (the first `wanted` slots; further live ones idle).
    for (std::size_t i = 0; i < wanted; ++i) {
      Worker& w = s.workers[i];
      while (!w.job && next < jobs.size()) {
        const std::size_t index = next++;
        if (cancelled(index)) {
          results[index] = fail_text(std::string(conversion_cancelled));
          continue;
        }
        if (auto ending = s.start(w, jobs[index])) {
          fail_job(index, ending->what, ending->failure);
          continue;
        }
        w.job = index;
        w.deadline = Clock::now() + s.options.limits.time_limit;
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
      if (jobs[*w.job].options.cancel) nearest = std::min(nearest, Clock::now() + cancel_check);
    }
    if (polled.empty()) break;  // nothing runs and nothing is left
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
    const int timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      for (Worker* w : owners) {
        fail_job(*w->job, "the conversion worker could not be watched", conversion_crashed);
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
          const Ending ending = s.reap(w);
          fail_job(index, ending.what, ending.failure);
          continue;
        }
        if (w.inbox.size() >= worker::frame_header_bytes) {
          const std::uint32_t length = worker::frame_length(w.inbox);
          if (length > worker::max_reply_bytes) {
            fail_job(index, "the conversion worker announced a reply larger than allowed", conversion_crashed);
            s.kill_worker(w);
            continue;
          }
          const std::size_t total = worker::frame_header_bytes + length;
          if (w.inbox.size() > total) {
            fail_job(index, "the conversion worker sent more than one reply", conversion_crashed);
            s.kill_worker(w);
            continue;
          }
          if (w.inbox.size() == total) {
            auto reply = worker::decode_reply(std::string_view(w.inbox).substr(worker::frame_header_bytes));
            if (!reply.ok()) {
              fail_job(index, reply.error().text, conversion_crashed);
              s.kill_worker(w);
              continue;
            }
            results[index] = std::move(reply).value();
            w.job.reset();
            w.inbox.clear();
            w.inbox.shrink_to_fit();
            continue;
          }
        }
      }
      if (now >= w.deadline) {
        fail_job(index, "the conversion worker passed the time limit", stopped);
        s.kill_worker(w);
      } else if (cancelled(index)) {
        results[index] = fail_text(std::string(conversion_cancelled));
        s.kill_worker(w);
      }
    }
  }

  std::vector<Result<ConvertedDocument>> out;
  out.reserve(results.size());
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

std::string conversion_stopped_after(std::chrono::milliseconds limit) {
  return fmt::format("Conversion stopped after {:g} s", static_cast<double>(limit.count()) / 1000.0);
}

std::filesystem::path find_conversion_worker() {
  if (const char* env = std::getenv("VARNELITH_CONVERSION_WORKER"); env && *env) return env;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "varnelith-conversion-worker";
  return self.parent_path() / "varnelith-conversion-worker";
}

namespace {

// One-file conversions from several threads at once each get a worker of their own, and a worker
// that finished is kept for the next file rather than started anew for every one. Workers are
// kept per executable and limits, so a change of either takes effect at the next file.
class IdleWorkers {
 public:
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
    return std::make_unique<ConversionPool>(ConversionPoolOptions{.worker_path = worker, .workers = 1, .limits = limits});
  }
  void give(const std::filesystem::path& worker, const ConversionLimits& limits, std::unique_ptr<ConversionPool> pool) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < std::max(1u, std::thread::hardware_concurrency())) idle_.push_back({worker, limits, std::move(pool)});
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
void set_conversion_limits(ConversionLimits limits) { idle_workers().set_limits(limits); }

Result<ConvertedDocument> convert_in_worker(const std::filesystem::path& path, const ConversionOptions& options) {
  const std::filesystem::path worker = find_conversion_worker();
  const ConversionLimits limits = conversion_limits();
  std::unique_ptr<ConversionPool> pool = idle_workers().take(worker, limits);
  Result<ConvertedDocument> result = pool->convert(path, options);
  idle_workers().give(worker, limits, std::move(pool));
  return result;
}

}  // namespace vl::core
