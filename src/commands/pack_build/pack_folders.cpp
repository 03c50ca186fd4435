/*
 * Guards and prepares the folders a pack is written into, and hands a project's folder or an
 * exported file to the system's file manager. A folder that is about to be used is examined as it
 * stands, without following a link in its place, so that writing and deleting stay inside the
 * pack. Preparation checks, creates, then checks again, and gives back the path only if both
 * checks pass. Failures travel back as errors, save in the ZIP cleanup, which logs and goes on.
 */
#include "commands/pack_build/pack_folders.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "model/project.hpp"
#include "platform/launch.hpp"
#include "store/metadata.hpp"
#include "utils/app_dirs.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

Result<void> check_pack_folders(std::string_view internal_folder_name) {
  VL_TRY(const fs::path pack, utils::library_project_dir(internal_folder_name));
  // The pack folder has to come first: only the last part of a path is examined unfollowed, so a
  // pack that is itself a link would be walked through when its two subfolders are looked at.
  for (const fs::path& folder : {pack, pack / "combined", pack / "individual"}) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    // The type is tested before the error code, because a missing path may set the code too, and
    // missing is allowed here.
    if (status.type() == fs::file_type::not_found || fs::is_directory(status)) continue;
    if (ec)
      return fail("Failed to prepare pack folder {}: {}", utils::quoted_path(utils::path_text(folder)), ec.message());
    return fail(
        "Failed to prepare pack folder {}: it is a link or a file, not a folder of its own; nothing was "
        "deleted or written",
        utils::quoted_path(utils::path_text(folder)));
  }
  return {};
}

void remove_pack_zips(const fs::path& pack) {
  std::error_code ec;
  fs::directory_iterator it(pack, ec);
  if (ec) return;
  // An increment that fails turns the iterator into the end one, so the loop stops there without a
  // message.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code entry_ec;
    if (!fs::is_regular_file(fs::symlink_status(entry, entry_ec)) || entry_ec) continue;
    // Compared with case, so "a.zip" goes while "a.ZIP" stays; a link to a ZIP was already passed
    // over above.
    if (entry.extension() != ".zip") continue;
    std::error_code rm;
    fs::remove(entry, rm);
    if (rm) {
      utils::log_line(fmt::format("Warning: Failed to remove zip file {}: {}",
                                  utils::quoted_path(utils::path_text(entry)), rm.message()));
    }
  }
}

Result<fs::path> prepare_pack_folders(std::string_view internal_folder_name) {
  VL_TRY_VOID(check_pack_folders(internal_folder_name));
  VL_TRY(const fs::path pack, utils::library_project_dir(internal_folder_name));
  std::error_code ec;
  // An existing link to a folder satisfies create_directories without an error, so creation alone
  // would not notice one.
  fs::create_directories(pack, ec);
  if (ec) return fail("Failed to create varnelith project directory: {}", ec.message());
  fs::create_directories(pack / "combined", ec);
  if (ec) return fail("Failed to create combined directory: {}", ec.message());
  fs::create_directories(pack / "individual", ec);
  if (ec) return fail("Failed to create individual directory: {}", ec.message());
  // Something may have taken a folder's place while they were made.
  VL_TRY_VOID(check_pack_folders(internal_folder_name));
  return pack;
}

Result<fs::path> pack_temp_folder(const fs::path& pack_folder) {
  const fs::path folder = pack_folder / "tmp";
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::not_found) {
    fs::create_directories(folder, ec);
    if (ec) return fail("Failed to create tmp directory: {}", ec.message());
    return folder;
  }
  if (!fs::is_directory(status))
    return fail("{} is a link or a file, not a folder of its own", utils::quoted_path(utils::path_text(folder)));
  return folder;
}

Result<void> open_project_folder(std::string_view project_id, const FolderOpener& open) {
  VL_TRY(const model::ProjectMetadata project, store::load_project_metadata(project_id));
  VL_TRY(const fs::path root, utils::library_root_dir());
  const fs::path folder = root / project.internal_folder_name;
  std::error_code ec;
  // Links are followed here, unlike in the checks above: the folder is only shown, and nothing is
  // written or removed in it.
  if (!fs::exists(folder, ec)) return fail_text("Project directory does not exist");
  if (auto opened = open(folder); !opened) return fail("Failed to open in Finder: {}", opened.error().text);
  return {};
}

Result<void> open_project_folder(std::string_view project_id) {
  return open_project_folder(project_id, [](const fs::path& folder) { return platform::open_path(folder); });
}

Result<void> reveal_in_explorer(const fs::path& file, const platform::ProcessRunner& run) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("Not a file: {}", utils::quoted_path(utils::path_text(file)));
  auto shown = platform::show_in_file_manager(file, run);
  if (!shown) return fail("Failed to reveal in Explorer: {}", shown.error().text);
  return {};
}

}  // namespace vl::commands::build
