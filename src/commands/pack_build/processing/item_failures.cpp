/*
 * Keeps account of the items that failed and turns it into the build's outcome. Each failure is
 * added to failed_items with a shown name and a reason. For a remote item the last build's
 * document is first read back from disk and placed in converted_documents beside the new ones. The
 * count of converted items therefore leaves out failed keys, and the outcome and the overall error
 * are both worked out from that count, so they are meaningful only once processing is over.
 */
#include "commands/pack_build/processing/item_failures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "json/reader.hpp"
#include "utils/email_thread_uri.hpp"
#include "utils/file_io.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// A title its front matter gave a document, none without one: the top-level one ("title: \"…\""),
// or with `in_source` the title of its source ("  source:" then "    title: \"…\"").
std::optional<std::string> front_matter_title(std::string_view document, bool in_source) {
  if (!document.starts_with("---\n")) return std::nullopt;
  // The search starts at 3, the newline that ends the opening marker, so an empty block is closed
  // as well. A block with no closing line is taken to run to the end of the document.
  const std::size_t end = document.find("\n---", 3);
  std::string_view block = document.substr(0, end == std::string_view::npos ? document.size() : end);
  // The leading newline ties the key to the start of a line, so the indented title of a source
  // does not match here.
  std::string_view needle = "\ntitle: ";
  if (in_source) {
    const std::size_t source = block.find("\n  source:\n");
    if (source == std::string_view::npos) return std::nullopt;
    // Drops everything above the source, so that only titles after that line can match.
    block.remove_prefix(source);
    needle = "\n    title: ";
  }
  for (std::size_t at = block.find(needle); at != std::string_view::npos; at = block.find(needle, at + 1)) {
    const std::size_t start = at + needle.size();
    // Without a further newline, find gives npos and the length exceeds what remains; substr then
    // stops at the end of the block.
    const std::string_view value = block.substr(start, block.find('\n', start) - start);
    // The value has to be a JSON string: `"Berth plan"` is taken, while a bare `Berth plan` does
    // not parse and the search goes on to the next match.
    if (auto parsed = json::parse(value); parsed.ok() && parsed->is_string()) return parsed->as_string();
  }
  return std::nullopt;
}

// The first heading of a document without front matter ("# Berth plan").
std::optional<std::string> first_heading(std::string_view document) {
  // Only lines that start within the first 64 KiB are looked at, which bounds the work on a long
  // document without headings.
  for (std::size_t at = 0; at < document.size() && at < 64 * 1024;) {
    std::size_t end = document.find('\n', at);
    if (end == std::string_view::npos) end = document.size();
    const std::string_view line = document.substr(at, end - at);
    // The generated heading is passed over because it would give unrelated items the same name.
    if (line.starts_with("# ") && line != "# Varnelith Generated Document") return std::string(line.substr(2));
    at = end + 1;
  }
  return std::nullopt;
}

// An item is named as the user knows it: a web source by its title or its address, never by the
// internal id in its key.
std::string shown_name(const BuildRun& run, const std::string& key, std::string name) {
  if (!name.empty()) return name;
  if (auto it = run.collections.display_names.find(key); it != run.collections.display_names.end()) return it->second;
  if (auto it = run.collections.web_source_urls.find(key); it != run.collections.web_source_urls.end()) return it->second;
  // Reached by a web key with neither a name nor an address on record; the remaining keys are
  // shown as they stand.
  if (key.starts_with("web://")) return "Web source";
  return key;
}

}  // namespace

void remember_item_stem(BuildRun& run, const std::string& key, const std::string& stem) {
  store::FileMetadataUpsert update;
  // A remote item has no local path, so its key serves as both the row's path and its source
  // address.
  update.file_path = key;
  update.row.output_filename = stem;
  update.row.source_uri = key;
  run.collections.file_metadata_updates.push_back(std::move(update));
}

void record_failed_item(BuildRun& run, const std::string& key, std::string name, std::string reason) {
  run.collections.failed_items.push_back({key, shown_name(run, key, std::move(name)), std::move(reason), false});
}

// A document is kept only when the stored name is valid, the file is a regular one and its text
// can be read within the size limit. If one of these does not hold, the item is recorded as a
// plain failure and the result is false.
bool record_failed_remote_item(BuildRun& run, const std::string& key, std::string name, std::string reason) {
  FailedItem item{key, std::move(name), std::move(reason), false};
  const auto stored = run.project.output_filenames.find(key);
  if (stored != run.project.output_filenames.end() && is_valid_stored_name(stored->second)) {
    const fs::path document = run.individual / (stored->second + ".md");
    std::error_code ec;
    if (fs::is_regular_file(document, ec)) {
      if (auto text = utils::read_file_text(document, max_individual_document_bytes)) {
        // A title is looked for only when neither the caller nor this build has a name. It goes
        // into display_names, where shown_name finds it below.
        if (item.name.empty() && !run.collections.display_names.contains(key)) {
          auto title = front_matter_title(*text, false);
          if (!title) title = first_heading(*text);
          if (!title) title = front_matter_title(*text, true);
          if (title) run.collections.display_names[key] = *title;
        }
        // The text is moved last, since the title searches above still read it.
        run.collections.converted_documents[key] = std::move(*text);
        std::vector<std::string>& order = run.collections.email_order;
        const bool thread = key.starts_with("gmail://") || utils::is_email_thread_uri(key);
        // A thread also needs a place in the e-mail order; the search keeps it from being listed
        // twice.
        if (thread && std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
        run.collections.not_refreshed[key] = item.reason;
        item.kept_earlier = true;
      }
    }
  }
  item.name = shown_name(run, key, std::move(item.name));
  if (item.kept_earlier) {
    emit_stage(run.events, "processing",
               fmt::format("Not refreshed: {} ({}); the document of the last build is kept", item.name, item.reason));
  }
  // Read before the move on the next line, after which `item` must not be used.
  const bool kept = item.kept_earlier;
  run.collections.failed_items.push_back(std::move(item));
  return kept;
}

std::size_t converted_item_count(const BuildCollections& collections) {
  // The set holds views of the keys in failed_items, valid because that list does not change here.
  // With five documents, one an attachment and one kept for a failed item, the count is 3.
  std::set<std::string_view> failed;
  for (const FailedItem& item : collections.failed_items) failed.insert(item.key);
  std::size_t count = 0;
  for (const auto& [key, text] : collections.converted_documents) {
    // An attachment is part of its thread, not an item of the selection.
    if (key.starts_with("email-attachment://")) continue;
    if (!failed.contains(key)) ++count;
  }
  return count;
}

json::Value build_outcome(const BuildRun& run) {
  const BuildCollections& c = run.collections;
  json::Array failures;
  for (const FailedItem& item : c.failed_items) {
    failures.push_back(json::Value::object(
        {{"key", item.key}, {"name", item.name}, {"reason", item.reason}, {"kept_earlier", item.kept_earlier}}));
  }
  json::Array missing;
  for (const std::string& path : c.missing_paths) missing.push_back(json::Value(path));
  // "failed" includes items whose earlier document was kept: two failed remote items, one of them
  // kept, give 2 failed and 1 not refreshed.
  return json::Value::object({{"converted", static_cast<std::uint64_t>(converted_item_count(c))},
                              {"failed", static_cast<std::uint64_t>(c.failed_items.size())},
                              {"not_refreshed", static_cast<std::uint64_t>(c.not_refreshed.size())},
                              {"failures", json::Value(std::move(failures))},
                              {"missing_paths", json::Value(std::move(missing))}});
}

std::optional<std::string> every_item_failed_error(const BuildRun& run) {
  const BuildCollections& c = run.collections;
  // Unchanged files count as success, kept documents do not: a build whose only item is a remote
  // one that failed gives an error even though its earlier document was kept.
  if (c.failed_items.empty() || converted_item_count(c) > 0 || !run.detection.unchanged_files.empty()) {
    return std::nullopt;
  }
  const FailedItem& first = c.failed_items.front();
  if (c.failed_items.size() == 1) return fmt::format("The build failed: {} could not be converted: {}", first.name, first.reason);
  return fmt::format("The build failed: none of its {} items could be converted (first: {}: {})", c.failed_items.size(),
                     first.name, first.reason);
}

}  // namespace vl::commands::build
