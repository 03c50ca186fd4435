// Export commands: the export folder, its shape, and the package export.
#pragma once

#include <optional>
#include <string>

#include "commands/context.hpp"

namespace vl::commands {

Reply export_llm_context(Context&, std::string project_id, std::optional<std::string> save_path);
Reply export_llm_context_shape(Context&, std::string project_id);
Reply export_package(Context&, std::string project_id, std::string output_path);

}  // namespace vl::commands
