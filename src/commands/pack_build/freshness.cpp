/*
 * Decides whether a project's combined pack still matches its inputs, and writes the two files
 * that decision rests on: a schema marker and a JSON snapshot of the inputs. Writing and checking
 * share the same routing, key and file state helpers, because the check is a plain comparison of
 * lists and maps. It stops at the first difference with PackStale; when the route holds email
 * threads it returns their stored counts in PackCheckThreads rather than calling the pack current.
 * A separate tally compares the route with the project's last export baseline.
 */
#include "commands/pack_build/freshness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "commands/pack_build/pack_file_writer.hpp"
#include "store/metadata.hpp"
#include "utils/log.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

namespace {

// Takes a copy, so the caller's list keeps its order. Lists compared through this ignore order but
// not repeats: {a, a} still differs from {a}.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The marker and the inputs snapshot: a snapshot lists every selected path, still far below this.
constexpr std::uint64_t max_gate_file_bytes = std::uint64_t{256} << 20;

// An absent, unreadable or failed read gives nullopt, which pack_freshness_of turns into
// PackStale.
std::optional<std::string> read_file(const fs::path& path) {
  auto text = utils::read_file_text(path, max_gate_file_bytes);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

// Whether the file already holds exactly this content (links followed), read only when its size is.
bool holds_exactly(const fs::path& path, std::string_view content) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // A missing file sets ec and so counts as different, which lets a first write go ahead.
  if (ec || size != content.size()) return false;
  auto text = utils::read_file_text(path, content.size());
  return text.ok() && *text == content;
}

// A file that already holds the content is left as it is: a rebuild that changed nothing then
// spends no synced write on it. One flushed later is not flushed on its own: with the new pack's
// other files on their way to disk, its flush would wait for all of theirs.
Result<void> write_file(const fs::path& path, std::string_view content, std::string_view name, bool flushed_later) {
  if (holds_exactly(path, content)) return {};
  Result<void> written = flushed_later ? write_pack_file(path, content) : utils::write_file_synced(path, content);
  if (!written) return fail("failed to write {}: {}", name, written.error().text);
  return {};
}

// The snapshot keys of the selected folders that are not excluded, sorted, without repeats.
std::vector<std::string> selected_folder_keys(const std::vector<std::string>& selected,
                                              const std::vector<std::string>& excluded) {
  std::vector<std::string> keys;
  for (const std::string& s : selected) {
    if (s.find("://") != std::string::npos) continue;
    std::error_code ec;
    // A selected folder that has gone or cannot be looked at drops out, so its key is missing from
    // the list and a snapshot that recorded it no longer matches.
    if (!fs::is_directory(fs::path(s), ec) || ec) continue;
    if (is_excluded_path(s, excluded)) continue;
    keys.push_back(snapshot_folder_key(s));
  }
  std::sort(keys.begin(), keys.end());
  // unique removes only neighbours, so the sort has to come first. Repeats arise when two selected
  // spellings give the same key.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Each local file of the route as it stands now, by its snapshot key; a file gone is left out.
// A file found in a folder has the status the walk read just now (no link, so the same as one
// that follows links); only a file selected by itself is looked at again.
std::map<std::string, model::TreskLocalFileStateV1> local_file_states(const SelectionRoute& route) {
  std::map<std::string, model::TreskLocalFileStateV1> states;
  std::string made;
  for (const fs::path& path : route.local_files) {
    const auto walked = route.local_statuses.find(path.native());
    const auto state = walked != route.local_statuses.end() ? local_file_state(walked->second) : local_file_state(path);
    // The end is only a hint: insertion is cheap when the files come in key order and still
    // correct when they do not. If two files share a key, the first state stays.
    if (state) states.emplace_hint(states.end(), snapshot_key_of_item(route.local_keys.of(path, made)), *state);
  }
  return states;
}

}  // namespace

std::optional<model::TreskLocalFileStateV1> local_file_state(const fs::path& path) {
  const Result<utils::FileStatus> status = utils::read_file_status(path.string());
  if (!status) return std::nullopt;
  return local_file_state(*status);
}

// Both overloads end here, so a state from the walk and one read by path follow the same rules.
// Anything but a regular file with a known modification time has no state, and a negative time is
// stored as 0: -5 ms becomes 0.
std::optional<model::TreskLocalFileStateV1> local_file_state(const utils::FileStatus& status) {
  if (!status.regular || !status.modified_ms) return std::nullopt;
  const std::int64_t ms = *status.modified_ms;
  return model::TreskLocalFileStateV1{ms < 0 ? 0 : ms, status.size};
}

std::string snapshot_path_key(const fs::path& path) { return snapshot_key_of_item(utils::local_path_key(path)); }

// Keys use forward slashes only, so an item key C:\a\b.txt becomes C:/a/b.txt. Snapshot and
// baseline lookups both depend on this form.
std::string snapshot_key_of_item(std::string_view item_key) { return text::replace_all(item_key, "\\", "/"); }

// Accepts any selected item, not just folders: one with a scheme is only trimmed, since path
// normalising is meant for local paths. compute_export_freshness uses these keys to look up both
// folders and thread URIs.
std::string snapshot_folder_key(std::string_view selected) {
  if (selected.find("://") != std::string_view::npos) return std::string(text::trim(selected));
  return normalize_path_separators(fs::path(std::string(selected)));
}

LocalInputs collect_local_inputs(const std::vector<std::string>& selected, const std::vector<std::string>& excluded,
                                 bool convert_markdown_sources) {
  return local_inputs_of(route_selected_paths(selected, excluded, convert_markdown_sources), selected, excluded);
}

// The route must have been made from the same selected and excluded lists, or the folder keys and
// the file states would describe different selections.
LocalInputs local_inputs_of(const SelectionRoute& route, const std::vector<std::string>& selected,
                            const std::vector<std::string>& excluded) {
  LocalInputs inputs;
  inputs.folder_paths = selected_folder_keys(selected, excluded);
  inputs.local_files = local_file_states(route);
  return inputs;
}

// Covers the selected items with a scheme that the route did not take as email threads. Those
// threads are tracked by message count instead, so a changed thread shows there and not here.
std::map<std::string, std::string> remote_uri_fingerprints(const model::ProjectMetadata& project,
                                                           const SelectionRoute& route) {
  std::set<std::string> thread_uris;
  for (const RoutedEmailThread& t : route.email_threads) thread_uris.insert(t.uri);
  std::map<std::string, std::string> out;
  for (const std::string& s : project.selected_paths) {
    if (s.find("://") == std::string::npos || thread_uris.count(s) != 0) continue;
    out.emplace(s, model::remote_uri_fingerprint(s, project.file_modified_timestamps, project.checksums));
  }
  return out;
}

bool local_file_maps_equal(const std::map<std::string, model::TreskLocalFileStateV1>& a,
                           const std::map<std::string, model::TreskLocalFileStateV1>& b) {
  // With equal sizes, finding each key of a in b is enough to prove that the key sets are the
  // same; no second pass over b is needed.
  if (a.size() != b.size()) return false;
  for (const auto& [key, state] : a) {
    const auto it = b.find(key);
    if (it == b.end() || it->second.mtime_ms != state.mtime_ms || it->second.size != state.size) return false;
  }
  return true;
}

bool is_microsoft_thread_uri(std::string_view uri) {
  // 25 is the length of the prefix with its closing slash, so the provider name has to match in
  // full.
  return uri.size() >= 25 && uri.substr(0, 25) == "email-thread://microsoft/";
}

model::TreskInputsSnapshotV1 build_inputs_snapshot(const model::ProjectMetadata& project,
                                                   const ThreadMessageCounter& count_messages) {
  const std::vector<std::string> excluded = normalized_excluded_paths(project.excluded_paths);
  const SelectionRoute route = route_selected_paths(project.selected_paths, excluded, project.convert_markdown_sources);
  // The folders are looked at where the snapshot is put together, not here as well.
  return build_inputs_snapshot(project, route, local_file_states(route), count_messages);
}

// The file states are recorded exactly as passed in, while the folders are looked at now. The
// route and the states must belong to this project's current selection, because pack_freshness_of
// later compares all of them together.
model::TreskInputsSnapshotV1 build_inputs_snapshot(const model::ProjectMetadata& project, const SelectionRoute& route,
                                                   std::map<std::string, model::TreskLocalFileStateV1> local_files,
                                                   const ThreadMessageCounter& count_messages) {
  const std::vector<std::string> excluded = normalized_excluded_paths(project.excluded_paths);
  model::TreskInputsSnapshotV1 snapshot;
  // pack_freshness_of sorts its own side and compares it with the stored list as it stands, so the
  // lists have to be stored sorted.
  snapshot.selected_paths = sorted(project.selected_paths);
  snapshot.excluded_paths = sorted(excluded);
  snapshot.folder_paths = selected_folder_keys(project.selected_paths, excluded);
  snapshot.local_files = std::move(local_files);
  snapshot.remote_uri_fingerprints = remote_uri_fingerprints(project, route);
  for (const RoutedEmailThread& thread : route.email_threads) {
    const bool microsoft = is_microsoft_thread_uri(thread.uri);
    auto count = count_messages(thread, microsoft);
    if (count) {
      snapshot.email_threads[thread.uri] = *count;
      continue;
    }
    // Recorded as such: a count of 0 would never match the live count, and every export would
    // rebuild the pack again.
    utils::log_warning(fmt::format("[tresk_gate] {} thread {} recorded as not fetched: {}",
                                   microsoft ? "Microsoft" : "Google", thread.uri, count.error().text));
    snapshot.unfetched_email_threads.push_back(thread.uri);
  }
  snapshot.unfetched_email_threads = sorted(std::move(snapshot.unfetched_email_threads));
  return snapshot;
}

void write_export_gate_artifacts(const model::ProjectMetadata& project, const fs::path& combined,
                                 const ThreadMessageCounter& count_messages) {
  write_export_gate_artifacts(build_inputs_snapshot(project, count_messages), combined);
}

void write_export_gate_artifacts(const model::TreskInputsSnapshotV1& snapshot, const fs::path& combined) {
  write_export_gate_text(model::tresk_inputs_snapshot_to_json(snapshot), combined);
}

void write_export_gate_text(const std::string& snapshot_json, const fs::path& combined, bool flushed_later) {
  // The lambda gives the early return a place to land: a failed marker write skips the snapshot,
  // and either failure ends in one warning rather than an error for the caller. A file that is
  // missing afterwards reads as stale.
  auto written = [&]() -> Result<void> {
    VL_TRY_VOID(
        write_file(combined / schema_marker_file, model::pack_schema_version, schema_marker_file, flushed_later));
    return write_file(combined / inputs_snapshot_file, snapshot_json, inputs_snapshot_file, flushed_later);
  }();
  if (!written) {
    utils::log_warning(
        fmt::format("[varnelith] Failed to write export gate artifacts (export may re-tresk every time): {}",
                    written.error().text));
  }
}

// The tests run from cheap to costly: the marker, the stored snapshot and the project's own lists
// come before see_selection, which goes through the selected folders on disk.
PackFreshness pack_freshness_of(const model::ProjectMetadata& project, const fs::path& combined) {
  std::error_code ec;
  if (!fs::is_directory(combined, ec)) return PackStale{};
  const auto marker = read_file(combined / schema_marker_file);
  // Trimming lets a marker with a trailing newline still match.
  if (!marker || text::trim(*marker) != model::pack_schema_version) return PackStale{};
  const auto stored_text = read_file(combined / inputs_snapshot_file);
  if (!stored_text) return PackStale{};
  auto stored = model::read_tresk_inputs_snapshot(*stored_text);
  // The schema version is checked here as well as in the marker, since the two files are written
  // separately and one may be older than the other.
  if (!stored || stored->v != model::snapshot_format_version || stored->schema_version != model::pack_schema_version) {
    return PackStale{};
  }
  if (sorted(project.selected_paths) != stored->selected_paths) return PackStale{};
  const std::vector<std::string> excluded = normalized_excluded_paths(project.excluded_paths);
  if (sorted(excluded) != stored->excluded_paths) return PackStale{};
  std::shared_ptr<SelectionSeen> seen = see_selection(project, excluded);
  const SelectionRoute& route = seen->route;
  const LocalInputs& inputs = seen->local;
  if (sorted(inputs.folder_paths) != stored->folder_paths) return PackStale{};
  // Catches files added, removed or changed: a stored time of 5000 ms against 5001 now is enough
  // to make the pack stale, even at the same size.
  if (!local_file_maps_equal(inputs.local_files, stored->local_files)) return PackStale{};
  if (remote_uri_fingerprints(project, route) != stored->remote_uri_fingerprints) return PackStale{};
  std::vector<std::string> routed;
  for (const RoutedEmailThread& t : route.email_threads) routed.push_back(t.uri);
  std::vector<std::string> stored_threads;
  for (const auto& [uri, count] : stored->email_threads) stored_threads.push_back(uri);
  stored_threads.insert(stored_threads.end(), stored->unfetched_email_threads.begin(),
                        stored->unfetched_email_threads.end());
  // Fetched and unfetched threads together must equal the routed ones. With a and b routed, a
  // stored count for a and b listed as unfetched pass; a newly selected c does not.
  if (sorted(routed) != sorted(std::move(stored_threads))) return PackStale{};
  // `route` refers into the object `seen` owns. Moving the pointer leaves that object where it is,
  // and the result carries the walk along for reuse.
  if (route.email_threads.empty()) return PackCurrent{std::move(seen)};
  const std::set<std::string> unfetched(stored->unfetched_email_threads.begin(), stored->unfetched_email_threads.end());
  // Copied rather than moved out, because the shared selection goes into the same result and must
  // stay complete.
  std::vector<RoutedEmailThread> threads = route.email_threads;
  return PackCheckThreads{std::move(threads), stored->email_threads, unfetched, std::move(seen)};
}

// Keeps the settings the walk was made from beside its results, so that read_from can tell whether
// they still apply. `excluded` must already be normalised, as read_from compares it with a
// normalised list.
std::shared_ptr<SelectionSeen> see_selection(const model::ProjectMetadata& project, const std::vector<std::string>& excluded) {
  auto seen = std::make_shared<SelectionSeen>();
  seen->selected_paths = project.selected_paths;
  seen->excluded = excluded;
  seen->convert_markdown_sources = project.convert_markdown_sources;
  seen->route = route_selected_paths(project.selected_paths, excluded, project.convert_markdown_sources);
  seen->local = local_inputs_of(seen->route, project.selected_paths, excluded);
  return seen;
}

// Compares settings only and does not look at the disk again. The lists are compared in order, so
// the same paths rearranged give false, unlike in the snapshot check.
bool SelectionSeen::read_from(const model::ProjectMetadata& project) const {
  return project.selected_paths == selected_paths && project.convert_markdown_sources == convert_markdown_sources &&
         normalized_excluded_paths(project.excluded_paths) == excluded;
}

Result<PackFreshness> check_pack_freshness(std::string_view project_id) {
  // The per-file maps (most of a large project's load) only fingerprint the selected items that
  // are no local paths.
  VL_TRY(model::ProjectMetadata project, store::load_project_metadata_without_file_maps(project_id));
  const bool remote = std::any_of(project.selected_paths.begin(), project.selected_paths.end(),
                                  [](const std::string& s) { return s.find("://") != std::string::npos; });
  // The fingerprints need the timestamps and checksums left out of the first load; computed
  // without them, they could differ from the stored ones and make a current pack look stale.
  if (remote) {
    VL_TRY(project, store::load_project_metadata(project_id));
  }
  VL_TRY(const fs::path root, utils::library_root_dir());
  // Tested before the name is joined to the root, so a name that fails gives a stale result and no
  // folder is looked at.
  if (!utils::is_plain_name(project.internal_folder_name)) return PackFreshness{PackStale{}};
  return pack_freshness_of(project, root / project.internal_folder_name / "combined");
}

// Counts local files modified or added since the last export and lists the threads whose counts
// need a live check. Files deleted since then are not counted. Without a readable baseline it
// returns early, before `computed` is set, so that zero counts can be told from a comparison that
// found nothing.
ExportFreshnessCounts compute_export_freshness(const model::ProjectMetadata& project, const SelectionRoute& route) {
  ExportFreshnessCounts out;
  const auto baseline = model::read_export_baseline(project.last_export_snapshot_json);
  if (!baseline) return out;
  std::set<std::string> current_keys;
  for (const std::string& s : project.selected_paths) current_keys.insert(snapshot_folder_key(s));
  // Only folders selected both at the export and now can yield new files. Files of a folder
  // selected since then are not counted, unless it lies inside a kept one.
  std::vector<std::string> kept_folders;
  for (const std::string& f : baseline->folder_paths) {
    if (current_keys.count(f) != 0) kept_folders.push_back(f);
  }
  for (const fs::path& path : route.local_files) {
    const auto state = local_file_state(path);
    if (!state) continue;
    const std::string key = snapshot_path_key(path);
    // A file the baseline knows is either modified or unchanged, so it never reaches the test for
    // new files.
    if (const auto it = baseline->local_files.find(key); it != baseline->local_files.end()) {
      if (it->second.mtime_ms != state->mtime_ms || it->second.size != state->size) ++out.modified_files;
      continue;
    }
    const std::string normalised = normalize_path_separators(path);
    for (std::string folder : kept_folders) {
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      // Exactly one closing slash makes the prefix end at a folder boundary: a/doc becomes a/doc/,
      // which matches a/doc/x.txt but not a/docs/x.txt. The root / is stripped to nothing and
      // becomes / again.
      folder += '/';
      if (normalised.size() > folder.size() && normalised.compare(0, folder.size(), folder) == 0) {
        ++out.new_files;
        // Stops at the first match, so a file under two nested kept folders counts once.
        break;
      }
    }
  }
  for (const auto& [uri, count] : baseline->email_threads) {
    // A thread must still be selected and also still be routed below; one that fails either test
    // is skipped rather than reported as changed.
    if (current_keys.empty() || current_keys.count(uri) == 0) continue;
    const auto thread = std::find_if(route.email_threads.begin(), route.email_threads.end(),
                                     [&](const RoutedEmailThread& t) { return t.uri == uri; });
    if (thread == route.email_threads.end()) continue;
    // Passes on the count from the export; no live count is fetched here.
    out.threads_to_check.push_back({thread->account, thread->thread_id, is_microsoft_thread_uri(uri), count});
  }
  out.computed = true;
  return out;
}

}  // namespace vl::commands::build
