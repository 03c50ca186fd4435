// The splitting stage: the navigation file, each category's text cut into parts of about one
// megabyte, and the knowledge index, written into `combined` in this order. A file that the last
// complete pack holds already as it would be written (but for its times) is kept in place, so a
// rebuild writes only what its changes touched.
// Takes: the category texts and the navigation entries from combining. Hands on: the project's
// `combined_outputs_info`, the records of the parts written.
#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/output/kept_outputs.hpp"
#include "commands/pack_build/output/kept_parts.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/output/knowledge_index.hpp"
#include "utils/log.hpp"
#include "utils/time.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

constexpr std::string_view easter_lines[] = {"Reticulating splines\u2026", "Calibrating flux capacitors\u2026",
                                             "Aligning quantum matrices\u2026"};

// About one build in twenty sends one light-hearted line.
void maybe_send_easter_line(EventSink& events, const RandomDraw& draw) {
  if (draw() >= 0.05) return;
  const std::size_t pick =
      std::min(static_cast<std::size_t>(draw() * std::size(easter_lines)), std::size(easter_lines) - 1);
  events.emit(events::progress_easter, json::Value::object({{"message", std::string(easter_lines[pick])}}));
}

// The list of part records of one category.
std::vector<model::OutputFileInfo>& category_outputs(model::CombinedOutputsInfo& outputs, CombinedCategory category) {
  switch (category) {
    case CombinedCategory::files: return outputs.files;
    case CombinedCategory::emails: return outputs.email;
    case CombinedCategory::knowledge: break;
  }
  return outputs.knowledge;
}

// Writes the file `name` of "combined", unless the last pack holds it already as it would be
// written (`timed`: its time lines aside); then its name goes to `kept`.
Result<void> write_unless_kept(const CombinedPartsInput& parts, std::string_view name, const std::string& text,
                               std::size_t timed, std::vector<std::string>& kept) {
  std::string current;
  const std::string_view pieces[] = {text};
  if (!parts.current.empty() && holds_but_for_times(parts.current / name, pieces, timed, current)) {
    kept.emplace_back(name);
    return {};
  }
  return write_pack_file(parts.combined / name, text);
}

// The index, unless the last pack holds it as it would be written; then the names of the files
// kept go to the staging.
Result<void> write_index(BuildRun& run, const CombinedPartsInput& parts, const std::string& text,
                         std::vector<std::string>& kept) {
  if (!text.empty()) {
    if (auto written = write_unless_kept(parts, knowledge_index_file, text, 1, kept); !written) {
      return pack_error(run, fmt::format("Failed to write {}: {}", knowledge_index_file, written.error().text));
    }
  }
  for (const std::string& name : kept) run.staging->keep("combined/" + name);
  return {};
}

KnowledgeIndexInput index_input(const BuildRun& run, const model::CombinedOutputsInfo& outputs,
                                const CombinedTexts& texts) {
  return KnowledgeIndexInput{outputs,
                             texts.knowledge_keys,
                             texts.file_keys,
                             run.detection.unchanged_files,
                             run.collections,
                             run.project.output_filenames,
                             run.individual,
                             run.display_roots,
                             &run.detection.route.local_keys,
                             &run.display_paths,
                             &texts.documents_read};
}

// The index's lists on a thread of their own. `index` reads the build's lists, which nothing
// changes from combining's end on.
std::future<KnowledgeIndexBody> start_index_body(const KnowledgeIndexInput& index) {
  return std::async(std::launch::async, [&index] { return knowledge_index_body(index); });
}

// Whether the pieces one after another are `text`.
bool same_text(std::span<const std::string_view> pieces, std::string_view text) {
  for (const std::string_view piece : pieces) {
    if (text.substr(0, piece.size()) != piece) return false;
    text.remove_prefix(piece.size());
  }
  return text.empty();
}

// A rebuild of local files that keeps the parts its changes did not touch (kept_parts.hpp): the
// navigation and the files parts from the kept and new sections, then the index.
Result<void> write_with_kept_parts(BuildRun& run, const context_pack::ContextPackNavigationV1& navigation,
                                   CombinedTexts& texts, model::CombinedOutputsInfo& outputs,
                                   std::future<KnowledgeIndexBody>& index_body) {
  const CombinedPartsInput parts{run.consent(), run.project.project_id, run.display_roots, run.output_combined(),
                                 run.request.now, run.combined};
  std::vector<std::string> kept;
  PendingSectionRecord record;
  auto write_navigation = [&](std::span<const std::string_view> pieces) -> Result<void> {
    if (same_text(pieces, texts.kept->record->navigation)) {
      kept.emplace_back(navigation_file);
      return {};
    }
    if (auto written = write_pack_file_pieces(parts.combined / navigation_file, pieces); !written) {
      return fail("Failed to write {}: {}", navigation_file, written.error().text);
    }
    return {};
  };
  Result<void> written = write_kept_files(run, parts, *texts.kept, navigation, write_navigation, outputs.files, kept, record);
  const KnowledgeIndexBody body = index_body.get();
  VL_TRY_VOID(std::move(written));
  run.project.combined_outputs_info = outputs;
  const std::string index_text = knowledge_index_text(outputs, body, utils::rfc3339_utc(run.request.now()));
  VL_TRY_VOID(write_index(run, parts, index_text, kept));
  run.section_record = std::move(record);
  return {};
}

}  // namespace

// The navigation, the parts and the index are written in this order, each only when the one
// before it was; their texts are made beforehand on helper threads (the navigation's and the
// index's lists) while the build thread plans the parts and writes what is ready.
Result<void> splitting_stage(BuildRun& run, context_pack::CombineNavEmitter&& emitter, CombinedTexts& texts) {
  enter_stage(run.events, run.project.project_id, "splitting", "Splitting large outputs", 90);
  maybe_send_easter_line(run.events, run.request.draw);

  // The records of every part, as writing them all will leave them: the index's head names them.
  model::CombinedOutputsInfo outputs;
  const KnowledgeIndexInput index = index_input(run, outputs, texts);
  std::future<KnowledgeIndexBody> index_body = start_index_body(index);
  auto navigation = std::move(emitter).into_navigation_v1();
  if (!navigation) return pack_error(run, navigation.error().text);
  if (texts.kept) return write_with_kept_parts(run, *navigation, texts, outputs, index_body);
  std::vector<context_pack::EntrySpan> spans;
  std::future<std::string> navigation_text = std::async(
      std::launch::async, [&navigation, &spans] { return context_pack::write_navigation_json(*navigation, &spans); });

  // The category texts as written, kept for the parts that view them. Their warnings are written
  // when their parts are, after the parts before them.
  const SelectionRoute& route = run.detection.route;
  const bool emails = !route.email_threads.empty();
  const bool knowledge = !route.web_uris.empty() || !route.calibre_uris.empty() || !route.epub_uris.empty();
  std::string warnings[3];
  const std::string email_text = emails ? emails_category_text(std::move(texts.emails), &warnings[1]) : std::string();
  const std::string knowledge_text =
      knowledge ? knowledge_category_text(std::move(texts.knowledge), run.collections.knowledge_failures, &warnings[2])
                : std::string();
  // Beside the last complete pack, what it holds already as this build would write it stays.
  const bool beside_pack = run.staging.has_value();
  const CombinedPartsInput parts{run.consent(), run.project.project_id, run.display_roots, run.output_combined(),
                                 run.request.now, beside_pack ? run.combined : fs::path()};
  std::vector<std::string> kept;
  std::vector<CategoryParts> planned;
  std::vector<std::size_t> piece_units;
  planned.push_back(plan_category_parts(parts, CombinedCategory::files, texts.files, &piece_units));
  if (emails) planned.push_back(plan_category_parts(parts, CombinedCategory::emails, email_text));
  if (knowledge) planned.push_back(plan_category_parts(parts, CombinedCategory::knowledge, knowledge_text));

  for (const CategoryParts& p : planned) {
    auto& list = category_outputs(outputs, p.category);
    list.insert(list.end(), p.infos.begin(), p.infos.end());
  }
  const std::string generated_on = utils::rfc3339_utc(run.request.now());
  // Which parts the last pack holds already is told while the navigation's text is made; the
  // files are written in their order afterwards.
  std::vector<std::vector<bool>> held;
  for (const CategoryParts& p : planned) held.push_back(planned_parts_held(parts, p));

  if (auto written = write_unless_kept(parts, navigation_file, navigation_text.get(), 0, kept); !written) {
    return fail("Failed to write {}: {}", navigation_file, written.error().text);
  }
  model::CombinedOutputsInfo written_outputs;
  for (std::size_t k = 0; k < planned.size(); ++k) {
    const CategoryParts& p = planned[k];
    auto& list = category_outputs(written_outputs, p.category);
    if (const std::string& warning = warnings[static_cast<int>(p.category)]; !warning.empty())
      utils::log_warning(warning);
    VL_TRY_VOID(write_planned_parts(parts, p, list, &kept, &held[k]));
  }
  run.project.combined_outputs_info = std::move(written_outputs);

  VL_TRY_VOID(write_index(run, parts, knowledge_index_text(outputs, index_body.get(), generated_on), kept));
  run.section_record =
      record_of_full_files(run, texts.file_sections, planned.front(), piece_units, spans, navigation->entries.size());
  // The parts the last pack held already stay there, unstaged.
  if (run.section_record) {
    for (std::size_t k = 0; k < held.front().size(); ++k) run.section_record->staged[k] = !held.front()[k];
  }
  return {};
}

}  // namespace vl::commands::build
