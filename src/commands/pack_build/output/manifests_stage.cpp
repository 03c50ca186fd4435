#include "commands/pack_build/output/manifests_stage.hpp"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "commands/pack_build/output/kept_outputs.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "commands/pack_build/pack_build.hpp"
#include "json/record.hpp"
#include "store/file_ids.hpp"
#include "store/metadata.hpp"
#include "store/provenance.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// The statuses the contribution manifest lists: this build's, and those of reused files whose
// documents are still there; a status of this build wins over a reused one. In key order, as
// one map of both would give them.
std::vector<model::ManifestFileStatus> manifest_file_statuses(
    const std::map<std::string, model::ManifestFileStatus>& built,
    const std::map<std::string, model::ManifestFileStatus>& reused) {
  std::vector<model::ManifestFileStatus> out;
  out.reserve(built.size() + reused.size());
  auto b = built.begin();
  auto r = reused.begin();
  while (b != built.end() || r != reused.end()) {
    if (r == reused.end() || (b != built.end() && b->first <= r->first)) {
      if (r != reused.end() && r->first == b->first) ++r;
      out.push_back(b->second);
      ++b;
    } else {
      out.push_back(r->second);
      ++r;
    }
  }
  return out;
}

// Writes a manifest of the new pack, unless the last complete pack holds it already as this
// build would write it: then it stays there, as a combined file that did not change does.
Result<void> write_unless_kept(BuildRun& run, std::string_view file, const std::string& text) {
  if (run.staging) {
    std::string current;
    const std::string_view pieces[] = {text};
    if (holds_but_for_times(run.pack_folder / file, pieces, 0, current)) {
      run.staging->keep(std::string(file));
      return {};
    }
  }
  return write_manifest_text(run.output_side(), file, text);
}

}  // namespace

std::optional<std::string> make_consent_text(const BuildRun& run) {
  if (!run.consent().include_metadata) return std::nullopt;
  const ChangeDetection& d = run.detection;
  std::vector<fs::path> local_files = d.files_to_convert;
  local_files.insert(local_files.end(), d.unchanged_files.begin(), d.unchanged_files.end());
  return json::write_indented(build_consent_manifest(run.consent(), run.project.project_id, local_files, d.route));
}

ManifestTexts make_contribution_text(BuildRun& run) {
  const std::string& project_id = run.project.project_id;
  const ChangeDetection& d = run.detection;
  ManifestTexts out;
  model::ContributionManifestInput input;
  input.file_ids = included_file_ids(project_id, d.files_to_convert, d.unchanged_files, d.route.local_keys);
  if (run.collections.default_author_id.empty() || input.file_ids.empty()) return out;
  out.contribution_due = true;
  auto sections = run.db ? store::list_sections(*run.db, project_id)
                         : Result<std::vector<store::SectionListEntry>>(fail("{}", run.db_error));
  if (!sections) {
    out.contribution = fail("{}", sections.error().text);
    return out;
  }
  std::map<std::string, model::ManifestFileStatus> reused;
  add_reused_file_statuses(d.unchanged_files, run.project.output_filenames, run.individual, reused, run.reused_facts,
                           d.route.local_keys, run.document_times.empty() ? nullptr : &run.document_times);
  input.default_author_id = run.collections.default_author_id;
  input.file_statuses = manifest_file_statuses(run.collections.document_statuses, reused);
  input.sections.reserve(sections->size());
  for (const store::SectionListEntry& s : *sections) {
    input.sections.push_back({s.section_id, s.file_id, s.author_id, s.section_index, s.section_hash, s.token_estimate});
  }
  sections = std::vector<store::SectionListEntry>();
  input.anonymization_enabled = run.project.anonymization_enabled;
  if (run.project.anonymization_enabled && run.db) {
    if (auto rules = store::get_anonymization_rules(*run.db, project_id)) input.anonymization_rule_count = rules->size();
  }
  out.contribution = model::contribution_manifest_text(input);
  return out;
}

Result<void> manifests_stage(BuildRun& run, ManifestTexts texts, PendingFileRows& rows,
                             const std::function<void()>& rows_kept) {
  if (run.conversion_state_written.valid()) run.conversion_state_saved = run.conversion_state_written.get();
  if (texts.consent) {
    if (auto written = write_unless_kept(run, consent_manifest_file, *texts.consent); !written) {
      return pack_error(run, written.error().text);
    }
  }

  // The file rows are kept from here on; a failure of theirs comes before the contribution
  // manifest's, as when they were written before it.
  if (!run.collections.file_metadata_updates.empty() && !run.db) {
    return pack_error(run, fmt::format("Failed to batch update file metadata: {}", run.db_error));
  }
  const Result<void> updated = rows.keep();
  if (rows_kept) rows_kept();
  auto file_rows_written = [&]() -> Result<void> {
    if (!updated) return pack_error(run, fmt::format("Failed to batch update file metadata: {}", updated.error().text));
    return {};
  };

  if (!texts.contribution_due) return file_rows_written();
  if (!texts.contribution) {
    VL_TRY_VOID(file_rows_written());
    return pack_error(run,
                      fmt::format("Failed to list sections for contribution manifest: {}", texts.contribution.error().text));
  }
  if (auto written = write_unless_kept(run, contribution_manifest_file, *texts.contribution); !written) {
    VL_TRY_VOID(file_rows_written());
    return pack_error(run, written.error().text);
  }
  return file_rows_written();
}

}  // namespace vl::commands::build
