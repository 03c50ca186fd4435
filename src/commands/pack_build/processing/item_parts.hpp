// What a remote item's document was made with besides its own text, kept beside the documents:
// the name it was shown under, the file a book was converted from, and the attachment sections of
// an e-mail thread. A later build that cannot refresh the item keeps its document whole from
// these, attachments and headings included; a book whose file is no longer the one its document
// came from does not keep it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/pack_build/build_run.hpp"
#include "json/record.hpp"
#include "json/result.hpp"

namespace vl::commands::build {

// Beside "individual" in the pack folder, one file per document stem.
inline constexpr std::string_view item_parts_folder = ".item-parts";

struct KeptAttachment {
  std::string key;  // its email-attachment:// address
  std::string name;
  std::string doc_type;
  std::optional<std::string> issue;
  std::string text;  // the section's text as this build combined it
};

struct ItemParts {
  std::optional<std::string> name;       // the item's shown name
  std::optional<std::string> made_from;  // the file a book's document was converted from
  std::vector<KeptAttachment> attachments;
};

// Writes the parts of the item whose document has `stem`; a failure is one warning line.
void write_item_parts(const BuildRun& run, std::string_view stem, const ItemParts& parts);
// None when there are none or they cannot be read.
std::optional<ItemParts> read_item_parts(const BuildRun& run, std::string_view stem);
// The parts of the thread `uri` as this build made them: its attachments from the collections,
// from `first` on in the e-mail order.
ItemParts thread_parts(const BuildRun& run, std::size_t first);
// Puts a kept thread's attachments back after it in the e-mail order, with their names and texts,
// so that its references resolve to their sections again.
void restore_thread_attachments(BuildRun& run, const std::string& uri, const ItemParts& parts);
// Removes the parts files whose stem is not one of `stems` (their items left the selection).
void remove_stale_item_parts(const std::filesystem::path& pack_folder, const std::vector<std::string>& stems);

}  // namespace vl::commands::build

VL_RECORD(vl::commands::build::KeptAttachment,
          vl::json::field("key", &vl::commands::build::KeptAttachment::key, vl::json::Presence::required),
          vl::json::field("name", &vl::commands::build::KeptAttachment::name, vl::json::Presence::required),
          vl::json::field("doc_type", &vl::commands::build::KeptAttachment::doc_type, vl::json::Presence::required),
          vl::json::field("issue", &vl::commands::build::KeptAttachment::issue, vl::json::Presence::optional),
          vl::json::field("text", &vl::commands::build::KeptAttachment::text, vl::json::Presence::required))

VL_RECORD(vl::commands::build::ItemParts,
          vl::json::field("name", &vl::commands::build::ItemParts::name, vl::json::Presence::optional),
          vl::json::field("made_from", &vl::commands::build::ItemParts::made_from, vl::json::Presence::optional),
          vl::json::field("attachments", &vl::commands::build::ItemParts::attachments,
                          vl::json::Presence::default_value))
