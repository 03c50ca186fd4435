#include "commands/pack_build/processing/item_failures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "commands/pack_build/processing/item_parts.hpp"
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
  const std::size_t end = document.find("\n---", 3);
  std::string_view block = document.substr(0, end == std::string_view::npos ? document.size() : end);
  std::string_view needle = "\ntitle: ";
  if (in_source) {
    const std::size_t source = block.find("\n  source:\n");
    if (source == std::string_view::npos) return std::nullopt;
    block.remove_prefix(source);
    needle = "\n    title: ";
  }
  for (std::size_t at = block.find(needle); at != std::string_view::npos; at = block.find(needle, at + 1)) {
    const std::size_t start = at + needle.size();
    const std::string_view value = block.substr(start, block.find('\n', start) - start);
    if (auto parsed = json::parse(value); parsed.ok() && parsed->is_string()) return parsed->as_string();
  }
  return std::nullopt;
}

// The first heading of a document without front matter ("# Berth plan").
std::optional<std::string> first_heading(std::string_view document) {
  for (std::size_t at = 0; at < document.size() && at < 64 * 1024;) {
    std::size_t end = document.find('\n', at);
    if (end == std::string_view::npos) end = document.size();
    const std::string_view line = document.substr(at, end - at);
    if (line.starts_with("# ") && line != "# Varnelith Generated Document") return std::string(line.substr(2));
    at = end + 1;
  }
  return std::nullopt;
}

// The title the item's earlier document gives it.
std::optional<std::string> document_title(std::string_view text) {
  auto title = front_matter_title(text, false);
  if (!title) title = first_heading(text);
  if (!title) title = front_matter_title(text, true);
  return title;
}

// An item is named as the user knows it: a web source by its title or its address, never by the
// internal id in its key.
std::string shown_name(const BuildRun& run, const std::string& key, std::string name) {
  if (!name.empty()) return name;
  if (auto it = run.collections.display_names.find(key); it != run.collections.display_names.end()) return it->second;
  if (auto it = run.collections.web_source_urls.find(key); it != run.collections.web_source_urls.end()) return it->second;
  if (key.starts_with("web://")) return "Web source";
  return key;
}

}  // namespace

void remember_item_stem(BuildRun& run, const std::string& key, const std::string& stem) {
  store::FileMetadataUpsert update;
  update.file_path = key;
  update.row.output_filename = stem;
  update.row.source_uri = key;
  run.collections.file_metadata_updates.push_back(std::move(update));
}

void record_failed_item(BuildRun& run, const std::string& key, std::string name, std::string reason) {
  run.collections.failed_items.push_back({key, shown_name(run, key, std::move(name)), std::move(reason), false});
}

bool record_failed_remote_item(BuildRun& run, const std::string& key, std::string name, std::string reason,
                               const std::optional<std::string>& made_from) {
  FailedItem item{key, std::move(name), std::move(reason), false};
  const auto stored = run.project.output_filenames.find(key);
  const std::optional<ItemParts> parts =
      stored != run.project.output_filenames.end() && is_valid_stored_name(stored->second)
          ? read_item_parts(run, stored->second)
          : std::nullopt;
  // A document converted from another file (an override since cleared) is not this item's.
  const bool same_source = !made_from || !parts || !parts->made_from || *parts->made_from == *made_from;
  if (same_source && stored != run.project.output_filenames.end() && is_valid_stored_name(stored->second)) {
    const fs::path document = run.individual / (stored->second + ".md");
    std::error_code ec;
    if (fs::is_regular_file(document, ec)) {
      if (auto text = utils::read_file_text(document, max_individual_document_bytes)) {
        // The name it was shown under: its document's title may have lost the extension.
        if (parts && parts->name && !run.collections.display_names.contains(key)) {
          run.collections.display_names[key] = *parts->name;
        }
        if (item.name.empty() && !run.collections.display_names.contains(key)) {
          if (auto title = document_title(*text)) run.collections.display_names[key] = *title;
        }
        run.collections.converted_documents[key] = std::move(*text);
        std::vector<std::string>& order = run.collections.email_order;
        const bool thread = key.starts_with("gmail://") || utils::is_email_thread_uri(key);
        if (thread && std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
        if (thread && parts) restore_thread_attachments(run, key, *parts);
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
  const bool kept = item.kept_earlier;
  run.collections.failed_items.push_back(std::move(item));
  return kept;
}

void record_removed_item(BuildRun& run, const std::string& key, std::string name, std::string reason) {
  const auto stored = run.project.output_filenames.find(key);
  if (stored != run.project.output_filenames.end()) {
    if (is_valid_stored_name(stored->second)) {
      const fs::path document = run.individual / (stored->second + ".md");
      // Named as the user last saw it in the pack.
      if (name.empty() && !run.collections.display_names.contains(key)) {
        if (auto text = utils::read_file_text(document, max_individual_document_bytes)) {
          if (auto title = document_title(*text)) name = std::move(*title);
        }
      }
      std::error_code ec;
      fs::remove(document, ec);  // one left behind is pruned as stale later
    }
    run.project.output_filenames.erase(stored);
  }
  FailedItem item{key, shown_name(run, key, std::move(name)), std::move(reason), false, true};
  run.project.file_modified_timestamps.erase(key);
  run.collections.converted_documents.erase(key);
  emit_stage(run.events, "processing",
             fmt::format("Removed at the source: {} ({}); its document left the pack", item.name, item.reason));
  run.collections.failed_items.push_back(std::move(item));
}

std::size_t converted_item_count(const BuildCollections& collections) {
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
  model::BuildOutcome outcome;
  outcome.converted = converted_item_count(c);
  outcome.failures = c.failed_items;
  outcome.failed = outcome.failures.size();
  outcome.not_refreshed = c.not_refreshed.size();
  outcome.removed_at_source = static_cast<std::uint64_t>(
      std::count_if(c.failed_items.begin(), c.failed_items.end(), [](const FailedItem& f) { return f.removed_at_source; }));
  outcome.missing_paths = c.missing_paths;
  outcome.skipped_items = run.detection.skipped;
  outcome.skipped = outcome.skipped_items.size();
  return json::to_sorted_value(outcome);  // keys in byte order, as the answer always had them
}

std::optional<std::string> every_item_failed_error(const BuildRun& run) {
  const BuildCollections& c = run.collections;
  if (c.failed_items.empty() || converted_item_count(c) > 0 || !run.detection.unchanged_files.empty()) {
    return std::nullopt;
  }
  const FailedItem& first = c.failed_items.front();
  if (c.failed_items.size() == 1) return fmt::format("The build failed: {} could not be converted: {}", first.name, first.reason);
  return fmt::format("The build failed: none of its {} items could be converted (first: {}: {})", c.failed_items.size(),
                     first.name, first.reason);
}

}  // namespace vl::commands::build
