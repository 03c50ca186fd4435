// Reading and writing settings.json.
#include "store/settings_store.hpp"

#include <mutex>
#include <system_error>

#include "json/record.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/text.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

// Held around every write of settings.json and around each load-modify-save.
std::mutex& settings_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<void> save_locked(const model::GlobalSettings& settings) {
  // The target; its folder, alone (not "projects" or "logs")
  VL_TRY(fs::path dir, utils::app_support_dir_path());
  const fs::path target = dir / settings_file_name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create app support directory: {}", ec.message());

  // The previous content as the backup; a failed copy does not stop the save
  if (utils::name_is_taken(target)) {
    std::error_code copy_ec;
    fs::copy_file(target, dir / settings_backup_name, fs::copy_options::overwrite_existing, copy_ec);
  }

  // Then serialise, write the flushed temporary file, rename it over the target
  const std::string text = json::to_indented(settings);
  const fs::path temp = dir / settings_temp_name;
  return utils::replace_file(temp, target, text, "Failed to write settings file", "Failed to rename temp file");
}

}  // namespace

Result<model::GlobalSettings> load_global_settings() {
  VL_TRY(fs::path dir, utils::app_support_dir_path());
  const fs::path file = dir / settings_file_name;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return model::default_global_settings();

  auto text = utils::read_file_text(file, max_settings_bytes);
  if (!text.ok()) return fail("Failed to read settings file: {}", text.error().text);
  if (auto fault = utils::find_utf8_fault(*text)) return fail("Failed to read settings file: {}", fault->message);
  auto settings = json::read_text<model::GlobalSettings>(*text);
  if (!settings.ok()) return fail("Failed to parse settings JSON: {}", settings.error().text);
  return settings;
}

Result<void> save_global_settings(const model::GlobalSettings& settings) {
  std::lock_guard lock(settings_file_mutex());
  return save_locked(settings);
}

Result<void> modify_global_settings(const std::function<bool(model::GlobalSettings&)>& change) {
  std::lock_guard lock(settings_file_mutex());
  VL_TRY(model::GlobalSettings settings, load_global_settings());
  if (!change(settings)) return {};
  return save_locked(settings);
}

}  // namespace vl::store
