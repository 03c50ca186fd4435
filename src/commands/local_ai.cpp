// Local AI server commands.
#include "commands/local_ai.hpp"

namespace vl::commands {

Reply varnelith_summary_scan(Context&, std::string) { return not_built("varnelith_summary_scan"); }
Reply detect_ollama(Context&) { return not_built("detect_ollama"); }

}  // namespace vl::commands
