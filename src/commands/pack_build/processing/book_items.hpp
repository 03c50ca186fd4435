// The books of a pack build, calibre books and EPUBs: local files named by the project's
// database. Each kind runs in selection order; their files are resolved and converted ahead on
// the cores, and their documents written in the order of the selection.
#pragma once

#include "commands/pack_build/build_run.hpp"
#include "json/result.hpp"

namespace vl::commands::build {

// Each ends the build only by a cancel (cancelled_message) or by the project database errors
// their items name.
Result<void> process_calibre_items(BuildRun& run);
Result<void> process_epub_items(BuildRun& run);

}  // namespace vl::commands::build
