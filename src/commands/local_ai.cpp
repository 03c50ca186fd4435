// Local AI server commands.
#include "commands/local_ai.hpp"

#include "varnelith_core/local_ai/local_ai.hpp"

namespace vl::commands {

// Answers whether a local AI server is available under the default settings; the summary scan
// replies only with not_built.
Reply varnelith_summary_scan(Context&, std::string) { return not_built("varnelith_summary_scan"); }

Reply detect_ollama(Context&) { return json::Value(core::is_local_ai_available(core::local_ai_config_default())); }

}  // namespace vl::commands
