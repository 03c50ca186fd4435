// Export commands: thin bodies over the export pieces beside them.
#include "commands/export/export_commands.hpp"

#include "commands/export/export_run.hpp"
#include "commands/mail/mail_thread_counts.hpp"

namespace vl::commands {
namespace {

// Binds the export and shape commands to their run functions. Both get the same dependencies: the
// message counter is built from the context's endpoints, while the rebuild, the freshness check
// and the clock keep the defaults of ExportDeps.
exporting::ExportDeps live_deps(const Context& ctx) {
  exporting::ExportDeps deps;
  deps.count_messages = live_thread_message_counter(ctx.endpoints);
  return deps;
}

}  // namespace

Reply export_llm_context(Context& ctx, std::string project_id, std::optional<std::string> save_path) {
  return exporting::run_export_command(ctx, project_id, save_path, live_deps(ctx));
}

Reply export_llm_context_shape(Context& ctx, std::string project_id) {
  return exporting::run_shape_command(ctx, project_id, live_deps(ctx));
}

Reply export_package(Context&, std::string, std::string) { return fail("Not implemented"); }

}  // namespace vl::commands
