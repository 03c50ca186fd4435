// Items the build could not convert or fetch: each is counted and named in the build's outcome,
// and a remote item keeps the document of the last build, marked as not refreshed.
#pragma once

#include <optional>
#include <string>

#include "commands/pack_build/build_run.hpp"
#include "json/value.hpp"

namespace vl::commands::build {

// Records the name of a remote item's document with the project, so that the next build finds it
// when the item cannot be fetched then (a row without a modification time).
void remember_item_stem(BuildRun& run, const std::string& key, const std::string& stem);

// A local file (or an item with nothing to fall back on): counted and named only.
void record_failed_item(BuildRun& run, const std::string& key, std::string name, std::string reason);

// A thread, cloud file, page or book that could not be fetched or converted: when the last build
// left its document, that document stands in for this build's, with a stage message saying so,
// under the name it had and with a thread's attachments. `made_from`, for a book, is the file this
// build would have converted: a document made from another file is not kept.
bool record_failed_remote_item(BuildRun& run, const std::string& key, std::string name, std::string reason,
                               const std::optional<std::string>& made_from = std::nullopt);

// A thread, message, file or page that its source answered is not there (404, 410): the document
// of the last build leaves the pack, and the item is named as removed at the source.
void record_removed_item(BuildRun& run, const std::string& key, std::string name, std::string reason);

// The converted count of the stage: documents of this build, without placeholders and kept ones.
std::size_t converted_item_count(const BuildCollections& collections);

// What the build's answer and its completion event carry for the interface: model::BuildOutcome.
json::Value build_outcome(const BuildRun& run);

// The build's error when not one of its items could be converted; none otherwise.
std::optional<std::string> every_item_failed_error(const BuildRun& run);

}  // namespace vl::commands::build
