// Contribution and provenance commands.
#pragma once

#include <optional>
#include <string>

#include "commands/context.hpp"

namespace vl::commands {

// Declares commands that answer with JSON or an error through Reply; they take their text by
// value, so each call owns its arguments, and output_path may be absent.
Reply resolve_contribution_command(Context&, std::string response_text, std::string context_pack_path);
Reply generate_contribution_report_command(Context&, std::string response_text, std::string context_pack_path,
                                           std::optional<std::string> output_path);
Reply query_provenance_command(Context&, std::string section_id);

}  // namespace vl::commands
