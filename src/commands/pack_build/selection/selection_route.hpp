// What a project's selection holds for the pack build: every selected string sorted into one kind
// of source, folders expanded into their files, unsupported and excluded files counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/result.hpp"
#include "model/build_outcome.hpp"
#include "model/selection_replies.hpp"
#include "utils/hash.hpp"

namespace vl::commands::build {

inline constexpr std::size_t max_unsupported_records = 100;

struct RoutedEmailThread {
  std::string uri;  // the selected string, unchanged
  std::string account;
  std::string thread_id;
  friend bool operator==(const RoutedEmailThread&, const RoutedEmailThread&) = default;
};

// The canonical path text of each local file of a selection, made while the selection was walked:
// a folder is resolved once and the names below it are joined to it, so no stage resolves a
// file's path again. A file whose path could not be resolved has none.
class LocalFileKeys {
 public:
  void add(const std::filesystem::path& path, std::string canonical) {
    canonical_keys_.insert(canonical);
    keys_.insert_or_assign(path.native(), std::move(canonical));
  }
  void reserve(std::size_t files) {
    canonical_keys_.reserve(files);
    keys_.reserve(files);
  }
  // The item key, utils::local_path_key of the path; made on the spot for a path not recorded.
  std::string of(const std::filesystem::path& path) const;
  // The same without a copy for a recorded path; one made on the spot is kept in `made`.
  const std::string& of(const std::filesystem::path& path, std::string& made) const;
  const std::string* canonical(const std::filesystem::path& path) const;
  // canonical_file_uri of an item key, without resolving the key again when it is one of these.
  std::optional<std::string> file_uri(std::string_view key) const;
  // Every canonical path text recorded: each names no link and no "." or "..".
  const std::unordered_set<std::string>& canonical_keys() const { return canonical_keys_; }

 private:
  std::unordered_map<std::filesystem::path::string_type, std::string> keys_;
  std::unordered_set<std::string> canonical_keys_;
};

struct SelectionRoute {
  std::vector<model::UnsupportedFileInfo> unsupported;
  std::vector<RoutedEmailThread> email_threads;
  std::vector<std::string> gmail_messages;
  std::vector<std::string> cloud_uris;
  std::vector<std::string> web_uris;
  std::vector<std::string> calibre_uris;
  std::vector<std::string> epub_uris;
  std::set<std::filesystem::path> local_files;  // compared component by component
  LocalFileKeys local_keys;                     // of the paths of local_files
  // The status of each file of local_files that the walk of a folder read (links followed: a
  // file the walk takes is no link), by the path's text. A file selected by itself has none.
  std::unordered_map<std::filesystem::path::string_type, utils::FileStatus> local_statuses;
  std::vector<std::string> missing_paths;       // selected local paths not found on disk, as selected
  // Folders of the program's own packs met in the selection and never walked: the library folder,
  // and any folder holding a pack's marker files. Their paths, in the order met.
  std::vector<std::string> skipped_pack_folders;
  // Selected files that are no regular file (a FIFO, a socket, a device), named with the kind:
  // they are never opened, and the build names each in its outcome.
  std::vector<model::BuildSkip> special_files;
  std::uint64_t unsupported_total = 0;
  std::uint64_t excluded_count = 0;

  // The sum of the seven lists: what the build's item limit counts.
  std::uint64_t item_count() const;
  // More items than one build converts (model::max_allowed_files).
  bool over_item_limit() const { return item_count() > model::max_allowed_files; }
};

// What a walk read of the local selections (each path's kind, each folder's entries with their
// sizes and times, each canonical path), as a digest; and whether it is one a build confirmed.
struct ListingCheck {
  std::optional<std::string> expected;  // a digest given beforehand
  std::string digest;
  // The walk gave `expected` with no selection missing and every folder read whole: the route was
  // then not made (it is empty), and no file was read.
  bool matched = false;
};

// `excluded` must already be in the `normalize_path_separators` form. Never fails: problems
// become warnings on standard error, unsupported records or counts. With `check`, the digest of
// what was read is made too, and a walk that matches its expected digest stops there.
SelectionRoute route_selected_paths(const std::vector<std::string>& selected, const std::vector<std::string>& excluded,
                                    bool convert_markdown_sources, ListingCheck* check = nullptr);

// Whether a file of this name marks the folder holding it as part of a pack this program wrote
// (its combined folder, or the pack folder itself).
bool is_pack_marker_name(std::string_view name);
// The outcome's entry of a selected file left out: its path and name as text, and why.
model::BuildSkip skipped_file(const std::filesystem::path& path, std::string reason);

bool path_has_ignored_component(const std::filesystem::path& path);
bool is_excluded_path(const std::filesystem::path& path, const std::vector<std::string>& excluded);
bool is_supported_local_file(const std::filesystem::path& path, bool convert_markdown_sources);
std::string normalize_path_separators(const std::filesystem::path& path);
// The project's excluded paths as the routing expects them (normalised, empty ones dropped).
std::vector<std::string> normalized_excluded_paths(const std::vector<std::string>& excluded);

std::string email_thread_title(std::string_view uri);
std::optional<std::string> canonical_file_uri(std::string_view text);
bool is_knowledge_uri(std::string_view uri);
std::vector<std::pair<std::string, std::string>> collect_knowledge_failures(
    const std::map<std::string, std::string>& failures);

Result<model::SelectionPreviewCount> count_selection_preview(std::string_view root, bool convert_markdown_sources,
                                                             std::uint64_t warn_threshold, std::uint64_t visit_budget);

}  // namespace vl::commands::build
