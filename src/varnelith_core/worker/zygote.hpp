// How worker processes come to be: started from their executable, or forked by a zygote.
//
// A worker started from its executable loads its libraries and, at its first PDF, the PDF module
// and the forty libraries that brings: tens of milliseconds, mostly page faults, which several
// workers starting at once pay one after another rather than side by side. A zygote is a worker
// process that loads all of it once and then forks a fresh worker for each request, which starts
// with everything in place.
//
// The zygote forks its workers as its own siblings, so the pool remains the parent of every
// worker: it waits for them, reads how they ended and kills them as it does workers it started.
// A forked worker has the environment and working folder the zygote had when it started, as a
// kept worker keeps those it had at its own start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::core::worker {

// The file descriptor of a worker's channel to its pool (and of a zygote's to the pools).
inline constexpr int channel_fd = 3;

// How long a process that was asked to leave may take before it is killed.
inline constexpr std::chrono::milliseconds leave_grace{500};

// Waits for a process that was asked to leave, and kills it once the grace has passed; its wait
// status, or nullopt when it could not be waited for.
std::optional<int> reap_leaving(pid_t pid);

// What a worker process is started with; the workers one zygote forks all share it.
struct WorkerCommand {
  std::string executable;
  std::vector<std::string> args;  // after the executable's name
  bool operator==(const WorkerCommand&) const = default;
};

// Starts `command` with `channel` as its descriptor 3, standard input empty and standard output
// joined to standard error. The process id, or the error number when it could not be started.
struct StartedProcess {
  pid_t pid = -1;
  int error = 0;
};
StartedProcess start_worker_process(const WorkerCommand& command, int channel);

// A worker for `command` with (a copy of) `channel` as its descriptor 3, forked by the zygote of
// that command, which is started at the first request. Nullopt when no zygote can do it: the
// caller then starts the worker itself, over a fresh channel, since this one may have reached a
// worker whose fork was never answered.
std::optional<pid_t> fork_worker(const WorkerCommand& command, int channel);

// Whether a zygote of `command` runs and has forked a worker before: one forked by it now starts
// at once, with every converter's libraries in place.
bool zygote_forks(const WorkerCommand& command);

// In the worker executable: loads what converting needs, then forks a worker for each request
// on descriptor 3.
enum class ZygoteEnd {
  pools_gone,       // in the zygote: the channel closed, nothing more to fork
  become_worker,    // in a forked worker: its own channel is now descriptor 3
  cannot_fork,      // the process is not fit to fork from (a library started a thread)
};
ZygoteEnd serve_as_zygote();
// The argument that makes a worker executable a zygote.
bool is_zygote_flag(std::string_view arg);

}  // namespace vl::core::worker
