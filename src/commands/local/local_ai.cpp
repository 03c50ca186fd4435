// Local AI server commands, and the summary scan shown before a build.
#include "commands/local/local_ai.hpp"

#include "commands/mail/mail_thread_counts.hpp"
#include "commands/pack_build/selection/summary_scan.hpp"
#include "json/record.hpp"
#include "varnelith_core/local_ai/local_ai.hpp"

namespace vl::commands {

Reply varnelith_summary_scan(Context& ctx, std::string project_id) {
  VL_TRY(const auto result, build::run_summary_scan(ctx, project_id, live_thread_message_counter(ctx.endpoints)));
  return json::to_value(result);
}

Reply detect_ollama(Context&) { return json::Value(core::is_local_ai_available(core::local_ai_config_default())); }

}  // namespace vl::commands
