// The scanning stage, the build's first: the project read (its record, its selection and the
// pack's last record), its status saved as "in_progress" and the pack folders prepared.
// Takes: the request and the global settings. Hands on: the project, the one database connection,
// the display paths, the conversion stamp and, started on threads of their own, the selection's
// walk, its file-tree section, the last conversion state, the seeded names and the file maps (see
// the list of background tasks in build_run.hpp); `confirmed_unchanged` when the inputs are still
// as a full check confirmed them.
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_record.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/output/file_tree.hpp"
#include "commands/pack_build/pack_commit.hpp"
#include "commands/pack_build/pack_folders.hpp"
#include "commands/pack_build/processing/conversion_state.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/scan_local_path.hpp"
#include "json/record.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

Result<void> save_project(BuildRun& run) {
  if (!run.db) return fail("{}", run.db_error);
  return store::save_project_metadata(*run.db, run.project.project_id, run.project);
}

// The status alone, for a project read from its database a moment ago: the rest of its record is
// as stored, and writing it all again (an exported project's snapshot is hundreds of kilobytes)
// was most of the save. A project read from its older file, or whose row went meanwhile, is saved
// whole.
Result<void> save_in_progress(BuildRun& run, bool read_from_database) {
  if (!run.db) return fail("{}", run.db_error);
  if (read_from_database) {
    VL_TRY_VOID(store::save_varnelith_status(*run.db, run.project.project_id, model::BuildStatus::in_progress));
    if (run.db->changes() > 0) return {};
  }
  return save_project(run);
}

// Enough for the write-ahead log frames of the one status update.
constexpr off_t failure_reserve_bytes = 64 * 1024;

// A disk that fills up during the build would leave no room to record its failure; the room is
// taken beforehand, beside the database. Without it the build goes on (the record may then fail).
fs::path reserve_room_for_failure(std::string_view project_id) {
  auto folder = utils::project_data_dir(project_id);
  if (!folder) return {};
  const fs::path file = *folder / "build-failure.reserve";
  utils::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return {};
  const bool reserved = ::posix_fallocate(fd.get(), 0, failure_reserve_bytes) == 0;
  fd.reset();
  if (!reserved) {
    std::error_code ec;
    fs::remove(file, ec);
    return {};
  }
  return file;
}

// The settings every document of the build is made under (the anonymization rules read once, for
// the stamp and the conversions), known as soon as the project is read.
void settle_conversion_stamp(BuildRun& run, db::Connection* c) {
  if (run.project.anonymization_enabled && c) {
    if (auto rules = store::get_anonymization_rules(*c, run.project.project_id)) {
      for (const model::AnonymizationRule& rule : *rules) run.anonymization_rules.push_back(json::to_value(rule));
    }
  }
  run.conversion_stamp = conversion_stamp({.consent = run.consent(),
                                           .anonymize = run.project.anonymization_enabled,
                                           .anonymization_rules = run.anonymization_rules,
                                           .summaries = run.summaries_on()});
}

// The selection walked on a thread of its own, from the moment the project is read: it needs only
// the selection and its settings, which the file rows do not change.
std::future<WalkedSelection> start_walk(const BuildRun& run, std::optional<std::string> expected) {
  return std::async(std::launch::async, [selected = run.project.selected_paths, excluded = run.excluded,
                                         markdown = run.project.convert_markdown_sources, &cancel = run.cancel,
                                         expected = std::move(expected)]() mutable {
    return walk_selection(selected, excluded, markdown, std::move(expected), cancel);
  });
}

FileRowsRead read_file_rows(db::Connection& c, const std::string& project_id) {
  FileRowsRead out;
  out.rows = store::load_file_rows_into(c, project_id, out.maps, store::FileMaps::names_only);
  return out;
}

// The same on a connection and a thread of their own.
std::future<FileRowsRead> read_file_rows_aside(const std::string& project_id) {
  return std::async(std::launch::async, [project_id] {
    auto c = store::open_metadata_db(project_id);
    if (!c) return FileRowsRead{.rows = fail_text(c.error().text)};
    return read_file_rows(*c, project_id);
  });
}

// Moves what the rows filled of the per-file maps into the run's project, which has none of them.
void take_file_maps(model::ProjectMetadata& project, model::ProjectMetadata& maps) {
  project.output_filenames = std::move(maps.output_filenames);
  project.checksums = std::move(maps.checksums);
  project.file_sizes = std::move(maps.file_sizes);
  project.file_modified_timestamps = std::move(maps.file_modified_timestamps);
  project.text_extractable = std::move(maps.text_extractable);
}

// Whether the inputs are still as a full check confirmed them in the pack's record. Only then is
// the walk waited for; any other pack has its rows read while the walk goes on. A walk that matched
// the listing but not the rest made no route: the selection is walked again, to the end.
// The documents' times are kept for a checking that may follow.
bool confirmed_at_scanning(BuildRun& run, db::Connection& c, const fs::path& pack, const BuildRecord& record) {
  auto documents = std::async(std::launch::async, [&pack, &run] {
    return documents_digest(pack / "individual", &run.document_times);
  });
  auto rows = store::file_rows_digest(c, run.project.project_id);
  // A walk that takes longer than the digest leaves time to read the rows a rebuild would need.
  if (run.walk.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    run.file_rows_aside = read_file_rows_aside(run.project.project_id);
  }
  WalkedSelection walked = run.walk.get();
  const std::optional<std::string> documents_now = documents.get();
  if (!documents_now) run.document_times.clear();
  if (rows && documents_now && still_as_confirmed(run, record, pack, walked, *rows, *documents_now)) {
    run.walked.emplace(std::move(walked));
    return true;
  }
  if (walked.listing.matched) {
    walked = walk_selection(run.project.selected_paths, run.excluded, run.project.convert_markdown_sources,
                            std::nullopt, run.cancel);
  }
  run.walked.emplace(std::move(walked));
  return false;
}

// A project's first build converts every file it finds: its workers start while checking walks
// and hashes the files, not when the first file reaches them. They do not warm up: the files
// themselves touch what they use, and a folder without PDFs never loads what those need. A later
// build that scanning did not find unchanged converts what changed, often one file: one worker
// starts ahead (a worker's start was most of a one-file edit's processing), the others on demand.
// Each starts as soon as scanning knows the build is not unchanged, while the rest of scanning
// and checking run.
// `rebuild`: the project has file rows, and the build is not forced to convert every file.
void start_workers_ahead(BuildRun& run, bool rebuild) {
  if (run.workers_starting.valid() || run.confirmed_unchanged || run.project.selected_paths.empty() ||
      run.summaries_on()) {
    return;
  }
  const bool converts_all = !rebuild || run.request.force_full;
  const std::size_t workers = converts_all ? std::max(1u, std::thread::hardware_concurrency()) : 1u;
  try {
    run.workers_starting =
        std::async(std::launch::async, [workers] { core::start_conversion_workers(workers, core::WarmUp::no); });
  } catch (const std::system_error&) {
    // No thread to spare: the files start their workers as they come.
  }
}

}  // namespace

Result<void> scanning_stage(BuildRun& run) {
  enter_stage(run.events, run.request.project_id, "scanning", "Scanning selected items", std::nullopt);
  // The one connection of the run: the project, its file rows (read once for the record's maps
  // and for checking), the status saves and every per-item query go through it.
  std::optional<db::Connection> connection;
  const bool read_from_database = store::metadata_db_exists(run.request.project_id);
  if (read_from_database) {
    auto opened = store::open_metadata_db(run.request.project_id);
    if (!opened) return pack_error(run, opened.error().text);
    connection.emplace(std::move(*opened));
    auto project = store::load_project_without_file_rows(*connection, run.request.project_id);
    if (!project) return pack_error(run, project.error().text);
    run.project = std::move(*project);
  } else {
    auto project = store::load_project_metadata(run.request.project_id);
    if (!project) return pack_error(run, project.error().text);
    run.project = std::move(*project);
  }

  const std::optional<std::string_view> root =
      run.project.project_root_path ? std::optional<std::string_view>(*run.project.project_root_path) : std::nullopt;
  run.display_roots = context_pack::collect_base_paths(run.project.selected_paths, root);
  run.display_paths = context_pack::DisplayPaths(run.display_roots);
  run.excluded = normalized_excluded_paths(run.project.excluded_paths);
  run.file_tree_section = std::async(std::launch::async, [selected = run.project.selected_paths,
                                                            roots = run.display_roots, excluded = run.excluded] {
                            return build_file_tree_section(selected, roots, excluded);
                          }).share();
  // The pack folder is read from only once checked; preparing the folders checks them again
  // before anything is written there.
  std::optional<fs::path> checked_pack;
  if (check_pack_folders(run.project.internal_folder_name)) {
    if (auto pack = utils::library_project_dir(run.project.internal_folder_name)) checked_pack = std::move(*pack);
  }
  // A commit a kill cut short is finished (or a staging without one removed) before anything of
  // the pack is read.
  if (checked_pack) {
    if (auto recovered = recover_pack_commit(*checked_pack); !recovered) return pack_error(run, recovered.error().text);
  }
  std::optional<BuildRecord> confirmed;
  if (connection && checked_pack && !run.request.force_full) confirmed = confirmed_build_record(*checked_pack);
  run.walk = start_walk(run, confirmed ? std::optional<std::string>(confirmed->confirmed->listing) : std::nullopt);
  if (connection) settle_conversion_stamp(run, &*connection);
  if (confirmed) {
    run.confirmed_unchanged = confirmed_at_scanning(run, *connection, *checked_pack, *confirmed);
    // A pack its record confirmed has file rows: its rebuild converts what changed.
    if (!run.confirmed_unchanged) start_workers_ahead(run, true);
  }
  // The last conversion state is read while the file rows load, and so is the record of the parts.
  if (checked_pack && !run.confirmed_unchanged) {
    run.previous_state = std::async(std::launch::async, [pack = *checked_pack] { return read_conversion_state(pack); });
    if (!run.request.force_full) {
      run.kept_record = std::async(std::launch::async, [pack = *checked_pack, settings = section_settings_key(run),
                                                        notice = part_notice(run.consent()).size(),
                                                        read_documents = run.document_times.empty()] {
        return read_kept_record(pack, settings, notice, read_documents);
      });
    }
  }
  if (connection && !run.confirmed_unchanged) {
    FileRowsRead read = run.file_rows_aside.valid() ? run.file_rows_aside.get() : FileRowsRead{};
    // Read on the run's connection when they were not read aside, or could not be.
    if (!read.rows) read = read_file_rows(*connection, run.request.project_id);
    if (!read.rows) return pack_error(run, read.rows.error().text);
    take_file_maps(run.project, read.maps);
    if (*read.rows) {
      run.stored_rows = std::move(*read.rows.value());
      // Nothing reads these maps before checking ends; made beside it, they are off the build's path.
      run.file_maps_filled = std::async(std::launch::async, [&run] { store::fill_file_maps(run.project, run.stored_rows); });
    }
  }
  if (connection) run.db.emplace(std::move(*connection));

  // A project read from its older file gets its database here.
  if (!run.db) {
    auto connection = store::open_metadata_db(run.project.project_id);
    if (connection) {
      run.db.emplace(std::move(*connection));
      if (auto rows = store::load_file_metadata_rows(*run.db, run.project.project_id)) {
        run.stored_rows = store::StoredFileRows::from(*rows);
      }
    } else {
      run.db_error = connection.error().text;
    }
    settle_conversion_stamp(run, run.db ? &*run.db : nullptr);
  }

  start_workers_ahead(run, !run.stored_rows.empty());
  // Nothing changes the stored names before checking names the files.
  if (!run.confirmed_unchanged) {
    run.seeded_names = std::async(std::launch::async, [&run] { return seed_name_counter(run.project.output_filenames); });
  }
  // A build that its inputs show unchanged writes nothing but its final record, which says
  // "complete" a moment later: the record is not written a second time to say "in_progress".
  // Should it fail all the same, its failure is recorded like any other build's.
  run.project.varnelith_status = json::enum_text(model::BuildStatus::in_progress);
  if (!run.confirmed_unchanged) {
    if (auto saved = save_in_progress(run, read_from_database); !saved) {
      return pack_error(run, saved.error().text);
    }
  }
  run.in_progress_saved = true;
  run.failure_reserve = reserve_room_for_failure(run.project.project_id);

  // Before anything is deleted: a link in place of a pack folder would lead the build into a user's folder.
  if (auto checked = check_pack_folders(run.project.internal_folder_name); !checked) {
    return pack_error(run, checked.error().text);
  }
  auto folder = prepare_pack_folders(run.project.internal_folder_name);
  if (!folder) return pack_error(run, folder.error().text);
  run.pack_folder = *folder;
  if (!run.previous_state.valid() && !run.confirmed_unchanged) {
    run.previous_state = std::async(std::launch::async, [pack = run.pack_folder] { return read_conversion_state(pack); });
  }
  run.combined = run.pack_folder / "combined";
  run.individual = run.pack_folder / "individual";
  std::error_code ec;
  if (!fs::is_directory(run.combined, ec)) {
    utils::log_error(fmt::format("[varnelith] Combined directory does not exist: {}", utils::path_text(run.combined)));
  }
  if (!fs::is_directory(run.individual, ec)) {
    utils::log_error(
        fmt::format("[varnelith] Individual directory does not exist: {}", utils::path_text(run.individual)));
  }

  return {};
}

}  // namespace vl::commands::build
