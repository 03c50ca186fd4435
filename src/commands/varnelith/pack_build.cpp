// The pack build's stages in order.
#include "commands/varnelith/pack_build.hpp"

namespace vl::commands::build {

Result<void> build_context_pack(EventSink& events, const BuildRequest& request) {
  // The lock is a local that outlives the call below, so the project stays locked until that call
  // returns. If the lock is already taken, the reply is the build-running message.
  std::optional<ProjectBuildLock> lock = ProjectBuildLock::try_acquire(request.project_id);
  if (!lock) return fail("{}", build_running_message);
  return build_context_pack_locked(events, request, *lock);
}

Result<void> build_context_pack_locked(EventSink&, const BuildRequest&, const ProjectBuildLock&) {
  return fail("Failed to run varnelith_project: not built yet");
}

}  // namespace vl::commands::build
