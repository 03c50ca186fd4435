// File-system commands: the pickers' views of the local disk, path checks, and the selection
// preview, scan and new-file check.
#include "commands/local/filesystem.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "commands/blocking.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "commands/pack_build/selection/selection_scan.hpp"
#include "model/file_system_replies.hpp"
#include "model/ignored_entries.hpp"
#include "platform/app_paths.hpp"
#include "store/metadata.hpp"
#include "utils/directory_tree.hpp"
#include "utils/file_io.hpp"
#include "utils/folder_listing.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"

namespace vl::commands {
namespace {

namespace fs = std::filesystem;

// What the preview counts before it stops, and the size of the front end's warning.
constexpr std::uint64_t preview_supported_cap = 500;
constexpr std::uint64_t preview_visit_budget = 25'000;

using utils::readable_status;

json::Value list_json(const auto& items) {
  json::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(json::to_value(item));
  return json::Value(std::move(out));
}

// Listing order within folders and within the rest: "__" names, "_" names, "~" names, then the others.
int listing_rank(std::string_view name) {
  // The longer prefix must be tested first, since a name with "__" also starts with "_".
  if (name.starts_with("__")) return 0;
  if (name.starts_with("_")) return 1;
  if (name.starts_with("~")) return 2;
  return 3;
}

// Type, size and modification time all come from the entry's one status call (links followed).
std::optional<model::FileEntry> listing_entry(const utils::FolderEntry& listed, const fs::path& folder, bool show_hidden) {
  const std::string raw = listed.name;
  const bool utf8 = utils::is_valid_utf8(raw);
  // A name that is not UTF-8 skips both filters, so it is listed even when hidden entries are not
  // wanted, under the name "unknown".
  if (utf8) {
    if (model::is_skipped_tree_entry(raw)) return std::nullopt;
    if (!show_hidden && raw.starts_with('.')) return std::nullopt;
  }
  struct stat st {};
  // An entry whose status cannot be read is left out of the listing. Links are followed, so this
  // includes a link whose target is gone.
  if (listed.status(st, utils::LinkMode::follow)) return std::nullopt;
  model::FileEntry entry;
  entry.path = utils::path_text(folder / raw);
  entry.name = utf8 ? raw : "unknown";
  entry.is_file = S_ISREG(st.st_mode);
  entry.is_dir = S_ISDIR(st.st_mode);
  // Folders and special files such as sockets carry no size.
  if (entry.is_file) entry.size = static_cast<std::uint64_t>(st.st_size);
  const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  entry.modified = utils::local_date_time(modified);
  auto extension = model::file_entry_extension(raw, entry.is_dir);
  if (extension && utils::is_valid_utf8(*extension)) entry.extension = std::move(extension);
  return entry;
}

Result<std::vector<model::FileEntry>> list_folder(const fs::path& folder, bool show_hidden) {
  std::vector<model::FileEntry> entries;
  // A failing read of the listing ends it with the entries read so far.
  const utils::FolderListingErrors errors = utils::list_folder_entries(folder, [&](const utils::FolderEntry& listed) {
    if (auto entry = listing_entry(listed, folder, show_hidden)) entries.push_back(std::move(*entry));
  });
  if (errors.open) return fail("Failed to read directory: {}", errors.open.message());
  // Folders come first, then the rank of the prefix decides, then the bytes of the name: the
  // folders "_b", "__a", "a" and "B" are listed as "__a", "_b", "B", "a". The listing's own order
  // has no say, except among entries that tie, such as several files named "unknown".
  std::sort(entries.begin(), entries.end(), [](const model::FileEntry& a, const model::FileEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    const int ra = listing_rank(a.name);
    const int rb = listing_rank(b.name);
    if (ra != rb) return ra < rb;
    return a.name < b.name;
  });
  return entries;
}

// The parent as Rust's standard library computes it, on the text alone. Windows forms (a drive
// letter, or a leading "\\": UNC, "\\?\" and "\\.\") take "\" and "/" as separators and keep
// their prefix; anything else is a path of this system with "/" only.
std::optional<std::string> parent_path_text(std::string_view text) {
  const bool drive = text.size() >= 2 && text[1] == ':' &&
                     ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  const bool windows = drive || text.starts_with("\\\\");
  const auto is_sep = [&](char c) { return c == '/' || (windows && c == '\\'); };
  const auto next_sep = [&](std::size_t from) {
    while (from < text.size() && !is_sep(text[from])) ++from;
    // Gives the text's size when no separator follows, and returns a start beyond the end
    // unchanged; the clamp after the prefix is worked out relies on that.
    return from;
  };
  // The prefix, and whether a root follows it.
  std::size_t body = 0;
  bool has_root = false;
  bool prefixed = false;
  if (drive) {
    body = 2;
    prefixed = true;
  } else if (windows) {
    prefixed = true;
    std::string_view upper_rest = text.substr(2);
    if (upper_rest.starts_with("?\\") || upper_rest.starts_with(".\\")) {
      // The four characters tested are at 4 to 7 of the text, so in \\?\UNC\srv\share the server
      // starts at 8 and the prefix runs to the end of the share. Without UNC it ends at the first
      // separator from 4 on: \\?\C:\x has the prefix \\?\C:.
      const bool verbatim_unc = upper_rest.size() >= 6 && (upper_rest.substr(2, 4) == "UNC\\" || upper_rest.substr(2, 4) == "unc\\");
      body = verbatim_unc ? next_sep(next_sep(8) + 1) : next_sep(4);
      has_root = verbatim_unc;
    } else {
      // In \\srv\share\a the server ends at 5 and the share at 11, which becomes the end of the
      // prefix. The share counts as a root even without a separator after it.
      body = next_sep(next_sep(2) + 1);  // server and share
      has_root = true;
    }
    // A server without a share leads past the end: \\srv has 5 characters, but the step over the
    // missing separator gives 6.
    body = std::min(body, text.size());
  }
  std::size_t root_end = body;
  while (root_end < text.size() && is_sep(text[root_end])) ++root_end;
  if (root_end > body) has_root = true;
  // The components after it: empty ones and "." left out, a leading "." of a plain relative path kept.
  struct Span {
    std::size_t begin, end;
  };
  std::vector<Span> parts;
  for (std::size_t pos = root_end; pos < text.size();) {
    const std::size_t end = next_sep(pos);
    const std::string_view part = text.substr(pos, end - pos);
    // "./a" keeps its dot as a part and so has the parent ".", while the dot in "a/./b" is dropped
    // and the parent is "a".
    const bool leading_dot = part == "." && parts.empty() && pos == 0 && !prefixed && !has_root;
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back({pos, end});
    pos = end + 1;
  }
  // An empty text, "/" and "C:\" have no parts and therefore no parent.
  if (parts.empty()) return std::nullopt;
  // With a single part the parent is what stands before it: "/" for "/a", "C:" for "C:a", and an
  // empty text, which is not the same as none, for "a".
  if (parts.size() == 1) return std::string(text.substr(0, has_root ? root_end : body));
  // The text is cut where the last part but one ends, so repeated and trailing separators go away:
  // "/a/b//c/" gives "/a/b". In "C:\a\b" the part "a" ends at 4, which gives "C:\a". A ".." is a
  // part like any other and is not resolved, so "/a/.." gives "/a".
  return std::string(text.substr(0, parts[parts.size() - 2].end));
}

}  // namespace

Reply read_directory_tree(Context& ctx, std::string root_path) {
  VL_TRY(const fs::path resolved, utils::read_entry_metadata(root_path));
  if (!readable_status(resolved)) return fail("Path does not exist: {}", root_path);
  auto task = run_blocking_task(ctx, [&] { return utils::build_directory_tree(resolved, utils::directory_tree_depth); });
  // Two failures are told apart: a task that ended by throwing is reported here, and one that
  // finished without a tree by the next line.
  if (!task.ok()) return thrown_as(std::move(task).error(), "Failed to read directory tree");
  if (!task->has_value()) return fail("Failed to build directory tree");
  return json::to_value(**task);
}

Reply list_directory_contents(Context& ctx, std::string dir_path, std::optional<bool> show_hidden) {
  VL_TRY(const fs::path resolved, utils::read_entry_metadata(dir_path));
  const auto status = readable_status(resolved);
  if (!status) return fail("Directory does not exist: {}", utils::path_text(resolved));
  if (!fs::is_directory(*status)) return fail("Path is not a directory: {}", utils::path_text(resolved));
  auto task = run_blocking_task(ctx, [&] { return list_folder(resolved, show_hidden.value_or(false)); });
  if (!task.ok()) return thrown_as(std::move(task).error(), "Failed to list directory contents");
  return list_json(*task);
}

Reply get_home_directory(Context&) {
  // A variable that is unset or not UTF-8 is passed over and the next one tried, since the reply
  // has to carry the path as text.
  for (const char* name : {platform::home_variable, platform::user_profile_variable}) {
    auto value = platform::environment_value(name);
    if (value && utils::is_valid_utf8(*value)) return json::Value(std::move(*value));
  }
  return fail("Could not determine home directory");
}

Reply get_parent_directory(Context&, std::string path_str) {
  auto parent = parent_path_text(path_str);
  // A path without a parent is answered with null and not with an error, which keeps it apart from
  // the empty text given for a single relative name.
  if (!parent) return json::Value();
  return json::Value(std::move(*parent));
}

Reply validate_paths(Context&, std::vector<std::string> paths) {
  std::vector<model::PathValidation> out;
  out.reserve(paths.size());
  for (auto& path : paths) {
    model::PathValidation v;
    v.exists = readable_status(fs::path(path)).has_value();
    if (!v.exists) v.error = std::string(model::path_does_not_exist);
    // The text is moved out last because the check above still needs it. Each input gives one
    // record in the same place, duplicates included, so a caller may match them by position.
    v.path = std::move(path);
    out.push_back(std::move(v));
  }
  return list_json(out);
}

Reply check_path_types(Context& ctx, std::vector<std::string> paths) {
  auto task = run_blocking_task(ctx, [&] {
    std::vector<model::PathTypeInfo> out;
    for (const auto& path : paths) {
      const auto status = readable_status(fs::path(path));
      // Paths that cannot be read are dropped, so the reply can be shorter than the input and has
      // to be matched by path, not by position. Something that is neither a regular file nor a
      // folder stays in, with both flags false.
      if (!status) continue;
      out.push_back({path, fs::is_regular_file(*status), fs::is_directory(*status)});
    }
    return out;
  });
  if (!task.ok()) return thrown_as(std::move(task).error(), "Failed to check path types");
  return list_json(*task);
}

Reply count_directory_selection_preview(Context& ctx, std::string root_path, bool convert_markdown_sources) {
  auto task = run_blocking_task(ctx, [&] {
    return build::count_selection_preview(root_path, convert_markdown_sources, preview_supported_cap,
                                          preview_visit_budget);
  });
  if (!task.ok()) return thrown_as(std::move(task).error(), "Failed to count directory selection preview");
  return json::to_value(*task);
}

Reply scan_selected_files(Context& ctx, std::vector<std::string> selected_paths) {
  auto task = run_blocking_task(ctx, [&] { return build::scan_selection(selected_paths); });
  if (!task.ok()) return thrown_as(std::move(task).error(), "Failed to join scan task");
  return json::to_value(*task);
}

Reply check_for_new_files_in_directories(Context& ctx, std::string project_id) {
  VL_TRY(const model::ProjectMetadata project, store::load_project_metadata(project_id));
  const build::NewFileCheck check = build::new_file_check_for(project);
  // A project without folders to check is answered at once, without starting a task.
  if (check.folders.empty()) return json::Value(false);
  auto task = run_blocking_task(ctx, [&] { return build::check_new_files_in_selection(check); });
  if (!task.ok()) return thrown_as(std::move(task).error(), "Failed to join new file check task");
  return json::Value(*task);
}

}  // namespace vl::commands
