// Selection scans and the new-file check, on the one directory walk.
#include "commands/pack_build/selection/selection_scan.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "commands/pack_build/selection/selection_route.hpp"
#include "commands/pack_build/selection/selection_walk_filter.hpp"
#include "model/file_system_replies.hpp"
#include "utils/directory_walk.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

using utils::readable_status;

// A size above the limit; a size that cannot be read is taken as within it.
bool over_size_limit(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On failure file_size returns the largest possible value, so the error has to be tested before
  // the comparison. A file of exactly the limit passes.
  return !ec && size > model::max_convertible_file_bytes;
}

// The unsupported entries of one scan, each key once, in the order they were met.
class UnsupportedRecords {
 public:
  void add(std::string key, const fs::path& path, std::string_view reason) {
    // The set takes a copy, as the key itself is moved into the record further down. When a key
    // comes again, the first reason stands.
    if (!keys_.insert(key).second) return;
    model::UnsupportedFileInfo info;
    const std::string name = path.filename().native();
    // A name that is empty or not valid UTF-8 is shown as "unknown"; the path field still tells
    // which entry it was.
    info.file_name = !name.empty() && utils::is_valid_utf8(name) ? name : "unknown";
    info.file_path = std::move(key);
    const auto extension = model::file_entry_extension(name, false);
    info.file_type = extension ? text::decode_utf8_lossy(*extension) : "unknown";
    info.reason = std::string(reason);
    records_.push_back(std::move(info));
  }
  // Empties the collector, so it is called once, after the last add.
  std::vector<model::UnsupportedFileInfo> take() { return std::move(records_); }

 private:
  std::set<std::string> keys_;
  std::vector<model::UnsupportedFileInfo> records_;
};

}  // namespace

model::SelectionScanResult scan_selection(const std::vector<std::string>& selected_paths) {
  model::SelectionScanResult result;
  std::set<fs::path> supported;  // the same path named the same way counts once
  UnsupportedRecords unsupported;
  for (const std::string& text : selected_paths) {
    const fs::path selected(text);
    const auto status = readable_status(selected);
    if (!status) continue;
    if (fs::is_regular_file(*status)) {
      // Counts selected texts, so a file selected twice adds two here but one to the supported
      // set.
      ++result.file_count;
      if (is_supported_local_file(selected, false)) {
        supported.insert(selected);
      } else {
        unsupported.add(text, selected, model::reason_unsupported_type);
      }
      continue;
    }
    if (!fs::is_directory(*status)) continue;
    ++result.folder_count;
    // Depth 0 is the selected folder itself, which goes on untested so that its content is
    // reached.
    utils::walk_directory(selected, [&](const utils::WalkEntry& entry) {
      if (entry.depth == 0) return utils::WalkStep::go_on;
      // Skipping a folder leaves out all that lies below it, and none of it is recorded as
      // unsupported.
      if (path_has_ignored_component(path_below_root(entry.path, selected))) return utils::WalkStep::skip;
      if (entry.type != fs::file_type::regular) return utils::WalkStep::go_on;
      const std::string display = utils::local_path_key(entry.path);
      // Size is tested before type, so a file that fails both is reported as too large.
      if (over_size_limit(entry.path)) {
        unsupported.add(display, entry.path, model::reason_file_too_large);
      } else if (is_supported_local_file(entry.path, false)) {
        supported.insert(entry.path);
      } else {
        unsupported.add(display, entry.path, model::reason_unsupported_type);
      }
      return utils::WalkStep::go_on;
    });
  }
  result.supported_count = supported.size();
  auto records = unsupported.take();
  // Sorting by path before the cut makes the sample the first paths in text order, not the first
  // ones met.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.file_path < b.file_path; });
  // Taken before the resize below, so the total covers the records that the sample leaves out.
  result.total_unsupported_count = records.size();
  if (records.size() > model::unsupported_sample_limit) records.resize(model::unsupported_sample_limit);
  result.unsupported_files = std::move(records);
  return result;
}

NewFileCheck new_file_check_for(const model::ProjectMetadata& project) {
  NewFileCheck check;
  // Returned without folders, the check makes check_new_files_in_selection answer false without
  // reading the disk.
  if (project.last_synced_paths.empty() || !project.last_processed_at || project.checksums.empty()) return check;
  check.excluded = normalized_excluded_paths(project.excluded_paths);
  const std::set<std::string> synced(project.last_synced_paths.begin(), project.last_synced_paths.end());
  for (const std::string& selected : project.selected_paths) {
    // The texts are compared as written: "/a/" does not match a synced "/a".
    if (synced.count(selected) == 0) continue;
    const fs::path folder(selected);
    const auto status = readable_status(folder);
    if (!status || !fs::is_directory(*status)) continue;
    // The later walk passes its top folder untested, so an excluded selection has to be dropped
    // here.
    if (is_excluded_path(folder, check.excluded)) continue;
    check.folders.push_back(folder);
  }
  // Copied along with the setting, so the check can run without the project record.
  check.checksums = project.checksums;
  check.convert_markdown_sources = project.convert_markdown_sources;
  return check;
}

bool check_new_files_in_selection(const NewFileCheck& check) {
  bool found = false;
  for (const fs::path& folder : check.folders) {
    // Read again because a folder may have gone between preparing the check and running it.
    const auto status = readable_status(folder);
    if (!status || !fs::is_directory(*status)) continue;
    utils::walk_directory(folder, [&](const utils::WalkEntry& entry) {
      if (entry.depth == 0) return utils::WalkStep::go_on;
      if (path_has_ignored_component(path_below_root(entry.path, folder))) return utils::WalkStep::skip;
      // Returning skip also keeps the walk out of an excluded folder.
      if (is_excluded_path(entry.path, check.excluded)) return utils::WalkStep::skip;
      if (entry.type != fs::file_type::regular) return utils::WalkStep::go_on;
      // The name test comes before the size test, which has to read the disk.
      if (!is_supported_local_file(entry.path, check.convert_markdown_sources)) return utils::WalkStep::go_on;
      if (over_size_limit(entry.path)) return utils::WalkStep::go_on;
      // The key must have the form the build stored; with any other form, known files would look
      // new.
      if (check.checksums.count(utils::local_path_key(entry.path)) != 0) return utils::WalkStep::go_on;
      // Stop ends this one walk, so the flag carries the answer out to the loop over folders.
      found = true;
      return utils::WalkStep::stop;
    });
    if (found) return true;
  }
  return false;
}

}  // namespace vl::commands::build
