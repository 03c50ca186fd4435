// Contribution and provenance commands.
#include "commands/contribution.hpp"

namespace vl::commands {

// Answers each contribution and provenance command with the not_built error carrying that
// command's name; the arguments are ignored and no blocking work is started.
Reply resolve_contribution_command(Context&, std::string, std::string) {
  return not_built("resolve_contribution_command");
}
Reply generate_contribution_report_command(Context&, std::string, std::string, std::optional<std::string>) {
  return not_built("generate_contribution_report_command");
}
Reply query_provenance_command(Context&, std::string) { return not_built("query_provenance_command"); }

}  // namespace vl::commands
