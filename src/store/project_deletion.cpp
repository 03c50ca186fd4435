// Deleting one project or all of them.
#include "store/project_deletion.hpp"

#include <system_error>

#include <fmt/format.h>

#include "store/metadata.hpp"
#include "store/project_folders.hpp"
#include "store/project_list.hpp"
#include "store/settings_store.hpp"
#include "utils/app_dirs.hpp"
#include "utils/log.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

// The project's pack folder, when it is one plain name inside the library root that no other
// project uses. A link there is removed as a link: nothing it points to is touched.
void remove_pack_folder(std::string_view project_id, const fs::path& library_root) {
  auto record = load_project_metadata(project_id);
  if (!record.ok()) return;
  const std::string& name = record->internal_folder_name;
  if (!utils::is_plain_name(name)) return;
  auto in_use = internal_folder_names_in_use(project_id);
  if (!in_use.ok() || in_use->contains(name)) return;

  const fs::path folder = library_root / name;
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_symlink(status)) {
    fs::remove(folder, ec);
    return;
  }
  // remove_all does not follow the links it meets inside the folder; a failure is passed over.
  fs::remove_all(folder, ec);
}

}  // namespace

Result<bool> delete_project_folders(std::string_view project_id) {
  // Both folders known before anything is removed
  VL_TRY(fs::path data_dir, utils::project_data_dir(project_id));
  VL_TRY(fs::path library_root, utils::library_root_dir());
  // The pack
  remove_pack_folder(project_id, library_root);
  // The data folder
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(data_dir, ec));
  if (ec || !exists) return false;
  fs::remove_all(data_dir, ec);
  if (ec) return fail("Failed to delete project directory: {}", ec.message());
  // The remembered project; failures are passed over
  (void)modify_global_settings([&](model::GlobalSettings& s) {
    if (s.last_project_id != project_id) return false;
    s.last_project_id.reset();
    return true;
  });
  return true;
}

Result<std::uint32_t> delete_all_project_folders() {
  VL_TRY(fs::path dir, utils::ensure_app_support_dir());
  const fs::path projects = dir / utils::projects_dir_name;
  std::error_code ec;
  const auto status = fs::status(projects, ec);
  if (ec || !fs::exists(status)) return std::uint32_t{0};
  VL_TRY(std::vector<FolderEntry> entries,
         list_folder(projects, {"Failed to read projects directory", "Failed to read directory entry"}));
  std::uint32_t removed = 0;
  for (const FolderEntry& entry : entries) {
    if (!entry.is_directory) continue;
    std::error_code remove_ec;
    fs::remove_all(entry.path, remove_ec);
    if (remove_ec) {
      utils::log_line(fmt::format("Warning: Failed to delete project directory {}: {}",
                                  utils::quoted_for_log(entry.path.string()), remove_ec.message()));
      continue;
    }
    ++removed;
  }
  return removed;
}

}  // namespace vl::store
