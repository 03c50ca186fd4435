// Which local and cloud entries go into the combined files output and in what order, and the
// type, source and name of each document in the navigation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_pack/scan_local_path.hpp"

namespace vl::commands::build {

class LocalFileKeys;

// "file://" and the leading slashes removed; on a POSIX system an absolute path keeps its root.
std::filesystem::path path_from_identifier(std::string_view identifier);

std::optional<std::uint64_t> file_modified_ms(std::string_view identifier);

// Of the entries that name one file on disk, the newest stays (on a tie the smaller identifier);
// the kept entries sorted by identifier, bytewise.
template <typename Entry, typename IdOf>
std::vector<Entry> order_file_entries(std::vector<Entry> entries, IdOf id_of);
// `keys`, when given, spares resolving the selection's own files again.
std::vector<std::string> order_file_entries(std::vector<std::string> identifiers, const LocalFileKeys* keys = nullptr);

std::string document_type_for(std::string_view identifier);
std::string source_label(std::string_view identifier);
std::string source_display(std::string_view identifier, const std::vector<std::filesystem::path>& display_roots);
std::string document_display_name(std::string_view identifier, const std::map<std::string, std::string>& display_names,
                                  const std::vector<std::filesystem::path>& display_roots);
// The same two through a build's resolver of display paths.
std::string source_display(std::string_view identifier, const context_pack::DisplayPaths& display_paths);
std::string document_display_name(std::string_view identifier, const std::map<std::string, std::string>& display_names,
                                  const context_pack::DisplayPaths& display_paths);

// "Gmail Attachment: " or "Outlook Attachment: " and the first 12 characters of the attachment id
// with "…"; "Email Attachment" for a key that does not parse.
std::string email_attachment_display_name(std::string_view identifier);
// "Outlook attachment", "Gmail attachment", or "Email attachment" for a key that does not parse.
std::string email_attachment_source_label(std::string_view identifier);

// The positions of the kept entries, in their final order.
std::vector<std::size_t> order_file_entry_indices(const std::vector<std::string>& identifiers,
                                                  const LocalFileKeys* keys = nullptr);

template <typename Entry, typename IdOf>
std::vector<Entry> order_file_entries(std::vector<Entry> entries, IdOf id_of) {
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const Entry& e : entries) ids.emplace_back(id_of(e));
  std::vector<Entry> out;
  for (const std::size_t i : order_file_entry_indices(ids)) out.push_back(std::move(entries[i]));
  return out;
}

}  // namespace vl::commands::build
