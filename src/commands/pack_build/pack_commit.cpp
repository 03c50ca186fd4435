#include "commands/pack_build/pack_commit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "commands/pack_build/output/manifests.hpp"
#include "commands/pack_build/pack_folders.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "model/project.hpp"
#include "store/metadata.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"
#include "utils/parallel_for.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

constexpr std::string_view combined_prefix = "combined/";
constexpr std::string_view side_files[] = {consent_manifest_file, contribution_manifest_file, section_record_file};
// A journal names a pack's few dozen files; anything larger is not ours.
constexpr std::uint64_t max_journal_bytes = 16ull << 20;

bool is_side_file(std::string_view name) {
  return std::find(std::begin(side_files), std::end(side_files), name) != std::end(side_files);
}

// "combined/{plain name}" or a side file's name: a journal naming anything else is not one a
// build wrote, and nothing is renamed or removed by it.
bool is_committed_name(std::string_view relative) {
  if (is_side_file(relative)) return true;
  if (!relative.starts_with(combined_prefix)) return false;
  return utils::is_plain_name(relative.substr(combined_prefix.size()));
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) && !ec;
}

// The regular files directly in a folder, by name.
std::vector<std::string> regular_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_regular(it->path())) names.push_back(utils::path_text(it->path().filename()));
  }
  return names;
}

Result<void> remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return fail("Failed to remove {}: {}", utils::quoted_path(utils::path_text(folder)), ec.message());
  return {};
}

// The files the journal names, none when it is missing or not one a build wrote.
std::optional<std::set<std::string>> read_journal(const fs::path& root) {
  auto text = utils::read_file_text(root / commit_journal_file, max_journal_bytes);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  const json::Value* files = value ? value->find("files") : nullptr;
  if (!files || !files->is_array()) return std::nullopt;
  std::set<std::string> out;
  for (const json::Value& file : files->as_array()) {
    if (!file.is_string() || !is_committed_name(file.as_string())) return std::nullopt;
    out.insert(file.as_string());
  }
  return out;
}

// Every entry of "combined" and every side file that the new pack does not hold goes; so do the
// pack folder's ZIP files, which only a complete build removes.
void remove_unlisted(const fs::path& pack, const std::set<std::string>& files) {
  std::error_code ec;
  const fs::path combined = pack / "combined";
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(combined, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = std::string(combined_prefix) + utils::path_text(it->path().filename());
    if (!files.contains(relative)) gone.push_back(it->path());
  }
  for (const std::string_view name : side_files) {
    if (!files.contains(std::string(name))) gone.push_back(pack / name);
  }
  for (const fs::path& path : gone) {
    std::error_code rm;
    // A link goes as a link; a folder with what it holds.
    if (fs::is_directory(fs::symlink_status(path, rm))) {
      fs::remove_all(path, rm);
    } else {
      fs::remove(path, rm);
    }
    if (rm) {
      utils::log_warning(
          fmt::format("[varnelith] Failed to remove {}: {}", utils::quoted_path(utils::path_text(path)), rm.message()));
    }
  }
  remove_pack_zips(pack);
}

// Puts the files of a decided commit in place: the staged ones still there renamed over the
// pack's, the unlisted ones removed, the folders flushed. Safe to run again after any interruption.
Result<void> put_in_place(const fs::path& pack, const fs::path& root, const std::set<std::string>& files) {
  std::error_code ec;
  const fs::file_status combined = fs::symlink_status(pack / "combined", ec);
  if (combined.type() != fs::file_type::not_found && !fs::is_directory(combined)) {
    return fail("Failed to finish the pack's commit: {} is not a folder of its own",
                utils::quoted_path(utils::path_text(pack / "combined")));
  }
  fs::create_directories(pack / "combined", ec);
  if (ec) return fail("Failed to finish the pack's commit: {}", ec.message());
  for (const std::string& relative : files) {
    const fs::path staged = root / relative;
    if (!is_regular(staged)) continue;  // in place already, or kept from the last pack
    if (const std::error_code moved = utils::rename_over(staged, pack / relative)) {
      return fail("Failed to put {} in place: {}", relative, moved.message());
    }
  }
  remove_unlisted(pack, files);
  utils::sync_folder(pack / "combined");
  utils::sync_folder(pack);
  return {};
}

}  // namespace

Result<void> recover_pack_commit(const fs::path& pack) {
  const fs::path root = pack / staging_folder_name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(root, ec);
  if (status.type() == fs::file_type::not_found) return {};
  // Never followed: only a build makes this folder.
  if (!fs::is_directory(status)) {
    fs::remove(root, ec);
    if (ec) return fail("Failed to remove {}: {}", utils::quoted_path(utils::path_text(root)), ec.message());
    return {};
  }
  const std::optional<std::set<std::string>> files = read_journal(root);
  // A build that never reached its commit: the pack is the last complete one.
  if (!files) return remove_folder(root);
  VL_TRY_VOID(put_in_place(pack, root, *files));
  // What is left is the journal alone; it is looked at again by the next build if it stays.
  if (auto removed = remove_folder(root); !removed) utils::log_warning("[varnelith] " + removed.error().text);
  return {};
}

Result<void> recover_project_pack(std::string_view project_id) {
  // A project that cannot be read has its failure told by whoever reads it next.
  // Only the pack's folder is needed: not the file rows.
  const auto loaded = store::load_project_record(project_id);
  if (!loaded) return {};
  const model::ProjectSummary& project = *loaded;
  if (!utils::is_plain_name(project.internal_folder_name)) return {};
  VL_TRY_VOID(check_pack_folders(project.internal_folder_name));
  VL_TRY(const fs::path pack, utils::library_project_dir(project.internal_folder_name));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(pack, ec))) return {};
  return recover_pack_commit(pack);
}

Result<PackStaging> PackStaging::open(const fs::path& pack_folder) {
  VL_TRY_VOID(recover_pack_commit(pack_folder));
  const fs::path root = pack_folder / staging_folder_name;
  std::error_code ec;
  // A staging folder that recovery could not remove is never staged into: the next recovery would
  // take its journal, or a file it still holds, for this build's.
  if (fs::symlink_status(root, ec).type() != fs::file_type::not_found) VL_TRY_VOID(remove_folder(root));
  fs::create_directories(root / "combined", ec);
  if (ec) return fail("Failed to create {}: {}", utils::quoted_path(utils::path_text(root)), ec.message());
  return PackStaging(pack_folder, root);
}

PackStaging::PackStaging(PackStaging&& other) noexcept
    : pack_(std::move(other.pack_)),
      root_(std::move(other.root_)),
      kept_(std::move(other.kept_)),
      done_(other.done_),
      decided_(other.decided_),
      replaced_(std::move(other.replaced_)),
      removal_(std::move(other.removal_)) {
  other.done_ = true;
}

PackStaging::~PackStaging() { discard(); }

void PackStaging::discard() {
  if (done_) return;
  done_ = true;
  for (const fs::path& file : replaced_) (void)::unlink(file.c_str());
  if (auto removed = remove_folder(root_); !removed) utils::log_warning("[varnelith] " + removed.error().text);
}

void PackStaging::keep_current_files() {
  for (const std::string& name : regular_files_in(pack_ / "combined")) {
    if (!is_regular(combined() / name)) keep(std::string(combined_prefix) + name);
  }
  for (const std::string_view name : side_files) {
    if (is_regular(pack_ / name) && !is_regular(side() / name)) keep(std::string(name));
  }
}

Result<void> PackStaging::commit(const std::function<void()>& before_renames) {
  std::set<std::string> files = kept_;
  std::vector<fs::path> staged;
  for (const std::string& name : regular_files_in(combined())) {
    files.insert(std::string(combined_prefix) + name);
    staged.push_back(combined() / name);
  }
  for (const std::string_view name : side_files) {
    if (!is_regular(side() / name)) continue;
    files.insert(std::string(name));
    staged.push_back(side() / name);
  }
  // On disk before the journal that makes them the pack: a crash after it finds them whole.
  // Every file's writeback is started before the first is waited for, so that the disk takes them
  // together rather than one after another (the 40 files of a 5,000-document pack, 33 MB: 47-59 ms
  // flushed one by one, 41-43 ms so, on the 8-core build machine).
  std::vector<utils::FileDescriptor> opened;
  opened.reserve(staged.size());
  for (const fs::path& path : staged) {
    utils::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
      return fail("Failed to write the new pack: {}",
                  utils::os_error_text(std::error_code(errno, std::generic_category())));
    }
    (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    opened.push_back(std::move(fd));
  }
  for (const utils::FileDescriptor& fd : opened) {
    if (const std::error_code flushed = utils::flush_to_disk(fd.get())) {
      return fail("Failed to write the new pack: {}", utils::os_error_text(flushed));
    }
  }
  utils::sync_folder(combined());
  json::Array names;
  for (const std::string& file : files) names.push_back(json::Value(file));
  const std::string journal = json::write_compact(json::Value::object({{"files", json::Value(std::move(names))}}));
  VL_TRY_VOID(utils::replace_file(root_ / ".commit.json.tmp", root_ / commit_journal_file, journal,
                                  "Failed to write the new pack", "Failed to write the new pack"));
  // Decided: from here on the staging folder is the pack's next state, never discarded.
  done_ = true;
  decided_ = true;
  if (before_renames) before_renames();
  set_aside_replaced(files);
  if (auto finished = put_in_place(pack_, root_, files); !finished) {
    return fail("{} (the next build or export finishes putting the new pack in place)", finished.error().text);
  }
  remove_later();
  return {};
}

void PackStaging::set_aside_replaced(const std::set<std::string>& files) {
  const fs::path aside = root_ / replaced_folder_name;
  std::error_code ec;
  if (!fs::create_directory(aside, ec) || ec) return;
  for (const std::string& relative : files) {
    const fs::path target = pack_ / relative;
    if (!is_regular(root_ / relative) || !is_regular(target)) continue;
    // The link keeps the replaced file's blocks until the staging folder goes, after the commit:
    // freed by the rename itself, they would hold the commit up.
    fs::path link = aside / std::to_string(replaced_.size());
    if (::link(target.c_str(), link.c_str()) == 0) replaced_.push_back(std::move(link));
  }
}

void PackStaging::remove_later() {
  // Without its journal the folder is one the next build removes, should this removal not end.
  std::error_code ec;
  fs::remove(root_ / commit_journal_file, ec);
  auto remove = [root = root_, replaced = std::move(replaced_)] {
    // The replaced files first, a few at once: freeing one is the file system's slow part, and
    // it frees several side by side faster than one after another.
    utils::parallel_for(replaced.size(), 4, [&](std::size_t i) { (void)::unlink(replaced[i].c_str()); }, 1);
    if (auto removed = remove_folder(root); !removed) utils::log_warning("[varnelith] " + removed.error().text);
  };
  try {
    removal_ = std::async(std::launch::async, remove);
  } catch (const std::system_error&) {
    remove();  // no thread to spare
  }
}

}  // namespace vl::commands::build
