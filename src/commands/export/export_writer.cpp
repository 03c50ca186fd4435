// The export writer.
#include "commands/export/export_writer.hpp"

#include <time.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/export/combined_files.hpp"
#include "commands/export/folder_choice.hpp"
#include "commands/export/provenance_kit.hpp"
#include "commands/pack_build/combining/large_buffer.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/output/file_tree.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/bundle_index.hpp"
#include "context_pack/bundle_layout.hpp"
#include "context_pack/bundle_naming.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "context_pack/export_frontmatter.hpp"
#include "context_pack/scan_local_path.hpp"
#include "context_pack/section_breakdown.hpp"
#include "json/reader.hpp"
#include "model/contribution.hpp"
#include "store/metadata.hpp"
#include "store/provenance.hpp"
#include "store/settings_store.hpp"
#include "utils/app_dirs.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"
#include "utils/parallel_for.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"

namespace vl::commands::exporting {
namespace {

namespace fs = std::filesystem;
namespace cp = context_pack;

constexpr std::string_view instructions_purpose =
    "Guidance for LLMs reading this bundle. Not content to analyze or summarize.";
constexpr std::string_view consent_directive_with_manifest =
    "Content included in this pack was included under the project consent settings. Use only as permitted.";
constexpr std::string_view consent_directive_without_manifest = "No consent manifest was written for this pack.";
constexpr std::string_view image_only_pdfs_instruction =
    "At least one PDF in this context pack was classified as image-only (pages look like scanned images with no "
    "extractable text). The corresponding sections contain a short in-file notice that OCR is required before that "
    "material can be used as searchable text. Prefer targeted retrieval of those sections and verify OCR before "
    "search, summarization, or citations.";
constexpr std::string_view appendix_table_head =
    "| File ID | Sections | Token estimate | Pack section #s |\n"
    "| ------- | -------- | -------------- | ----------------- |\n";

json::Value progress_value(std::string_view stage, unsigned current, unsigned total, unsigned percent) {
  json::Object o;
  o.append("stage", json::Value(stage));
  o.append("current", json::Value(current));
  o.append("total", json::Value(total));
  o.append("percent", json::Value(percent));
  return json::Value(std::move(o));
}

struct LocalParts {
  std::tm tm{};
  std::uint32_t nanos = 0;
};

LocalParts local_parts(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(time.time_since_epoch());
  auto secs = duration_cast<seconds>(since);
  if (secs > since) secs -= seconds(1);  // floor for times before the epoch
  LocalParts parts;
  parts.nanos = static_cast<std::uint32_t>((since - secs).count());
  const std::time_t t = static_cast<std::time_t>(secs.count());
  localtime_r(&t, &parts.tm);
  return parts;
}

std::optional<json::Value> read_json_file(const fs::path& path) {
  auto text = utils::read_file_text(path, build::max_manifest_bytes);
  if (!text.ok()) return std::nullopt;
  auto value = json::parse(*text);
  if (!value.ok()) return std::nullopt;
  return std::move(*value);
}

std::optional<model::ContributionManifest> read_manifest(const fs::path& path) {
  auto text = utils::read_file_text(path, build::max_manifest_bytes);
  if (!text.ok()) return std::nullopt;
  auto manifest = model::read_contribution_manifest(*text);
  if (!manifest.ok()) return std::nullopt;
  return std::move(*manifest);
}

bool training_allowed(const std::optional<json::Value>& consent) {
  if (!consent) return false;
  const json::Value* defaults = consent->find("default_consent");
  const json::Value* allowed = defaults ? defaults->find("training_allowed") : nullptr;
  return allowed && allowed->is_bool() && allowed->as_bool();
}

std::string appendix_text(const cp::SectionBreakdown& breakdown, std::string_view file_structure) {
  std::string out = "## Structural Breakdown (Machine-Oriented)\n\n";
  out += fmt::format("* **Total sections:** {}\n", breakdown.total_sections);
  out += fmt::format("* **Total estimated tokens:** {}\n\n", breakdown.total_tokens);
  out += appendix_table_head;
  for (const cp::FileBreakdown& f : breakdown.files) {
    out += fmt::format("| {} | {} | {} | {} |\n", f.file_id, f.sections, f.token_estimate, f.pack_sections);
  }
  out += "---\n\n";
  // Trimmed, it never ends with a line feed; an empty tree still closes with one.
  out += text::trim(file_structure);
  out += '\n';
  return out;
}

// Files in the order of their first navigation entry.
std::vector<std::string> navigation_file_order(const cp::ContextPackNavigationV1& navigation) {
  std::vector<std::string> order;
  order.reserve(navigation.entries.size());
  for (const cp::ContextPackNavEntryV1& e : navigation.entries) order.push_back(e.file_id);
  return order;  // duplicates are passed over by the grouping
}

// The pack's own block of the front matter: what it is, where it came from, who wrote it.
cp::VarnelithMetadataV3 pack_metadata(const model::ProjectMetadata& project, const std::string& generated_at,
                                      std::uint32_t version, const build::SelectionRoute& route,
                                      const build::LocalInputs& inputs, const std::optional<json::Value>& consent,
                                      const std::optional<model::ContributionManifest>& manifest) {
  cp::VarnelithMetadataV3 metadata;
  metadata.schema_version = "v3";
  metadata.project_name = project.project_name;
  metadata.context_pack_id = fmt::format("{}-{}", project.project_id, project.internal_folder_name);
  metadata.generated_at = generated_at;
  metadata.version = version;
  metadata.source_summary.file_count = inputs.local_files.size();
  metadata.source_summary.email_thread_count = route.email_threads.size();
  metadata.source_summary.folder_paths = inputs.folder_paths;
  metadata.consent = {consent.has_value(), training_allowed(consent), true};
  if (manifest) {
    for (const model::ManifestAuthor& a : manifest->authors) metadata.authorship.push_back({a.author_id, a.name});
  }
  return metadata;
}

cp::VarnelithInstructionsV3 pack_instructions(const std::optional<json::Value>& consent, std::string_view text) {
  cp::VarnelithInstructionsV3 instructions;
  instructions.purpose = instructions_purpose;
  instructions.traversal = cp::default_traversal();
  instructions.consent_directive = consent ? consent_directive_with_manifest : consent_directive_without_manifest;
  if (text.find(image_only_pdf_notice) != std::string::npos) instructions.image_only_pdfs = std::string(image_only_pdfs_instruction);
  return instructions;
}

// The sections per file: from the contribution manifest, else from the project's section list,
// else, when neither has any, from the combined text itself.
Result<cp::SectionBreakdown> pack_section_breakdown(const std::optional<model::ContributionManifest>& manifest,
                                                    std::string_view project_id, std::string_view text,
                                                    const std::optional<cp::ContextPackNavigationV1>& navigation,
                                                    const std::optional<std::vector<std::string>>& file_order) {
  std::vector<cp::SectionRow> rows;
  if (manifest) {
    for (const model::ManifestSection& s : manifest->sections) rows.push_back({s.file_id, s.section_index, s.token_estimate});
  } else {
    auto listed = store::list_sections(project_id);
    if (!listed.ok()) return fail("Failed to list sections: {}", listed.error().text);
    for (const store::SectionListEntry& s : *listed) rows.push_back({s.file_id, s.section_index, s.token_estimate});
  }
  cp::SectionBreakdown breakdown = cp::group_sections_by_file(rows, file_order);
  if (breakdown.total_sections == 0) {
    const std::vector<cp::SectionRow> from_text = cp::parse_content_sections(text, navigation);
    if (!from_text.empty()) breakdown = cp::group_sections_by_file(from_text, file_order);
  }
  return breakdown;
}

// What every bundle file shares; each part adds its own pieces of the text.
struct BundleCommon {
  const cp::VarnelithMetadataV3& metadata;
  const cp::VarnelithInstructionsV3& instructions;
  const std::vector<cp::VarnelithIndexEntryV3>& index;
  std::string_view appendix;
  std::string_view human_readers;
};

// The room one part is assembled in, kept from one part to the next on the thread that writes
// them: each bundle is about the size of the last, and fresh pages cost more than the copy.
struct PartRoom {
  cp::ExportV3Frontmatter head;  // the shared blocks, its own part number; the index is not read
  std::string yaml;
  std::string bundle;
  std::vector<std::string_view> content;
};

// The rooms of the threads writing parts: each takes one that is free and gives it back.
class PartRooms {
 public:
  PartRooms(const BundleCommon& common, std::size_t bundle_bytes) : common_(common), bundle_bytes_(bundle_bytes) {}
  std::unique_ptr<PartRoom> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<PartRoom> room = std::move(free_.back());
        free_.pop_back();
        return room;
      }
    }
    auto room = std::make_unique<PartRoom>();
    room->head.varnelith = common_.metadata;
    room->head.varnelith_instructions = common_.instructions;
    build::reserve_large_buffer(room->bundle, bundle_bytes_);
    return room;
  }
  void give_back(std::unique_ptr<PartRoom> room) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(room));
  }

 private:
  const BundleCommon& common_;
  std::size_t bundle_bytes_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PartRoom>> free_;
};

// Why one part was not written: its error, and the line that tells it when it is the one told.
struct PartFailure {
  Error error;
  std::optional<std::string> line;
};

// Assembles, checks and writes part k (from 1) of `parts` into the staging folder, flushed to
// disk: the writes of the parts still being assembled overlap with it.
std::optional<PartFailure> write_bundle_part(const std::vector<std::vector<std::string_view>>& parts, std::size_t k,
                                             const BundleCommon& common, const cp::ExportV3Frontmatter& whole,
                                             const cp::IndexYamlV3& index_yaml, const std::string& base_name,
                                             const fs::path& staging, PartRoom& room) {
  const std::string file_name = cp::bundle_file_name(base_name, parts.size(), k);
  if (parts.size() > 1) {
    room.head.varnelith.part = static_cast<std::uint32_t>(k);
    room.head.varnelith.total_parts = static_cast<std::uint32_t>(parts.size());
  }
  if (auto made = cp::serialize_front_matter_v3(room.head, index_yaml, room.yaml); !made.ok()) {
    return PartFailure{vl::fail("Failed to serialize export YAML: {}", made.error().text), std::nullopt};
  }
  // The appendix heading must open a line of its own, whatever the part ends with.
  const std::vector<std::string_view>& part = parts[k - 1];
  room.content.clear();
  cp::add_part_pieces(part, room.content);
  if (part.empty() || !part.back().ends_with('\n')) room.content.emplace_back("\n");
  cp::assemble_bundle_body_into(room.bundle, room.yaml, room.content, common.appendix, common.human_readers);
  // The first bundle is read back whole, which checks the serializer; the others are checked
  // against the front matter they were written from, without parsing the full index again. The
  // part number is no part of the checks.
  const Result<void> valid =
      k == 1 ? cp::validate_bundle_v3(room.bundle) : cp::validate_bundle_v3_as_written(room.bundle, whole);
  if (!valid.ok()) {
    return PartFailure{vl::fail("Export validation failed for {}: {}", file_name, valid.error().text), std::nullopt};
  }
  if (room.bundle.back() != '\n') room.bundle += '\n';
  const fs::path path = staging / file_name;
  if (const std::error_code written = utils::write_file_flushed(path, room.bundle, true); written) {
    return PartFailure{vl::fail("Failed to write {}: {}", file_name, written.message()),
                       fmt::format("[export] Failed to write {}: {}", utils::quoted_path(path.string()), written.message())};
  }
  return std::nullopt;
}

// Writes one bundle file per part into the staging folder, the parts on a few threads; the final
// path of the first one. A failure is the one of the first part that failed, as if they had been
// written in order (the staging folder goes with the failed export).
Result<fs::path> write_bundle_files(const std::vector<std::vector<std::string_view>>& parts, const BundleCommon& common,
                                    const std::string& base_name, const StagedExportFolder& staged) {
  if (parts.empty()) return fail("export internal error: no primary output path");
  // Every part carries the same index: it is copied and written as YAML once, not once a part.
  const cp::ExportV3Frontmatter whole{common.metadata, common.instructions, common.index};
  const cp::IndexYamlV3 index_yaml = cp::serialize_index_v3(whole.varnelith_index);
  std::size_t largest = 0;
  for (const auto& part : parts) largest = std::max(largest, cp::part_size(part));
  const std::size_t index_bytes = index_yaml.text.ok() ? index_yaml.text->size() : 0;
  // The front matter's first blocks, the headings and the final line feed are far below the slack.
  constexpr std::size_t slack = 64 * 1024;
  PartRooms rooms(common, index_bytes + largest + common.appendix.size() + common.human_readers.size() + slack);
  std::vector<std::optional<PartFailure>> failures(parts.size());
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), parts.size());
  utils::parallel_for(parts.size(), threads, [&](std::size_t i) {
    std::unique_ptr<PartRoom> room = rooms.take();
    failures[i] = write_bundle_part(parts, i + 1, common, whole, index_yaml, base_name, staged.staging(), *room);
    rooms.give_back(std::move(room));
  }, 1);
  for (std::optional<PartFailure>& failure : failures) {
    if (!failure) continue;
    if (failure->line) return utils::reported(*failure->line, std::move(failure->error));
    return std::move(failure->error);
  }
  return staged.final_folder() / cp::bundle_file_name(base_name, parts.size(), 1);
}

}  // namespace

std::string local_rfc3339(std::chrono::system_clock::time_point time) {
  const LocalParts p = local_parts(time);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &p.tm);
  const long offset = p.tm.tm_gmtoff;
  const long minutes = std::labs(offset) / 60;
  return fmt::format("{}{}{}{:02}:{:02}", base, utils::rfc3339_fraction(p.nanos), offset < 0 ? '-' : '+', minutes / 60,
                     minutes % 60);
}

std::string local_date(std::chrono::system_clock::time_point time) {
  const LocalParts p = local_parts(time);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &p.tm);
  return date;
}

fs::path export_parent_folder(const std::optional<std::string>& save_path, const fs::path& pack_folder) {
  if (!save_path) return pack_folder;
  const fs::path path(*save_path);
  std::error_code ec;
  // An existing folder is a folder, whatever its name looks like.
  if (fs::is_directory(path, ec)) return path;
  if (path.filename().has_extension()) return path.has_parent_path() ? path.parent_path() : path;
  return path;
}

Result<model::LlmContextExportResult> write_llm_context_export(const ExportEnv& env, std::string_view project_id,
                                                               const std::optional<std::string>& save_path,
                                                               const ProgressSender& progress,
                                                               const build::SelectionSeen* seen) {
  auto loaded = store::load_project_metadata_without_file_maps(project_id);
  if (!loaded.ok()) {
    return fail("Failed to load metadata: {}", loaded.error().text);
  }
  const model::ProjectMetadata project = std::move(*loaded);
  const auto started = env.now();
  const std::string date = local_date(started);
  const std::string generated_at = local_rfc3339(started);
  const std::vector<fs::path> display_roots = cp::collect_base_paths(
      project.selected_paths,
      project.project_root_path ? std::optional<std::string_view>(*project.project_root_path) : std::nullopt);
  auto pack_folder = utils::library_project_dir(project.internal_folder_name);
  if (!pack_folder.ok()) {
    return fail("Failed to get varnelith dir: {}", pack_folder.error().text);
  }
  const fs::path combined = *pack_folder / "combined";
  std::error_code ec;
  if (!fs::exists(combined, ec)) {
    return fail("Combined directory does not exist. Run varnelith first.");
  }
  VL_TRY(const std::vector<fs::path> files, list_combined_markdown(combined));
  if (files.size() > combined_files_warning_threshold) {
    env.events.emit(events::export_warning, json::Value::object({{"message", json::Value(too_many_files_warning)}}));
  }
  if (files.empty()) {
    return fail("No markdown files found in combined directory");
  }
  const fs::path parent = export_parent_folder(save_path, *pack_folder);
  fs::create_directories(parent, ec);
  if (ec) {
    return fail("Failed to create export directory: {}", ec.message());
  }
  auto chosen = choose_export_folder(env.dialogs, env.events, parent, project.project_name);
  if (!chosen.ok()) return std::move(chosen).error();
  VL_TRY(StagedExportFolder staged, StagedExportFolder::create(std::move(*chosen)));
  const fs::path& export_folder = staged.staging();
  const std::string sanitized = cp::sanitize_bundle_name(project.project_name);
  VL_TRY(const std::uint32_t version, cp::next_bundle_version(export_folder, sanitized, date));
  const std::string base_name = cp::bundle_base_name(sanitized, date, version);
  // Exclusions in the routing's form before anything is counted.
  const std::vector<std::string> excluded = build::normalized_excluded_paths(project.excluded_paths);
  const std::shared_ptr<const build::SelectionSeen> walked =
      seen && seen->read_from(project) ? nullptr : build::see_selection(project, excluded);
  const build::SelectionRoute& route = walked ? walked->route : seen->route;
  const build::LocalInputs& inputs = walked ? walked->local : seen->local;
  progress.send(progress_value("context", 0, 2, 0));
  // The manifests and the navigation record are read while the combined files are joined.
  auto consent_read = std::async(std::launch::async, [&combined] {
    return read_json_file(pack_manifest_path(combined, "consent-manifest.json"));
  });
  auto manifest_read = std::async(std::launch::async, [&combined] {
    return read_manifest(pack_manifest_path(combined, "contribution-manifest.json"));
  });
  auto navigation_read = std::async(std::launch::async, [&combined] { return read_pack_navigation(combined); });
  VL_TRY(const std::string text, join_for_export(files));
  auto stored_settings = store::load_global_settings();
  const model::GlobalSettings settings =
      stored_settings.ok() ? std::move(*stored_settings) : model::default_global_settings();
  const bool include_summaries = settings.use_local_ai_automatically && settings.process_summary_for_each_document;
  const bool has_ctx_ids = text.find(ctx_id_marker) != std::string::npos;
  const std::optional<json::Value> consent = consent_read.get();
  const std::optional<model::ContributionManifest> manifest = manifest_read.get();
  std::optional<cp::ContextPackNavigationV1> navigation = navigation_read.get();
  if (has_ctx_ids && !navigation) {
    return fail("Export failed: combined markdown contains ctx ids but varnelith_pack_navigation.json is missing.");
  }
  // A pack without section ids uses nothing of its navigation record.
  if (!has_ctx_ids) navigation.reset();
  // The parts view the text: each bundle is assembled from them, with no copy of the parts first.
  const cp::PartViews split = cp::split_into_part_views(text, cp::part_target_bytes, cp::part_hard_limit_bytes);
  const cp::VarnelithMetadataV3 metadata =
      pack_metadata(project, generated_at, version, route, inputs, consent, manifest);
  const cp::VarnelithInstructionsV3 instructions = pack_instructions(consent, text);
  std::vector<cp::VarnelithIndexEntryV3> index;
  std::optional<std::vector<std::string>> file_order;
  if (has_ctx_ids) {
    // Each section's content is counted on a few threads.
    const cp::EachIndex spread = [](std::size_t count, const std::function<void(std::size_t)>& fn) {
      utils::parallel_for(count, std::max(1u, std::thread::hardware_concurrency()), [&fn](std::size_t k) { fn(k); }, 16);
    };
    VL_TRY(index, cp::build_index_from_combined(*navigation, text, include_summaries, spread));
    file_order = navigation_file_order(*navigation);
  }
  VL_TRY(const cp::SectionBreakdown breakdown, pack_section_breakdown(manifest, project_id, text, navigation, file_order));
  const std::string file_structure = has_ctx_ids
                                         ? navigation->file_tree_markdown
                                         : build::build_file_tree_section(project.selected_paths, display_roots, excluded);
  const std::string appendix = appendix_text(breakdown, file_structure);
  const std::string human_readers = cp::overview_text();
  VL_TRY(const fs::path primary,
         write_bundle_files(split.parts, {metadata, instructions, index, appendix, human_readers}, base_name, staged));
  // The completion is only announced once the kit is there too.
  if (project.export_with_provenance) {
    VL_TRY_VOID(
        write_provenance_kit(export_folder, combined, project_id, std::chrono::system_clock::to_time_t(env.now())));
  }
  progress.send(progress_value("context", 1, 2, 50));
  VL_TRY_VOID(staged.move_into_place());
  progress.send(progress_value("complete", 2, 2, 100));
  return model::LlmContextExportResult{utils::path_text(staged.final_folder()), utils::path_text(primary)};
}

}  // namespace vl::commands::exporting
