// The checking stage of the pack build: the selection routed into items, the item limit, and every
// local file sorted into "convert" or "reuse" from its stored row and its individual document.
#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/context.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "json/result.hpp"
#include "model/project.hpp"
#include "model/snapshots.hpp"
#include "store/stored_file_rows.hpp"
#include "utils/hash.hpp"

namespace vl::commands::build {

inline constexpr std::string_view cancelled_message = "Conversion cancelled by user";
// The answer of a build stopped by its cancel flag.
inline Error build_cancelled() { return cancel_text(std::string(cancelled_message)); }
inline constexpr std::uint64_t max_local_file_size = 209'715'200;
// Reasons on "qv://progress-unsupported" for files left out because they cannot be read.
inline constexpr std::string_view unreadable_name_reason = "Skipped: the file name is not valid UTF-8";
inline constexpr std::string_view unreadable_file_reason = "Skipped: the file could not be read";
inline constexpr std::string_view generated_markdown_reason = "Skipped: Varnelith export or intermediate markdown";

struct ChangeDetection {
  SelectionRoute route;
  std::vector<std::filesystem::path> files_to_convert;
  std::vector<std::filesystem::path> unchanged_files;
  // The selected files left out with why: special files, files over the size limit, names that
  // are not UTF-8, unreadable files, this system's own documents. Each also had its event.
  std::vector<model::BuildSkip> skipped;
  // The digest of each file to convert that this stage computed, for the processing stage, by
  // the path's text (paths compare part by part, which thousands of lookups feel).
  std::unordered_map<std::string, std::string> digests;
  // Each local file of the route as this stage found it, by its key in the inputs snapshot: the
  // snapshot that the build records describes the files as the build read them.
  std::map<std::string, model::TreskLocalFileStateV1> local_states;
};

// Leaves out a file that opened but could not be read for its digest, as unreadable: told, warned
// and counted the same whether checking or the conversion took the digest.
void skip_unreadable_file(EventSink& events, std::vector<model::BuildSkip>& skipped, const std::filesystem::path& path,
                          std::string_view error);

// The stored row of one file key, which stays valid while checking runs; none when there is no
// row or it cannot be read. The build passes a lookup into the rows it read once.
using StoredRowLookup = std::function<std::optional<store::StoredFileRows::Row>(const std::string& file_key)>;


// Entries of the individual folder by name, with their sizes, times and identities.
using DocumentStamps = std::unordered_map<std::string, utils::FileStamp>;

struct ChangeDetectionRun {
  const model::ProjectMetadata& project;
  const std::vector<std::string>& excluded;  // normalized_excluded_paths
  bool force_full = false;
  std::filesystem::path individual;
  StoredRowLookup stored_row;
  EventSink& events;
  const std::atomic<bool>& cancel;
  // Seeded from the project's output_filenames; extended as unchanged files are named, and handed
  // on to the processing stage so names stay unique across the build.
  NameCounter& names;
  std::map<std::string, std::string>& output_filenames;
  // Whether the pack's conversion state names the document of a file key, so that it was written
  // under the settings this build writes with; a document it does not name is never reused. None:
  // every document counts as named.
  std::function<bool(const std::string& file_key)> document_known = {};
  // The individual documents that are regular files, read a moment before: a document found here
  // is not asked for its status again. None: each is asked.
  const DocumentStamps* document_times = nullptr;
};

// "The item limit text" when the selection is too large, cancelled_message on a cancel; every
// failure of one file only skips or converts that file.
Result<ChangeDetection> detect_changes(const ChangeDetectionRun& run);
// Whether each Markdown file of a route is one this system wrote (is_generated_markdown), by the
// path's text. A file not in it is read when checking needs to know.
using GeneratedMarkdown = std::unordered_map<std::filesystem::path::string_type, bool>;
// Every Markdown file of the route read on a few threads; stops early (leaving files out) on a cancel.
GeneratedMarkdown find_generated_markdown(const SelectionRoute& route, const std::atomic<bool>& cancel);

// The project's selection routed (with the run's exclusions and the project's Markdown setting)
// and its Markdown files looked at, ahead of checking.
struct WalkedSelection {
  SelectionRoute route;
  GeneratedMarkdown generated;
  ListingCheck listing;  // the route is empty when the listing matched
  // `generated` while the walk's threads still read it: the build goes on from the listing meanwhile.
  std::future<GeneratedMarkdown> generated_ahead;
  // `generated`, once read.
  const GeneratedMarkdown& marks() {
    if (generated_ahead.valid()) generated = generated_ahead.get();
    return generated;
  }
};
// The walk of a build: `expected` is the listing a full check last confirmed unchanged. A walk
// that matches it leaves the route unmade and reads no file; any other reads the route's Markdown
// for marks(), on threads of its own from the walk's end on.
WalkedSelection walk_selection(const std::vector<std::string>& selected, const std::vector<std::string>& excluded,
                               bool convert_markdown_sources, std::optional<std::string> expected,
                               const std::atomic<bool>& cancel);
// The same as detect_changes with the selection walked ahead.
Result<ChangeDetection> detect_changes(const ChangeDetectionRun& run, WalkedSelection walked);

// The value of the checking stage's percent event for file i of n.
int checking_percent(std::size_t i, std::size_t n);

std::string item_limit_message(std::uint64_t count);

}  // namespace vl::commands::build
