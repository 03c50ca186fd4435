/*
 * Takes a remote item from its title and converted text to a named document, both on disk and in
 * the run's collections. store_item_document does the main work: it settles the stem, records it
 * with the project, writes the Markdown file, keeps the text and writes the item's parts. The stem
 * ties these together, so it is settled before anything is written. The other functions supply the
 * progress events, conversion options and front matter.
 */
#include "commands/pack_build/processing/item_documents.hpp"

#include <fmt/format.h>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "utils/log.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/processing/item_parts.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "utils/local_source_path.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

std::chrono::milliseconds remote_deadline() { return core::conversion_limits().time_limit; }

void emit_file_progress(BuildRun& run, std::size_t index, std::string_view name, std::string_view path,
                        std::string_view type) {
  build::emit_file_progress(run.events, index, run.item_total, name, path, type);
  emit_percent(run.events, processing_percent(index, run.item_total));
}

core::ConversionOptions remote_conversion_options(const BuildRun& run) {
  core::ConversionOptions options;
  options.output_profile = run.consent().include_metadata ? "llm_body" : "llm_full";
  // The options hold a pointer to the run's own flag, so the run has to outlive every conversion
  // started with them.
  options.cancel = &run.cancel;
  // The request's clock is copied into the lambda, which therefore keeps no reference to the run.
  options.clock = [now = run.request.now] { return core::local_timestamp(now()); };
  return options;
}

std::string title_stem(BuildRun& run, std::string_view title) {
  std::string base = slugify_segment(title);
  if (base.empty()) base = "document";
  return unique_individual_name(base, run.names);
}

std::string store_item_document(BuildRun& run, const std::string& key, std::string_view title, std::string document,
                                std::string_view what, bool remember, std::optional<std::string> made_from) {
  // The item keeps the name it had: a later build that cannot fetch it finds its document there.
  const auto stored = run.project.output_filenames.find(key);
  // A stored name becomes part of a path below, so it is used only when it passes the check. An
  // item whose title changed keeps its old stem; the new title matters only when no valid name is
  // stored.
  const std::string stem = stored != run.project.output_filenames.end() && is_valid_stored_name(stored->second)
                               ? stored->second
                               : title_stem(run, title);
  run.project.output_filenames[key] = stem;
  if (remember) remember_item_stem(run, key, stem);
  const fs::path output = run.individual / (stem + ".md");
  // The failure is logged and not returned: the text still goes into the collections, so the
  // combined files can have it without the individual file.
  if (auto written = write_pack_file(output, document); !written) {
    utils::log_error(fmt::format("[varnelith] Failed to write {} {}: {} (continuing)", what, utils::path_text(output),
                                 written.error().text));
  }
  // Moved only after the write has read it; `document` must not be used from here on.
  run.collections.converted_documents[key] = std::move(document);
  ItemParts parts{.name = std::nullopt, .made_from = std::move(made_from), .attachments = {}};
  // A caller that wants the name kept has to put it in display_names before this call; otherwise
  // the parts are written without one.
  if (auto shown = run.collections.display_names.find(key); shown != run.collections.display_names.end()) {
    parts.name = shown->second;
  }
  write_item_parts(run, stem, parts);
  return stem;
}

FrontMatterInput item_front_matter(const BuildRun& run, std::string source_type, const std::string& uri,
                                   const std::string& title) {
  FrontMatterInput fm;
  fm.project_id = run.project.project_id;
  fm.source_type = std::move(source_type);
  fm.title = title;
  fm.uri = uri;
  return fm;
}

}  // namespace vl::commands::build
