// How many bundle files an export of the pack would give, and whether it uses the ctx-id layout;
// the combined folder is read exactly as the writer reads it, and nothing is written.
#pragma once

#include <string_view>

#include "json/result.hpp"
#include "model/export_replies.hpp"

namespace vl::commands::exporting {

// Blocking.
Result<model::LlmContextShape> compute_llm_context_shape(std::string_view project_id);

}  // namespace vl::commands::exporting
