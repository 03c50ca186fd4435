#include "commands/pack_build/output/manifests_stage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <span>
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

// How many runs each of the contribution manifest's long lists (the reused files' statuses, the
// text's files and sections) is cut into, each made on a thread of its own.
constexpr std::size_t contribution_cuts = 3;

// What the contribution manifest is made from: its tens of thousands of texts took 3 ms to free
// for 5,000 files, on the text's path, and are freed beside it instead.
struct ContributionInputs {
  model::ContributionManifestInput input;
  std::map<std::string, model::ManifestFileStatus> reused;  // its statuses handed on to the input
};

// Frees `held` on a thread of its own (here and now when the system refuses one); the future's
// end waits for it.
template <class T>
std::future<void> free_aside(std::unique_ptr<T> held) {
  return std::async(std::launch::async | std::launch::deferred, [held = std::move(held)]() mutable { held.reset(); });
}

// The statuses the contribution manifest lists: this build's, and those of reused files whose
// documents are still there; a status of this build wins over a reused one. In key order, as
// one map of both would give them. The reused ones change hands rather than being copied.
std::vector<model::ManifestFileStatus> manifest_file_statuses(
    const std::map<std::string, model::ManifestFileStatus>& built,
    std::map<std::string, model::ManifestFileStatus>& reused) {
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
      out.push_back(std::move(r->second));
      ++r;
    }
  }
  return out;
}

// The stored sections as the manifest takes them, their texts handed over rather than copied.
Result<std::vector<model::ManifestSection>> stored_sections(BuildRun& run) {
  if (!run.db) return fail("{}", run.db_error);
  VL_TRY(std::vector<store::SectionListEntry> listed, store::list_sections(*run.db, run.project.project_id));
  std::vector<model::ManifestSection> sections;
  sections.reserve(listed.size());
  for (store::SectionListEntry& s : listed) {
    sections.push_back({std::move(s.section_id), std::move(s.file_id), std::move(s.author_id), s.section_index,
                        std::move(s.section_hash), s.token_estimate});
  }
  return sections;
}

// The reused files' statuses, the list cut into runs made on threads of their own and merged in
// list order: the first status of a key stays, as when one run made them all.
std::map<std::string, model::ManifestFileStatus> reused_statuses(const BuildRun& run) {
  using Statuses = std::map<std::string, model::ManifestFileStatus>;
  const std::span<const fs::path> files = run.detection.unchanged_files;
  auto make = [&run, files](std::size_t begin, std::size_t end) {
    Statuses statuses;
    add_reused_file_statuses(files.subspan(begin, end - begin), run.project.output_filenames, run.individual, statuses,
                             run.reused_facts, run.detection.route.local_keys,
                             run.document_times.empty() ? nullptr : &run.document_times);
    return statuses;
  };
  const std::size_t runs = std::max<std::size_t>(1, std::min(contribution_cuts, files.size()));
  std::vector<std::future<Statuses>> later;
  for (std::size_t k = 1; k < runs; ++k) {
    later.push_back(std::async(std::launch::async | std::launch::deferred, make, k * files.size() / runs,
                               (k + 1) * files.size() / runs));
  }
  Statuses statuses = make(0, files.size() / runs);
  for (std::future<Statuses>& run_statuses : later) {
    Statuses more = run_statuses.get();
    statuses.merge(more);
  }
  return statuses;
}

// The manifest's pieces, all but the first made on threads of their own (each refused one is made
// when it is asked for).
std::vector<std::string> make_pieces(const model::ContributionManifestPieces& pieces) {
  std::vector<std::future<std::string>> made;
  made.reserve(pieces.count());
  for (std::size_t k = 1; k < pieces.count(); ++k) {
    made.push_back(std::async(std::launch::async | std::launch::deferred, [&pieces, k] { return pieces.make(k); }));
  }
  std::vector<std::string> out;
  out.reserve(pieces.count());
  out.push_back(pieces.make(0));
  for (std::future<std::string>& piece : made) out.push_back(piece.get());
  return out;
}

// Writes a manifest of the new pack, unless the last complete pack holds it already as this
// build would write it: then it stays there, as a combined file that did not change does.
Result<void> write_unless_kept(BuildRun& run, std::string_view file, std::span<const std::string_view> pieces) {
  if (run.staging) {
    std::string current;
    if (holds_but_for_times(run.pack_folder / file, pieces, 0, current)) {
      run.staging->keep(std::string(file));
      return {};
    }
  }
  return write_manifest_text(run.output_side(), file, pieces);
}

}  // namespace

std::optional<std::string> make_consent_text(const BuildRun& run) {
  if (!run.consent().include_metadata) return std::nullopt;
  const ChangeDetection& d = run.detection;
  return consent_manifest_text(run.consent(), run.project.project_id, {d.files_to_convert, d.unchanged_files}, d.route);
}

ManifestTexts make_contribution_text(BuildRun& run) {
  const ChangeDetection& d = run.detection;
  ManifestTexts out;
  // Every local file of the pack has an id: without one there are none to credit.
  if (run.collections.default_author_id.empty() || (d.files_to_convert.empty() && d.unchanged_files.empty())) {
    return out;
  }
  out.contribution_due = true;
  // The stored sections are read while the files' ids and statuses are made: for 5,000 files each
  // takes about as long as the others.
  std::future<Result<std::vector<model::ManifestSection>>> sections =
      std::async(std::launch::async | std::launch::deferred, [&run] { return stored_sections(run); });
  auto inputs = std::make_unique<ContributionInputs>();
  model::ContributionManifestInput& input = inputs->input;
  input.default_author_id = run.collections.default_author_id;
  std::future<std::vector<std::string>> file_ids = std::async(std::launch::async | std::launch::deferred, [&run, &d] {
    return included_file_ids(run.project.project_id, d.files_to_convert, d.unchanged_files, d.route.local_keys);
  });
  inputs->reused = reused_statuses(run);
  input.file_statuses = manifest_file_statuses(run.collections.document_statuses, inputs->reused);
  input.file_ids = file_ids.get();
  Result<std::vector<model::ManifestSection>> listed = sections.get();
  if (!listed) {
    out.contribution = fail("{}", listed.error().text);
    return out;
  }
  input.sections = std::move(*listed);
  input.anonymization_enabled = run.project.anonymization_enabled;
  if (run.project.anonymization_enabled && run.db) {
    if (auto rules = store::get_anonymization_rules(*run.db, run.project.project_id)) {
      input.anonymization_rule_count = rules->size();
    }
  }
  out.contribution = make_pieces(model::ContributionManifestPieces(input, contribution_cuts));
  out.inputs_freed = free_aside(std::move(inputs));
  return out;
}

Result<void> manifests_stage(BuildRun& run, ManifestTexts texts, PendingFileRows& rows,
                             const std::function<void()>& rows_kept) {
  if (run.conversion_state_written.valid()) run.conversion_state_saved = run.conversion_state_written.get();
  if (texts.consent) {
    const std::string_view text = *texts.consent;
    if (auto written = write_unless_kept(run, consent_manifest_file, {&text, 1}); !written) {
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
  const std::vector<std::string_view> pieces(texts.contribution->begin(), texts.contribution->end());
  if (auto written = write_unless_kept(run, contribution_manifest_file, pieces); !written) {
    VL_TRY_VOID(file_rows_written());
    return pack_error(run, written.error().text);
  }
  return file_rows_written();
}

}  // namespace vl::commands::build
