#include "commands/pack_build/build_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace vl::commands::build {

namespace {

struct Held {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, std::less<>> projects;
};

Held& held() {
  static Held h;
  return h;
}

}  // namespace

ProjectBuildLock::ProjectBuildLock(ProjectBuildLock&& other) noexcept : project_id_(std::move(other.project_id_)) {
  other.project_id_.reset();
}

ProjectBuildLock::~ProjectBuildLock() {
  if (!project_id_) return;
  Held& h = held();
  {
    std::lock_guard lock(h.mutex);
    h.projects.erase(*project_id_);
  }
  h.released.notify_all();
}

std::optional<ProjectBuildLock> ProjectBuildLock::try_acquire(std::string_view project_id) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  if (!h.projects.emplace(project_id).second) return std::nullopt;
  return ProjectBuildLock(std::string(project_id));
}

ProjectBuildLock ProjectBuildLock::acquire(std::string_view project_id) {
  Held& h = held();
  std::unique_lock lock(h.mutex);
  h.released.wait(lock, [&] { return h.projects.find(project_id) == h.projects.end(); });
  h.projects.emplace(project_id);
  return ProjectBuildLock(std::string(project_id));
}

ProjectBuildLock wait_for_build_lock(Context& ctx, std::string_view project_id) {
  if (auto free = ProjectBuildLock::try_acquire(project_id)) return std::move(*free);
  std::optional<ProjectBuildLock> taken;
  wait_in(ctx, [&] { taken.emplace(ProjectBuildLock::acquire(project_id)); });
  return std::move(*taken);
}

}  // namespace vl::commands::build
