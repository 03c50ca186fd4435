// Choosing and creating the export folder.
#include "commands/export/folder_choice.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "context_pack/bundle_naming.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"
#include "utils/file_io.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace vl::commands::exporting {
namespace {

namespace fs = std::filesystem;

enum class Decision { replace, other_location, cancel, unrecognised };

Decision decide(const platform::MessageAnswer& answer) {
  using Kind = platform::MessageAnswer::Kind;
  switch (answer.kind) {
    case Kind::yes: return Decision::replace;
    case Kind::no: return Decision::other_location;
    case Kind::cancel: return Decision::cancel;
    case Kind::ok: return Decision::unrecognised;
    case Kind::labelled:
      if (answer.label == replace_label) return Decision::replace;
      if (answer.label.find("Other") != std::string::npos) return Decision::other_location;
      if (answer.label == cancel_label) return Decision::cancel;
      return Decision::unrecognised;
  }
  return Decision::unrecognised;
}

std::string display_name(const fs::path& target) {
  const std::string name = target.filename().string();
  if (name.empty() || !utils::is_valid_utf8(name)) return "export";
  return name;
}

// The first entry of the folder that an earlier export of this name did not write, or none.
// An entry that cannot be examined counts as foreign.
std::optional<std::string> first_foreign_entry(const fs::path& folder, std::string_view sanitized) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return folder.filename().string();
  const std::string own_prefix = std::string(sanitized) + "_context_";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    const bool regular = it->symlink_status(type_ec).type() == fs::file_type::regular;
    const bool own = regular && !type_ec &&
                     ((name.starts_with(own_prefix) && context_pack::is_bundle_file_name(name)) ||
                      name == provenance_kit_name);
    if (!own) return name;
  }
  if (ec) return folder.filename().string();
  return std::nullopt;
}

Result<ExportFolderChoice> replace_folder(EventSink& events, const fs::path& parent, std::string_view project_name,
                                          const fs::path& target) {
  // Both forms resolved, so the folder replaced is exactly the one this export would use.
  const fs::path expected = context_pack::sanitized_export_name(parent, project_name);
  std::error_code ec;
  const fs::path expected_real = fs::canonical(expected, ec);
  if (ec) return fail("Cannot verify export path (expected {}): {}", utils::quoted_path(expected.string()), ec.message());
  const fs::path target_real = fs::canonical(target, ec);
  if (ec) return fail("Cannot verify export path (got {}): {}", utils::quoted_path(target.string()), ec.message());
  if (expected_real != target_real) {
    return utils::reported(
        fmt::format("[export] Refusing delete: resolved path mismatch expected {} vs {}",
                    utils::quoted_path(expected_real.string()), utils::quoted_path(target_real.string())),
        fail("Internal error: export folder path did not match expected location."));
  }
  // Only a folder of this export's own files is replaced; a file of that name stays.
  if (!fs::is_directory(fs::symlink_status(target, ec))) {
    const std::string why = std::make_error_code(std::errc::not_a_directory).message();
    return fail("Failed to remove existing export folder: {}", why);
  }
  if (const auto foreign = first_foreign_entry(target, context_pack::sanitize_bundle_name(project_name))) {
    const std::string message =
        fmt::format("The export folder {} was not replaced: it holds {}, which an earlier export did not write.",
                    utils::quoted_path(target.string()), utils::quoted_path(*foreign));
    utils::log_warning(fmt::format("[export] {}", message));
    events.emit(events::export_warning, json::Value::object({{"message", json::Value(message)}}));
    // Not a cancel: the user chose Replace, and the answer says why it did not happen. The warning
    // above is its line.
    return utils::reported(fail_text(message));
  }
  return ExportFolderChoice{target, true};
}

// A hidden sibling of the export folder that no other export (in this process or another) uses.
fs::path sibling_name(const fs::path& folder, std::string_view role) {
  const std::string tag = utils::uuid_v4_text().value_or("0");
  return folder.parent_path() / fmt::format(".{}.{}-{}", folder.filename().string(), role, tag);
}

// The folder, opened and locked without waiting: none when it is not a folder of its own (a link)
// or another export holds it.
utils::FileDescriptor lock_folder(const fs::path& folder) {
  utils::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fd;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return {};
  }
  return fd;
}

// The role of a hidden sibling named by sibling_name for this folder ("exporting", "replaced"),
// or none for any other name.
std::optional<std::string_view> sibling_role(std::string_view name, std::string_view folder_name) {
  if (name.size() < folder_name.size() + 2 || name[0] != '.' || name.substr(1, folder_name.size()) != folder_name ||
      name[folder_name.size() + 1] != '.') {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(folder_name.size() + 2);
  for (const std::string_view role : {std::string_view("exporting"), std::string_view("replaced")}) {
    if (!rest.starts_with(role) || rest.size() <= role.size() || rest[role.size()] != '-') continue;
    const std::string_view tag = rest.substr(role.size() + 1);
    if (tag == "0" || utils::parse_uuid(tag)) return role;
  }
  return std::nullopt;
}

}  // namespace

void remove_abandoned_export_folders(const fs::path& target) {
  const std::string folder_name = target.filename().string();
  if (folder_name.empty()) return;
  // An earlier export set aside is the only copy of it until its successor is in place.
  const bool target_there = utils::name_is_taken(target);
  std::error_code ec;
  fs::directory_iterator it(target.parent_path(), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    const auto role = sibling_role(path.filename().string(), folder_name);
    if (!role || (*role == "replaced" && !target_there)) continue;
    const utils::FileDescriptor held = lock_folder(path);
    if (!held) continue;
    std::error_code removed_ec;
    fs::remove_all(path, removed_ec);
    if (removed_ec) {
      utils::log_warning(fmt::format("[export] Failed to remove the abandoned export folder {}: {}",
                                     utils::quoted_path(path.string()), removed_ec.message()));
    }
  }
}

Result<ExportFolderChoice> choose_export_folder(platform::NativeDialogs* dialogs, EventSink& events, fs::path parent,
                                                std::string_view project_name) {
  for (;;) {
    const fs::path target = context_pack::sanitized_export_name(parent, project_name);
    // Nothing there: a new folder.
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() == fs::file_type::not_found) return ExportFolderChoice{target, false};
    platform::MessageAnswer answer;  // cancel when no one can answer
    if (dialogs) {
      answer = dialogs->ask_three_buttons(
          {std::string(folder_exists_title),
           fmt::format("A folder named \"{}\" already exists here:\n{}\n\nReplace it with a new export, or choose a "
                       "different parent folder.",
                       display_name(target), parent.string()),
           std::string(replace_label), std::string(other_location_label), std::string(cancel_label)});
    }
    switch (decide(answer)) {
      case Decision::cancel:  // 4.
        return cancel_text(std::string(export_cancelled_text));
      case Decision::unrecognised:  // 5.
        utils::log_warning(
            fmt::format("[export] Unrecognized dialog result {}; treating as cancel", platform::describe_answer(answer)));
        return cancel_text(std::string(export_cancelled_text));
      case Decision::other_location: {  // 6.
        const platform::FolderPick pick = dialogs->pick_folder(folder_picker_title, parent);
        switch (pick.kind) {
          case platform::FolderPick::Kind::dismissed:
            continue;
          case platform::FolderPick::Kind::not_local:
            utils::log_warning("[export] Selected folder path could not be converted to a local path");
            return fail("Could not use the selected folder.");
          case platform::FolderPick::Kind::local:
            fs::create_directories(pick.path, ec);
            if (ec) return fail("Failed to access selected folder: {}", ec.message());
            parent = pick.path;
            continue;
        }
        continue;
      }
      case Decision::replace:  // 7.
        return replace_folder(events, parent, project_name, target);
    }
  }
}

namespace {

// Flushes every regular file directly in `folder`, then the folder's own entries.
std::error_code flush_folder_files(const fs::path& folder) {
  const utils::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::error_code(errno, std::generic_category());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || ec) continue;
    const utils::FileDescriptor file(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return std::error_code(errno, std::generic_category());
    if (const std::error_code flushed = utils::flush_to_disk(file.get())) return flushed;
  }
  if (ec) return ec;
  return utils::flush_to_disk(dir.get());
}

}  // namespace

Result<StagedExportFolder> StagedExportFolder::create(ExportFolderChoice choice) {
  remove_abandoned_export_folders(choice.folder);
  const fs::path staging = sibling_name(choice.folder, "exporting");
  std::error_code ec;
  if (!fs::create_directories(staging, ec) || ec) {
    const std::string why = ec ? ec.message() : std::make_error_code(std::errc::file_exists).message();
    return fail("Failed to create export folder: {}", why);
  }
  // Held from here to the end of this export, whichever way it ends.
  utils::FileDescriptor held = lock_folder(staging);
  return StagedExportFolder(std::move(choice), staging, std::move(held));
}

StagedExportFolder::StagedExportFolder(StagedExportFolder&& other) noexcept
    : choice_(std::move(other.choice_)), staging_(std::move(other.staging_)), held_(std::move(other.held_)) {
  other.staging_.clear();
}

StagedExportFolder::~StagedExportFolder() {
  if (staging_.empty()) return;
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

Result<void> StagedExportFolder::move_into_place() {
  const fs::path& target = choice_.folder;
  std::error_code ec;
  // Every file and the folder's entries reach the disk before the export takes its name, so a
  // crash leaves the old export or the whole new one. Only the export's own files are flushed (a
  // flush of the whole file system waits for whatever else is being written there); a file that
  // was flushed as it was written has nothing left to wait for.
  if (const std::error_code flushed = flush_folder_files(staging_)) {
    const std::string why = flushed.message();
    return utils::reported(fmt::format("[export] Failed to write {}: {}", utils::quoted_path(staging_.string()), why),
                           fail("Failed to write {}: {}", utils::path_text(staging_.filename()), why));
  }
  if (!choice_.replaces) {
    // Someone may have made the folder since it was chosen: theirs stays.
    if (utils::name_is_taken(target)) {
      const std::string why = std::make_error_code(std::errc::file_exists).message();
      return fail("Failed to create export folder: {}", why);
    }
    fs::rename(staging_, target, ec);
    if (ec) {
      return fail("Failed to create export folder: {}", ec.message());
    }
    staging_.clear();
    utils::sync_folder(target.parent_path());
    return {};
  }
  // The earlier export steps aside, the new one takes its name, and only then is the old one removed.
  // It is held meanwhile, so no other export takes it for abandoned.
  const utils::FileDescriptor aside_held = lock_folder(target);
  const fs::path aside = sibling_name(target, "replaced");
  fs::rename(target, aside, ec);
  if (ec) {
    return fail("Failed to remove existing export folder: {}", ec.message());
  }
  fs::rename(staging_, target, ec);
  if (ec) {
    std::error_code restore_ec;
    fs::rename(aside, target, restore_ec);
    return fail("Failed to create export folder: {}", ec.message());
  }
  staging_.clear();
  utils::sync_folder(target.parent_path());
  fs::remove_all(aside, ec);
  if (ec) utils::log_warning(fmt::format("[export] Failed to remove the replaced export {}: {}",
                                         utils::quoted_path(aside.string()), ec.message()));
  return {};
}

}  // namespace vl::commands::exporting
