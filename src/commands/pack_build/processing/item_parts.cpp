/*
 * Stores what belongs to an item's document in a JSON file named by the document's stem, and puts
 * a thread's attachments back from it. thread_parts gathers the attachments from the collections
 * and write_item_parts saves them; read_item_parts and restore_thread_attachments go the opposite
 * way. Both directions rely on one layout of the e-mail order: a thread's key followed directly by
 * the keys of its attachments.
 */
#include "commands/pack_build/processing/item_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "commands/pack_build/combining/read_back.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "json/writer.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

constexpr std::string_view attachment_prefix = "email-attachment://";

fs::path parts_path(const fs::path& pack_folder, std::string_view stem) {
  return pack_folder / item_parts_folder / (std::string(stem) + ".json");
}

}  // namespace

void write_item_parts(const BuildRun& run, std::string_view stem, const ItemParts& parts) {
  const fs::path path = parts_path(run.pack_folder, stem);
  std::error_code ec;
  // The error is not looked at here: without the folder the write below fails and gives the
  // warning.
  fs::create_directories(path.parent_path(), ec);
  if (auto written = write_pack_file(path, json::to_compact(parts)); !written) {
    utils::log_warning(fmt::format("[varnelith] Failed to write {}: {}", utils::path_text(path), written.error().text));
  }
}

std::optional<ItemParts> read_item_parts(const BuildRun& run, std::string_view stem) {
  auto text = utils::read_file_text(parts_path(run.pack_folder, stem), max_individual_document_bytes);
  if (!text) return std::nullopt;
  auto parts = json::read_text<ItemParts>(*text);
  if (!parts) return std::nullopt;
  return std::move(*parts);
}

ItemParts thread_parts(const BuildRun& run, std::size_t first) {
  const BuildCollections& c = run.collections;
  ItemParts parts;
  // `first` has to be the place just after the thread's own key. In the order thread A, two
  // attachments, thread B, starting at 1 gathers both attachments, while starting at 0 stops at
  // once.
  for (std::size_t i = first; i < c.email_order.size() && c.email_order[i].starts_with(attachment_prefix); ++i) {
    const std::string& key = c.email_order[i];
    const auto text = c.converted_documents.find(key);
    // An attachment without text is left out; one without a DocInfo keeps an empty name and the
    // type "document".
    if (text == c.converted_documents.end()) continue;
    KeptAttachment kept{.key = key, .name = {}, .doc_type = "document", .issue = std::nullopt, .text = text->second};
    if (const auto info = c.doc_infos.find(key); info != c.doc_infos.end()) {
      kept.name = info->second.name;
      kept.doc_type = info->second.doc_type;
      kept.issue = info->second.issue;
    }
    parts.attachments.push_back(std::move(kept));
  }
  return parts;
}

void restore_thread_attachments(BuildRun& run, const std::string& uri, const ItemParts& parts) {
  BuildCollections& c = run.collections;
  std::vector<std::string>& order = c.email_order;
  auto at = std::find(order.begin(), order.end(), uri);
  // The thread must already be in the order, so this has to run after its key was added; otherwise
  // nothing is restored.
  if (at == order.end()) return;
  // After the attachments already there (a thread whose rendering failed after its attachments).
  auto end = std::next(at);
  while (end != order.end() && end->starts_with(attachment_prefix)) ++end;
  std::vector<std::string> added;
  for (const KeptAttachment& kept : parts.attachments) {
    // A key without the prefix would break the run of attachments, and a text this build already
    // has is not replaced by the older one.
    if (!kept.key.starts_with(attachment_prefix) || c.converted_documents.contains(kept.key)) continue;
    c.converted_documents[kept.key] = kept.text;
    c.doc_infos[kept.key] = DocInfo{kept.name, kept.doc_type, kept.issue};
    added.push_back(kept.key);
  }
  // Inserted in one go after the loop: inserting into the vector earlier would have made `end`
  // invalid.
  order.insert(end, added.begin(), added.end());
}

void remove_stale_item_parts(const fs::path& pack_folder, const std::vector<std::string>& stems) {
  const std::set<std::string> kept(stems.begin(), stems.end());
  std::error_code ec;
  // A missing folder sets `ec`, and the loop does not run.
  for (fs::directory_iterator it(pack_folder / item_parts_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json" || kept.contains(path.stem().string())) continue;
    // A separate error code, so that one file that cannot be removed does not end the loop.
    std::error_code removed;
    fs::remove(path, removed);
  }
}

}  // namespace vl::commands::build
