// The summary scan of a project's selection before a build: what a build would convert, the
// e-mail totals counted live, the item limit, and what changed since the last export.
#pragma once

#include <string>

#include "commands/context.hpp"
#include "commands/pack_build/freshness.hpp"
#include "model/selection_replies.hpp"

namespace vl::commands::build {

// The count of every thread until the mail sources can fetch one: a failure, so a thread adds
// nothing and is reported as skipped, as for any failed fetch.
ThreadMessageCounter unavailable_thread_counter();

// Writes "[varnelith][email] summary scan invoked" to standard output, reads the project and the
// file system on the pool for blocking work, then counts the messages of the selected Gmail
// threads (all at once), then of the Microsoft threads, then recounts, one at a time, the threads
// of the last export. A failed count is a warning line and adds nothing.
Result<model::SummaryScanResult> run_summary_scan(Context& ctx, const std::string& project_id,
                                                  const ThreadMessageCounter& count_messages);

}  // namespace vl::commands::build
