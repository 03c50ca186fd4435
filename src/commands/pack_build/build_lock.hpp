// One build or export of a project at a time: both write the same pack folder and share the
// cancel flag, so a second run of the same project is refused (build) or waits (export). Within
// the process a set of held projects; across processes (the window and the command-line tool) an
// exclusive lock on "build.lock" in the project's data folder, let go by the system when the
// holder ends in any way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"

namespace vl::commands::build {

inline constexpr std::string_view build_running_message =
    "Failed to start build: a build of this project is already running";

class ProjectBuildLock {
 public:
  ProjectBuildLock(ProjectBuildLock&& other) noexcept;
  ProjectBuildLock& operator=(ProjectBuildLock&&) = delete;
  ProjectBuildLock(const ProjectBuildLock&) = delete;
  ProjectBuildLock& operator=(const ProjectBuildLock&) = delete;
  ~ProjectBuildLock();

  // None while another holder has the project.
  static std::optional<ProjectBuildLock> try_acquire(std::string_view project_id);
  // Blocks until the project is free.
  static ProjectBuildLock acquire(std::string_view project_id);

  bool holds(std::string_view project_id) const { return project_id_ && *project_id_ == project_id; }

  // Whether some process holds the project's lock file now (a build of it is running somewhere).
  static bool held_anywhere(std::string_view project_id);
  // Whether a build or export of this process holds the project.
  static bool held_in_process(std::string_view project_id);

 private:
  explicit ProjectBuildLock(std::string project_id, int fd = -1) : project_id_(std::move(project_id)), fd_(fd) {}
  std::optional<std::string> project_id_;
  int fd_ = -1;  // the lock file, held locked; -1 when the project has no data folder
};

// Blocks until the project is free, through the context's waiting path: a command waiting for a
// running build holds back no other command.
ProjectBuildLock wait_for_build_lock(Context& ctx, std::string_view project_id);

}  // namespace vl::commands::build
