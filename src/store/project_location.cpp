// Checking a project's location on disk.
#include "store/project_location.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "model/white_space.hpp"
#include "utils/app_dirs.hpp"
#include "utils/log.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

// Drive or share prefix, root, folder and file names; separators and a trailing separator are
// not components.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& part : path) {
    // Iterating "/home/a/" gives "/", "home", "a" and an empty last part; dropping that part makes
    // it equal to "/home/a".
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Selections that name a place on this machine: not blank, no "://" unless "file://", and an
// absolute path once resolved. Source URIs never count.
std::vector<std::pair<std::string_view, fs::path>> local_selections(const std::vector<std::string>& selected) {
  // The views point into the strings of `selected`, so the result must not outlive that vector or
  // be used after it changes.
  std::vector<std::pair<std::string_view, fs::path>> out;
  for (const std::string& entry : selected) {
    if (model::is_blank(entry)) continue;
    if (entry.find("://") != std::string::npos && !entry.starts_with("file://")) continue;
    fs::path resolved = utils::resolve_user_path(entry);
    if (resolved.is_absolute()) out.emplace_back(entry, std::move(resolved));
  }
  return out;
}

bool same_canonical(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  const fs::path ca = fs::canonical(a, ec_a);
  const fs::path cb = fs::canonical(b, ec_b);
  // Both paths must resolve: canonical() returns an empty path on failure, and two failures would
  // otherwise compare as equal.
  return !ec_a && !ec_b && ca == cb;
}

// Step 2 of the check: the longest shared run of leading components of the local selections.
void derive_root(model::ProjectSummary& s) {
  const auto selections = local_selections(s.selected_paths);
  if (selections.empty()) return;
  // Starts with every component of the first selection; each further selection can only shorten
  // the run.
  std::vector<fs::path> shared = components(selections.front().second);
  for (std::size_t i = 1; i < selections.size(); ++i) {
    const std::vector<fs::path> other = components(selections[i].second);
    // Stops at the first difference or at the end of the shorter path: "/a/b/c" and "/a/b/d/e"
    // leave "/", "a", "b", so the root becomes "/a/b".
    const auto mismatch = std::mismatch(shared.begin(), shared.end(), other.begin(), other.end());
    shared.erase(mismatch.first, shared.end());
  }
  // Paths with nothing in common, such as those on two different drives, leave the root unset.
  if (shared.empty()) return;
  fs::path root;
  for (const fs::path& part : shared) root /= part;
  s.project_root_path = root.string();

  // Only a single selection can make the root a file. With several selections the root type stays
  // as it was.
  if (selections.size() != 1 || !is_existing_file(selections.front().first)) return;
  const fs::path& only = selections.front().second;
  std::error_code ec_only, ec_root;
  const bool both_exist = fs::exists(only, ec_only) && fs::exists(root, ec_root);
  // Components are compared first, so a trailing separator makes no difference; the canonical form
  // also matches two spellings that reach the same place through links.
  if (components(only) == components(root) || (both_exist && same_canonical(only, root))) {
    s.project_root_type = "file";
  }
}

}  // namespace

std::string normalize_project_source_type(std::string_view value) {
  // The match is exact, so "Google" becomes "local", and a local project has its root checked on
  // disk.
  if (value == "microsoft" || value == "google") return std::string(value);
  return "local";
}

std::string normalize_project_root_type(std::string_view value) {
  return value == "file" ? "file" : "folder";
}

std::string normalize_project_status(std::string_view value) {
  const auto status = json::enum_from_text<model::ProjectStatus>(value);
  // A text that names no status becomes normal, not an error.
  return std::string(json::enum_text(status.value_or(model::ProjectStatus::normal)));
}

bool is_existing_file(std::string_view text) {
  std::error_code ec;
  // Links are followed. With the error code given, a path that cannot be examined counts as no
  // file instead of throwing.
  return fs::is_regular_file(utils::resolve_user_path(text), ec);
}

// The order matters: the types are normalised first because later steps compare them with "local"
// and "file", and a missing root is derived before the status is decided from it.
model::ProjectSummary check_local_project_location(model::ProjectSummary s) {
  // The two types
  s.project_source_type = normalize_project_source_type(s.project_source_type);
  s.project_root_type = normalize_project_root_type(s.project_root_type);
  // A root from the selection when none is stored
  if (!s.project_root_path) derive_root(s);
  // The status
  if (s.project_source_type != "local" || !s.project_root_path || s.project_root_path->empty()) {
    // Nothing is looked up on disk for these, so the stored status is kept once normalised. A root
    // stored as empty text also ends here, since derive_root runs only when no root is stored.
    s.project_status = normalize_project_status(s.project_status);
    return s;
  }
  // A reference into `s`, so the root path must stay unchanged until the warning below has been
  // written.
  const std::string& stored = *s.project_root_path;
  const fs::path resolved = utils::resolve_user_path(stored);
  std::error_code ec;
  const bool exists = fs::exists(resolved, ec);
  const bool is_dir = fs::is_directory(resolved, ec);
  const bool is_file = fs::is_regular_file(resolved, ec);
  // The kind must match as well: a root of type "folder" whose path is now a file counts as
  // missing. `exists` and `is_file` only feed the log line.
  const bool present = s.project_root_type == "file" ? is_existing_file(stored) : is_dir;
  if (present) {
    // Replaces whatever status was stored, so a project once marked missing is normal again when
    // its root is back.
    s.project_status = json::enum_text(model::ProjectStatus::normal);
    return s;
  }
  s.project_status = json::enum_text(model::ProjectStatus::missing);
  utils::log_warning(fmt::format(
      "[projects] local project location failed fs check project_id={} root_type={} stored={} resolved={} "
      "exists={} is_dir={} is_file={}",
      s.project_id, s.project_root_type, utils::quoted_for_log(stored), utils::quoted_for_log(resolved.string()), exists,
      is_dir, is_file));
  return s;
}

}  // namespace vl::store
