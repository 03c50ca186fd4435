// Export commands.
#include "commands/export.hpp"

namespace vl::commands {

// Answers each export command with not_built and that command's name, reading neither the context
// nor the other arguments.
Reply export_llm_context(Context&, std::string, std::optional<std::string>) { return not_built("export_llm_context"); }
Reply export_llm_context_shape(Context&, std::string) { return not_built("export_llm_context_shape"); }
Reply export_package(Context&, std::string, std::string) { return not_built("export_package"); }

}  // namespace vl::commands
