/*
 * Gives a project to one holder at a time in two steps: first its id enters a set shared by the
 * process, then its lock file is locked against other processes. The returned ProjectBuildLock
 * owns both, and its destructor gives them back in reverse order. A project whose lock file cannot
 * be opened is held by the set alone.
 */
#include "commands/pack_build/build_lock.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "utils/app_dirs.hpp"

namespace vl::commands::build {

namespace {

// The mutex guards the set, and it is not kept while a lock file is opened or waited for.
struct Held {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, std::less<>> projects;
};

Held& held() {
  static Held h;
  return h;
}

// The project's lock file, opened (never in a folder that does not exist: an unknown project gets
// none); -1 without one.
int open_lock_file(std::string_view project_id) {
  auto folder = utils::project_data_dir(project_id);
  if (!folder) return -1;
  std::error_code ec;
  if (!std::filesystem::is_directory(*folder, ec)) return -1;
  const std::filesystem::path file = *folder / "build.lock";
  // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
  // lock after this process closes its own.
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// Locks the file, waiting or not; -1 (the file closed) when another process holds it.
int lock_file(int fd, bool wait) {
  // Two negative results differ: -1 means there was no file to lock, -2 that locking an open file
  // failed. try_acquire refuses only on -2.
  if (fd < 0) return -1;
  int rc = 0;
  do {
    // A signal can interrupt the wait, so the call is repeated.
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -2;
  }
  return fd;
}

void release_in_process(std::string_view project_id) {
  Held& h = held();
  {
    std::lock_guard lock(h.mutex);
    if (auto it = h.projects.find(project_id); it != h.projects.end()) h.projects.erase(it);
  }
  // Wakes all waiters because they share one condition for different projects; each checks its own
  // id again.
  h.released.notify_all();
}

}  // namespace

ProjectBuildLock::ProjectBuildLock(ProjectBuildLock&& other) noexcept
    : project_id_(std::move(other.project_id_)), fd_(std::exchange(other.fd_, -1)) {
  // A moved-from optional still counts as set, so without the reset the old object's destructor
  // would release the project too.
  other.project_id_.reset();
}

ProjectBuildLock::~ProjectBuildLock() {
  if (!project_id_) return;
  // The file goes first, so a waiter in this process woken by the release does not find it still
  // locked by this object.
  if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
  release_in_process(*project_id_);
}

std::optional<ProjectBuildLock> ProjectBuildLock::try_acquire(std::string_view project_id) {
  {
    Held& h = held();
    std::lock_guard lock(h.mutex);
    if (!h.projects.emplace(project_id).second) return std::nullopt;
  }
  const int opened = open_lock_file(project_id);
  const int fd = lock_file(opened, false);
  if (fd == -2) {
    // Takes the id back out of the set; otherwise the project would stay held in this process with
    // no object to release it.
    release_in_process(project_id);
    return std::nullopt;
  }
  return ProjectBuildLock(std::string(project_id), fd);
}

ProjectBuildLock ProjectBuildLock::acquire(std::string_view project_id) {
  {
    Held& h = held();
    std::unique_lock lock(h.mutex);
    // Checking and inserting happen under one lock, so two woken waiters cannot both take the
    // project.
    h.released.wait(lock, [&] { return h.projects.find(project_id) == h.projects.end(); });
    h.projects.emplace(project_id);
  }
  const int fd = lock_file(open_lock_file(project_id), true);
  return ProjectBuildLock(std::string(project_id), fd < 0 ? -1 : fd);
}

bool ProjectBuildLock::held_in_process(std::string_view project_id) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  return h.projects.find(project_id) != h.projects.end();
}

bool ProjectBuildLock::held_anywhere(std::string_view project_id) {
  {
    Held& h = held();
    std::lock_guard lock(h.mutex);
    if (h.projects.find(project_id) != h.projects.end()) return true;
  }
  const int fd = open_lock_file(project_id);
  if (fd < 0) return false;
  // Probes by taking the lock without waiting; closing the descriptor lets it go again.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return !free;
}

ProjectBuildLock wait_for_build_lock(Context& ctx, std::string_view project_id) {
  if (auto free = ProjectBuildLock::try_acquire(project_id)) return std::move(*free);
  std::optional<ProjectBuildLock> taken;
  // The lock is built inside the callback and read right after, so wait_in must have run it before
  // returning.
  wait_in(ctx, [&] { taken.emplace(ProjectBuildLock::acquire(project_id)); });
  return std::move(*taken);
}

}  // namespace vl::commands::build
