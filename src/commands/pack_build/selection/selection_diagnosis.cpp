// The selection diagnosis.
#include "commands/pack_build/selection/selection_diagnosis.hpp"

#include <map>
#include <system_error>

#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/normalize_local_path.hpp"
#include "store/metadata.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/local_source_path.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

// Counts a project's selection in two ways: as its entries are written, and as a build would take
// them. The first count sorts each string by its prefix; only local entries go on to be compared
// with the project root and tallied in two maps, from which duplicates are summarized. The second
// runs the build's own routing over the same list, so folders are walked, repeats dropped and
// exclusions applied, and its totals need not match the first. Only a failed metadata load ends in
// an error.
enum class EntryKind { email_thread, gmail_message, cloud, web, calibre, epub, local, none };

EntryKind kind_of(std::string_view entry) {
  // Exact, case-sensitive prefixes; the first that matches decides.
  if (entry.starts_with("gmail-thread://") || entry.starts_with("email-thread://google/") ||
      entry.starts_with("email-thread://microsoft/")) {
    return EntryKind::email_thread;
  }
  if (entry.starts_with("gmail://")) return EntryKind::gmail_message;
  if (utils::parse_cloud_file_uri(entry)) return EntryKind::cloud;
  if (entry.starts_with("web://")) return EntryKind::web;
  if (entry.starts_with("calibre://")) return EntryKind::calibre;
  if (entry.starts_with("epub://")) return EntryKind::epub;
  if (entry.empty()) return EntryKind::none;
  // A URI of any other kind is no local path.
  if (entry.find("://") != std::string_view::npos && !entry.starts_with("file://")) return EntryKind::none;
  return EntryKind::local;
}

// Gives one text for all spellings of an existing path, since canonical resolves links and dot
// parts. A path that is missing or can't be resolved gives none, not an error.
std::optional<std::string> canonical_text(std::string_view entry) {
  const fs::path path = context_pack::normalize_local_path(entry);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return utils::path_text(canonical);
}

}  // namespace

Result<model::SelectionDiagnosis> classify_selection(std::string_view project_id) {
  auto loaded = store::load_project_metadata(project_id);
  if (!loaded.ok()) return fail("Failed to load project metadata: {}", loaded.error().text);
  const model::ProjectMetadata& project = *loaded;
  model::SelectionDiagnosis d;
  d.project_id = std::string(project_id);
  d.project_root_path = project.project_root_path;
  d.selected_paths_total = project.selected_paths.size();
  // Stays none when the project has no root or its key is empty; each local entry then counts as
  // outside.
  std::optional<std::string> root_key;
  if (project.project_root_path) {
    std::string key = normalize_path_separators(fs::path(*project.project_root_path));
    if (!key.empty()) root_key = std::move(key);
  }
  std::map<std::string, std::uint64_t> by_normalized;
  std::map<std::string, std::uint64_t> by_canonical;
  for (const std::string& entry : project.selected_paths) {
    switch (kind_of(entry)) {
      case EntryKind::email_thread: ++d.count_gmail_thread; continue;
      case EntryKind::gmail_message: ++d.count_gmail; continue;
      case EntryKind::cloud: ++d.count_cloud_file_paths; continue;
      case EntryKind::web: ++d.count_web; continue;
      case EntryKind::calibre: ++d.count_calibre; continue;
      case EntryKind::epub: ++d.count_epub; continue;
      // Such an entry is in selected_paths_total but in no count by kind, so those counts can add
      // up to less than the total.
      case EntryKind::none: continue;
      case EntryKind::local: break;
    }
    const std::string key = normalize_path_separators(fs::path(entry));
    ++by_normalized[key];
    // The separator test keeps sibling folders out: with root "/a/b", "/a/b" and "/a/b/c" are
    // under it, but "/a/bc" is not, as its character at index 4 is 'c'.
    const bool under = root_key && (key == *root_key || (key.size() > root_key->size() && key.starts_with(*root_key) &&
                                                         key[root_key->size()] == '/'));
    ++(under ? d.local_under_project_root : d.local_outside_project_root);
    // A file and a link to it have two normalized keys but share one canonical key, so only this
    // map shows them as duplicates.
    if (auto canonical = canonical_text(entry)) ++by_canonical[*canonical];
    ++d.count_local_paths;
  }
  const SelectionRoute route = route_selected_paths(
      project.selected_paths, normalized_excluded_paths(project.excluded_paths), project.convert_markdown_sources);
  d.supported_files = route.local_files.size();
  // A selected folder with three supported files, plus one web entry listed twice, gives 3 + 1 = 4
  // here, while the loop counted one local path and two web entries.
  d.ui_supported_total = d.supported_files + route.email_threads.size() + route.gmail_messages.size() +
                         route.web_uris.size() + route.calibre_uris.size() + route.epub_uris.size();
  d.cloud_file_items = route.cloud_uris.size();
  // Equals the route's item_count(), as cloud items are the one kind left out of the sum above.
  d.engine_total = d.ui_supported_total + d.cloud_file_items;
  auto normalized = model::summarize_duplicates(by_normalized);
  d.duplicate_local_after_normalize = normalized.after;
  d.duplicate_local_groups_normalized = normalized.groups;
  d.sample_duplicate_normalized_keys = std::move(normalized.sample);
  auto canonical = model::summarize_duplicates(by_canonical);
  d.duplicate_local_after_canonical = canonical.after;
  d.duplicate_local_groups_canonical = canonical.groups;
  d.sample_duplicate_canonical_keys = std::move(canonical.sample);
  d.note_non_visible_local_paths = model::non_visible_local_paths_note(d.local_outside_project_root);
  return d;
}

}  // namespace vl::commands::build
