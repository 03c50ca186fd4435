// The rules of a selection that need no walk: which paths a build passes over (ignored names,
// excluded paths), which files it converts, the path texts they are compared by, the titles and
// canonical addresses of its items, and the preview count of a folder. Declared in
// selection_route.hpp beside the route they serve.
#include "commands/pack_build/selection/selection_route.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "commands/pack_build/build_record.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/processing/conversion_state.hpp"
#include "utils/email_thread_uri.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

namespace {

// Judges paths and addresses one at a time, mostly from their text: whether a build passes over a
// path, whether it converts a file, and how an item is titled or addressed. Exclusions compare
// plain text, so the list has to go through normalized_excluded_paths before is_excluded_path sees
// it. The preview count walks a folder itself and applies the ignored-name and supported-file
// tests to each entry, without exclusions. Apart from that count and canonical_file_uri, nothing
// here reads the disk.
constexpr std::array<std::string_view, 36> ignored_path_names = {
    ".git",    ".svn",      ".hg",     ".bzr",     "node_modules", ".node_modules", "venv",        ".venv",   "env",
    ".env",    "__pycache__", ".pytest_cache", "target", ".cargo", ".idea",        ".vscode",     ".vs",     "dist",
    "build",   ".build",    "out",     ".next",    ".DS_Store",    "Thumbs.db",     ".cache",      "cache",   ".tmp",
    "tmp",     "temp",      ".temp",   "coverage", ".coverage",    ".nyc_output",   ".gradle",     ".mvn",    "vendor"};

// Looked up with the lowered extension, so an entry must be lower case and keep its dot.
constexpr std::array<std::string_view, 20> blocked_extensions = {
    ".ds_store", ".png", ".jpeg", ".jpg", ".gif", ".bmp", ".svg", ".mp4", ".mov", ".avi",
    ".mp3",      ".wav", ".zip",  ".tar", ".gz",  ".exe", ".dmg", ".pkg", ".deb", ".rpm"};

// An extension in neither table is unsupported. Markdown is absent because the project setting
// decides it.
constexpr std::array<std::string_view, 21> accepted_extensions = {
    ".js",  ".ts",  ".txt", ".pdf",  ".csv",  ".tsv",  ".xls",  ".htm",    ".vbs",        ".jsx", ".css",
    ".tsx", ".xml", ".log", ".docx", ".epub", ".xlsx", ".html", ".json", ".liquid", ".applescript"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}


// Lower case as the names of the ignored list need it: ASCII, plus the Kelvin sign, the one
// non-ASCII letter whose lower case is an ASCII letter of those names.
std::string lower_for_match(std::string_view text) {
  return text::ascii_lower(text::replace_all(text, "\xE2\x84\xAA", "k"));
}

// The result is for comparing and showing: a name holding invalid UTF-8 is altered here and may no
// longer open the file.
std::string lossy(const fs::path& path) { return text::decode_utf8_lossy(path.string()); }

}  // namespace

bool is_pack_marker_name(std::string_view name) {
  // The schema marker and navigation of a pack's combined folder; the build record and the
  // conversion state of its pack folder.
  static constexpr std::string_view markers[] = {schema_marker_file, navigation_file, build_record_file,
                                                 conversion_state_file};
  // The whole name must match, case included; a path ending in a marker name does not.
  return std::find(std::begin(markers), std::end(markers), name) != std::end(markers);
}

bool path_has_ignored_component(const fs::path& path) {
  // relative_path leaves out the root name and the root slash, so neither is tested as a
  // component.
  for (const fs::path& component : path.relative_path()) {
    const std::string name = lossy(component);
    // A trailing slash gives an empty component, and "." and ".." would be caught by the dot test
    // that follows.
    if (name.empty() || name == "." || name == "..") continue;
    // A dot-name is ignored whether listed or not, so ".config" is passed over too.
    if (name[0] == '.') return true;
    // Every entry of a walk passes here: the names are lowered once.
    static const std::vector<std::string> lowered_names = [] {
      std::vector<std::string> out;
      // The table holds mixed case such as "Thumbs.db", so both sides are lowered before they
      // meet.
      for (const std::string_view ignored : ignored_path_names) out.push_back(text::ascii_lower(ignored));
      return out;
    }();
    const std::string lower = lower_for_match(name);
    // Whole components are compared: "Build" is ignored, "builder" is not.
    if (std::find(lowered_names.begin(), lowered_names.end(), lower) != lowered_names.end()) return true;
  }
  return false;
}

bool is_excluded_path(const fs::path& path, const std::vector<std::string>& excluded) {
  // Walks call this per entry, so the path text is not built when there is nothing to compare.
  if (excluded.empty()) return false;
  const std::string key = normalize_path_separators(path);
  for (const std::string& entry : excluded) {
    if (key == entry) return true;
    // The slash test keeps siblings apart: with the entry "/a/b", the path "/a/b/c" has a slash at
    // index 4 and is excluded, while "/a/bc" has a "c" there and is kept.
    if (key.size() > entry.size() && key.starts_with(entry) && key[entry.size()] == '/') return true;
  }
  return false;
}

bool is_supported_local_file(const fs::path& path, bool convert_markdown_sources) {
  const std::string name = text::ascii_lower(lossy(path.filename()));
  if (name == "ds_store" || name == ".ds_store") return false;
  // The last extension counts, so "a.tar.gz" is judged as ".gz"; a name such as ".txt" has no
  // extension at all.
  const std::string ext = text::ascii_lower(lossy(path.extension()));
  if (ext.size() < 2) return false;  // no extension, or a name ending in "."
  if (contains(blocked_extensions, ext)) return false;
  if (ext == ".md" || ext == ".markdown") return convert_markdown_sources;
  return contains(accepted_extensions, ext);
}

std::string normalize_path_separators(const fs::path& path) {
  // Backslashes turn into slashes on each platform, so "C:\docs\" becomes "C:/docs". The root "/"
  // alone comes out empty.
  std::string text = text::replace_all(lossy(path), "\\", "/");
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> normalized_excluded_paths(const std::vector<std::string>& excluded) {
  std::vector<std::string> out;
  for (const std::string& entry : excluded) {
    std::string normalised = normalize_path_separators(fs::path(entry));
    // An empty entry would be a prefix of each path that starts with a slash, and is_excluded_path
    // would then exclude them all.
    if (!normalised.empty()) out.push_back(std::move(normalised));
  }
  return out;
}

std::string email_thread_title(std::string_view uri) {
  std::optional<std::pair<std::string, std::string>> split;
  // The numbers cut off exactly the prefix just tested: 15, 22 and 25 characters. A prefix changed
  // here needs its number changed too.
  if (uri.starts_with("gmail-thread://")) {
    split = utils::split_account_and_id(uri.substr(15));
  } else if (uri.starts_with("email-thread://google/")) {
    split = utils::split_account_and_id(uri.substr(22));
  }
  if (!split && uri.starts_with("email-thread://microsoft/")) split = utils::split_account_and_id(uri.substr(25));
  // The title shows the thread id without the account. An unknown scheme, or a rest that does not
  // split, falls back to the plain title.
  return split ? "Email Thread: " + split->second : "Email Message";
}

std::optional<std::string> canonical_file_uri(std::string_view text) {
  if (text.find("://") != std::string_view::npos && !text.starts_with("file://")) return std::nullopt;
  std::string_view rest = text;
  if (rest.starts_with("file://")) rest.remove_prefix(7);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // The leading slashes go, as on Windows; on a POSIX system the path is absolute again.
  fs::path path = fs::path(std::string(rest));
#ifndef _WIN32
  if (!text.empty() && (text.front() == '/' || text.starts_with("file:///"))) path = fs::path("/") / path;
#endif
  std::error_code ec;
  // The path must exist, since links are resolved on disk; a missing file has no canonical
  // address.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return "file://" + lossy(canonical);
}

bool is_knowledge_uri(std::string_view uri) {
  return uri.starts_with("web://") || uri.starts_with("calibre://") || uri.starts_with("epub://");
}

std::vector<std::pair<std::string, std::string>> collect_knowledge_failures(
    const std::map<std::string, std::string>& failures) {
  std::vector<std::pair<std::string, std::string>> out;
  // The map is walked in key order, so the result is sorted by address.
  for (const auto& [uri, message] : failures) {
    if (is_knowledge_uri(uri)) out.emplace_back(uri, message);
  }
  return out;
}

Result<model::SelectionPreviewCount> count_selection_preview(std::string_view root_text, bool convert_markdown_sources,
                                                             std::uint64_t warn_threshold,
                                                             std::uint64_t visit_budget) {
  const fs::path root{std::string(root_text)};
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  // A status that cannot be read is reported as a missing path as well. A root that is a link is
  // followed here, unlike the entries below it.
  if (ec || !fs::exists(status)) return fail("Path does not exist: {}", root_text);
  if (!fs::is_directory(status)) return fail("Path is not a directory: {}", root_text);

  model::SelectionPreviewCount count;
  count.warn_threshold = warn_threshold;
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(folder, ec);
    // An unreadable folder is left out of the count and does not fail it.
    if (ec) continue;
    std::vector<fs::path> subfolders;
    // When increment fails, the iterator becomes the end iterator, so the loop ends with what was
    // listed so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      // The test is relative to the root, so a chosen folder inside one named "build" is still
      // counted.
      if (path_has_ignored_component(entry.lexically_relative(root))) continue;
      std::error_code status_ec;
      // Links are not followed: a link is neither folder nor regular file here, so it is not
      // counted and cannot lead the walk in a circle.
      const fs::file_status entry_status = fs::symlink_status(entry, status_ec);
      if (status_ec) continue;
      if (fs::is_directory(entry_status)) {
        subfolders.push_back(entry);
        continue;
      }
      if (!fs::is_regular_file(entry_status)) continue;
      // Folders and links use up none of the visit budget; regular files do, supported or not.
      ++count.entries_visited;
      if (is_supported_local_file(entry, convert_markdown_sources)) {
        ++count.supported_count;
        // With a threshold of 100, the 101st supported file ends the walk and the count returned
        // is 101.
        if (count.supported_count > warn_threshold) {
          count.supported_truncated = true;
          return count;
        }
      }
      // Reaching the budget is enough: with 500, the 500th regular file sets the flag, even if no
      // file follows it.
      if (count.entries_visited >= visit_budget) {
        count.visit_budget_truncated = true;
        return count;
      }
    }
    // Pushed in reverse, because the stack is popped from the back: subfolders are then visited
    // depth first, in the order listed.
    for (auto sub = subfolders.rbegin(); sub != subfolders.rend(); ++sub) pending.push_back(*sub);
  }
  return count;
}

}  // namespace vl::commands::build
