// The web pages of a pack build, in selection order: each source's stored row read first, the
// pages fetched ahead on threads of their own (public addresses only), their HTML turned into
// Markdown and written as individual documents in the order of the selection.
#pragma once

#include "commands/pack_build/build_run.hpp"
#include "json/result.hpp"

namespace vl::commands::build {

// Ends the build only by a cancel (cancelled_message) or by the project database errors its
// items name.
Result<void> process_web_items(BuildRun& run);

}  // namespace vl::commands::build
