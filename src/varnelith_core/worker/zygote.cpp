// Workers started from their executable or forked by a zygote: the pool's side (starting
// processes, asking zygotes) and the zygote's own loop.
//
// A fork request is one message on a local packet socket carrying the new worker's channel; the
// answer is the new worker's process id, or a negative error number.
#include "varnelith_core/worker/zygote.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "varnelith_core/pdf/libraries.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

extern char** environ;

namespace vl::core::worker {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* zygote_flag = "--zygote";
// How long a zygote may take to answer a fork. Its first answer waits for its loading, which a
// busy machine slows down; a fork alone takes milliseconds. After that the pool starts its
// workers itself.
constexpr auto first_answer_limit = std::chrono::seconds(10);
constexpr auto answer_limit = std::chrono::seconds(2);
// Zygotes kept at once: one per worker command in use (tests use several).
constexpr std::size_t most_zygotes = 4;

// A message of one byte that may carry one file descriptor.
struct FdMessage {
  char byte = 'w';
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  FdMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
  }
};

bool send_channel(int control, int channel) {
  FdMessage out;
  cmsghdr* header = CMSG_FIRSTHDR(&out.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &channel, sizeof(int));
  for (;;) {
    const ssize_t put = ::sendmsg(control, &out.message, MSG_NOSIGNAL);
    if (put == 1) return true;
    if (put < 0 && errno == EINTR) continue;
    return false;
  }
}

// The zygote's next answer within `limit`: the new worker's process id, or nullopt.
std::optional<pid_t> read_answer(int control, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd watched{control, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    std::int32_t answer = 0;
    const ssize_t got = ::recv(control, &answer, sizeof answer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != sizeof answer || answer <= 0) return std::nullopt;
    return static_cast<pid_t>(answer);
  }
}

// The zygotes of this process, one per worker command, started at their first request.
class Zygotes {
 public:
  std::optional<pid_t> fork_worker(const WorkerCommand& command, int channel) {
    std::lock_guard lock(mutex_);
    Zygote& z = find_or_start(command);
    if (z.pid <= 0) return std::nullopt;
    if (!send_channel(z.control.get(), channel)) {
      // The zygote is gone and got nothing: one that forked before (and was killed since) is
      // replaced at once.
      if (!end(z)) return std::nullopt;
      start(z);
      if (z.pid <= 0 || !send_channel(z.control.get(), channel)) {
        end(z);
        return std::nullopt;
      }
    }
    const auto limit = z.forked ? answer_limit : first_answer_limit;
    if (auto pid = read_answer(z.control.get(), limit)) {
      z.forked = true;
      return pid;
    }
    // Sent and not answered: the channel may have reached a worker all the same, so it is not
    // sent again (the caller starts its worker over a fresh one); the zygote goes, and one that
    // forked before is started again at the next request.
    end(z);
    return std::nullopt;
  }

  bool forks(const WorkerCommand& command) {
    std::lock_guard lock(mutex_);
    for (const Zygote& z : zygotes_) {
      if (z.command == command) return z.pid > 0 && z.forked;
    }
    return false;
  }

  // As the process ends: a zygote only waits for requests, so it is killed outright, and the
  // system reaps it once this process is gone.
  ~Zygotes() {
    for (Zygote& z : zygotes_) {
      if (z.pid > 0) ::kill(z.pid, SIGKILL);
    }
  }

 private:
  struct Zygote {
    WorkerCommand command;
    pid_t pid = -1;
    platform::FileDescriptor control;
    bool forked = false;  // this zygote has answered a fork
    // It never answered one (it cannot run, or cannot fork): workers of this command start on
    // their own from now on.
    bool failed = false;
  };

  Zygote& find_or_start(const WorkerCommand& command) {
    for (Zygote& z : zygotes_) {
      if (z.command != command) continue;
      if (z.pid <= 0 && !z.failed) start(z);
      return z;
    }
    if (zygotes_.size() >= most_zygotes) {
      end(zygotes_.front());
      zygotes_.erase(zygotes_.begin());
    }
    Zygote& z = zygotes_.emplace_back();
    z.command = command;
    start(z);
    return z;
  }

  // Starts the zygote; one that cannot be started is not tried again.
  static void start(Zygote& z) {
    z.failed = true;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
    platform::FileDescriptor own_end(fds[0]);
    const platform::FileDescriptor child_end(fds[1]);
    // First, so that no argument before it can take it for its value.
    WorkerCommand as_zygote = z.command;
    as_zygote.args.insert(as_zygote.args.begin(), zygote_flag);
    const StartedProcess started = start_worker_process(as_zygote, child_end.get());
    if (started.pid <= 0) return;
    z.pid = started.pid;
    z.control = std::move(own_end);
    z.failed = false;
  }

  // Ends a zygote. Requests it has read but not answered may still become workers: with no more
  // to read, it answers those and leaves, and each such worker (this process's child, which no
  // pool knows) is killed and reaped; a zygote that does neither is killed. Answers whether it
  // had forked; one that had not is not started again.
  static bool end(Zygote& z) {
    if (z.pid > 0) {
      ::shutdown(z.control.get(), SHUT_WR);
      while (const auto stray = read_answer(z.control.get(), leave_grace)) {
        ::kill(*stray, SIGKILL);
        (void)reap_leaving(*stray);
      }
      ::kill(z.pid, SIGKILL);
      (void)reap_leaving(z.pid);
    }
    const bool had_forked = z.forked;
    z.control.reset();
    z.pid = -1;
    z.forked = false;
    z.failed = !had_forked;
    return had_forked;
  }

  std::mutex mutex_;
  std::vector<Zygote> zygotes_;
};

Zygotes& zygotes() {
  static Zygotes kept;
  return kept;
}

// ---- In the zygote ------------------------------------------------------------------------------

// A fork copies only the thread that calls it; a thread that held a lock would leave it held
// in every worker. The zygote forks only while it is alone.
bool alone_in_process() {
  std::error_code ec;
  std::size_t threads = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    ++threads;
  }
  return !ec && threads == 1;
}

// The next request's channel, -1 for a request without exactly one; nullopt when the pools hung
// up. Descriptors that came with a malformed request are closed.
std::optional<int> next_request() {
  for (;;) {
    FdMessage in;
    const ssize_t got = ::recvmsg(channel_fd, &in.message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    std::vector<int> received;
    for (cmsghdr* h = CMSG_FIRSTHDR(&in.message); h != nullptr; h = CMSG_NXTHDR(&in.message, h)) {
      if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS || h->cmsg_len < CMSG_LEN(0)) continue;
      const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
        received.push_back(fd);
      }
    }
    if (received.size() == 1 && (in.message.msg_flags & MSG_CTRUNC) == 0) return received.front();
    for (const int fd : received) ::close(fd);
    return -1;
  }
}

void answer(std::int32_t value) { (void)::send(channel_fd, &value, sizeof value, MSG_NOSIGNAL); }

}  // namespace

std::optional<int> reap_leaving(pid_t pid) {
  int status = 0;
  pid_t got = 0;
  const auto until = Clock::now() + leave_grace;
  while ((got = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (got == 0) {
    ::kill(pid, SIGKILL);
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  if (got != pid) return std::nullopt;
  return status;
}

StartedProcess start_worker_process(const WorkerCommand& command, int channel) {
  // dup2 onto itself would keep close-on-exec set: move the child's end out of the way first.
  platform::FileDescriptor moved;
  if (channel == channel_fd) {
    moved = platform::FileDescriptor(::fcntl(channel, F_DUPFD_CLOEXEC, channel_fd + 1));
    if (!moved) return {-1, errno};
    channel = moved.get();
  }
  std::vector<std::string> args = {command.executable};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Nothing a library prints may look like a reply: standard output goes where errors go.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, channel, channel_fd);
  posix_spawn_file_actions_addclosefrom_np(&actions, channel_fd + 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, command.executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, rc};
  return {pid, 0};
}

std::optional<pid_t> fork_worker(const WorkerCommand& command, int channel) {
  return zygotes().fork_worker(command, channel);
}

bool zygote_forks(const WorkerCommand& command) { return zygotes().forks(command); }

bool is_zygote_flag(std::string_view arg) { return arg == zygote_flag; }

ZygoteEnd serve_as_zygote() {
  (void)pdf::pdf_libraries();  // loaded here once, for every worker forked; a failure is each PDF's
  if (!alone_in_process()) {
    std::fprintf(stderr, "[convert] zygote: the PDF libraries started a thread; workers start on their own\n");
    return ZygoteEnd::cannot_fork;
  }
  for (;;) {
    const std::optional<int> channel = next_request();
    if (!channel) return ZygoteEnd::pools_gone;
    if (*channel < 0) {
      answer(-EINVAL);
      continue;
    }
    std::fflush(nullptr);  // nothing buffered here may be written twice
    // The new worker's parent is the zygote's parent, the pool, which waits for it; fork() cannot
    // ask for that. The zygote is single-threaded here, so the copy holds no lock. What the raw
    // call skips of fork(): the C library's handlers registered for a fork (none that a
    // conversion needs) and the refresh of the thread's own id, which it keeps from the zygote:
    // abort() and raise() ask the kernel and are sound, but a worker must not give its own
    // thread's id to calls that act on a thread (affinity, priority, name).
    const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) {
      // The worker: its channel takes the place of the zygote's (dup2 closes that copy).
      if (::dup2(*channel, channel_fd) < 0) ::_exit(worker_exit::cannot_run);
      ::close(*channel);
      return ZygoteEnd::become_worker;
    }
    const int error = errno;
    ::close(*channel);
    answer(pid > 0 ? static_cast<std::int32_t>(pid) : -error);
  }
}

}  // namespace vl::core::worker
