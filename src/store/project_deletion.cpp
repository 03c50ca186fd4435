// Deleting one project or all of them.
#include "store/project_deletion.hpp"

#include <system_error>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "store/metadata.hpp"
#include "store/project_folders.hpp"
#include "store/project_list.hpp"
#include "store/settings_store.hpp"
#include "utils/app_dirs.hpp"
#include "utils/local_source_path.hpp"
#include "utils/file_io.hpp"
#include "utils/log.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

void remove_pack_folder_named(std::string_view project_id, const fs::path& library_root, const std::string& name) {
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

constexpr std::string_view consent_manifest_name = "consent-manifest.json";
constexpr std::uint64_t max_consent_manifest_bytes = 1 << 20;

// Whether a pack's consent manifest (beside its combined folder, or inside it) names the project.
bool pack_names_project(const fs::path& pack, std::string_view project_id) {
  for (const fs::path& manifest : {pack / consent_manifest_name, pack / "combined" / consent_manifest_name}) {
    auto text = utils::read_file_text(manifest, max_consent_manifest_bytes);
    if (!text.ok()) continue;
    auto value = json::parse(*text);
    if (!value.ok()) continue;
    const json::Value* id = value->find("project_id");
    if (id && id->is_string() && id->as_string() == project_id) return true;
  }
  return false;
}

// The pack folders of a project whose record cannot be read: those whose consent manifest names
// it. Their names are plain names inside the library root.
std::vector<std::string> pack_folders_naming(std::string_view project_id, const fs::path& library_root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(library_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (utils::is_plain_name(name) && pack_names_project(it->path(), project_id)) names.push_back(name);
  }
  return names;
}

// The folder names of the project's packs: its record's, or for a project whose record cannot be
// read (its folder holds a damaged file) the packs that name it, told on standard error when none does.
std::vector<std::string> pack_folder_names(std::string_view project_id, const fs::path& data_dir,
                                           const fs::path& library_root) {
  auto record = load_project_metadata(project_id);
  if (record.ok()) return {record->internal_folder_name};
  if (!utils::holds_project_files(data_dir)) return {};
  std::vector<std::string> found = pack_folders_naming(project_id, library_root);
  if (found.empty()) {
    utils::log_warning(fmt::format(
        "[projects] Project '{}' cannot be read ({}); no pack folder in {} names it, so none was removed",
        project_id, record.error().text, utils::quoted_path(library_root.string())));
  }
  return found;
}

// The project's pack folders, each when it is one plain name inside the library root that no other
// project uses. A link there is removed as a link: nothing it points to is touched.
void remove_pack_folders(std::string_view project_id, const fs::path& data_dir, const fs::path& library_root) {
  for (const std::string& name : pack_folder_names(project_id, data_dir, library_root)) {
    remove_pack_folder_named(project_id, library_root, name);
  }
}

}  // namespace

Result<bool> delete_project_folders(std::string_view project_id) {
  // Both folders known before anything is removed
  VL_TRY(fs::path data_dir, utils::project_data_dir(project_id));
  VL_TRY(fs::path library_root, utils::library_root_dir());
  // The pack
  remove_pack_folders(project_id, data_dir, library_root);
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
                                  utils::quoted_path(entry.path.string()), remove_ec.message()));
      continue;
    }
    ++removed;
  }
  return removed;
}

}  // namespace vl::store
