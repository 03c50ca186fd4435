// Local AI server commands: detection and the summary scan of a selection.
#pragma once

#include <string>

#include "commands/context.hpp"

namespace vl::commands {

Reply varnelith_summary_scan(Context&, std::string project_id);
Reply detect_ollama(Context&);

}  // namespace vl::commands
