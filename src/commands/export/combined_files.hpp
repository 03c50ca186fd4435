// What an export reads from a pack's `combined` folder: the combined Markdown files in joining
// order, their joined text without the catalog front matter, and the navigation record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_pack/pack_navigation_records.hpp"
#include "json/result.hpp"

namespace vl::commands::exporting {

// Present in combined text that was written with section ids.
inline constexpr std::string_view ctx_id_marker = "[id: ctx_";
// One combined file is about one megabyte; anything far beyond that is not the build's.
inline constexpr std::uint64_t max_combined_file_bytes = std::uint64_t{1} << 30;

// 0 "emails…", 1 "files…", 2 "knowledge…", 3 anything else (also a name that is not UTF-8).
int combined_file_rank(const std::filesystem::path& path);

// The folder's "*.md" entries (not tested for being files) without earlier bundles and
// "knowledge-index.md", by rank, the parts of one file by part number, the rest by name.
Result<std::vector<std::filesystem::path>> list_combined_markdown(const std::filesystem::path& combined);
// Each file's text followed by an empty line, in the order given.
Result<std::string> order_combined_files(const std::vector<std::filesystem::path>& paths);

// `varnelith_pack_navigation.json` of the folder; none when it cannot be read or does not read.
std::optional<context_pack::ContextPackNavigationV1> read_pack_navigation(const std::filesystem::path& combined);

// Where a pack keeps one of its manifests: the build writes them beside `combined`, in the pack
// folder; a pack that has the file only inside `combined` is read from there.
std::filesystem::path pack_manifest_path(const std::filesystem::path& combined, std::string_view name);

// The text that is split into parts: the files joined as order_combined_files does, but a
// category written as several part files joined back as one text (each part's front matter and
// part heading taken out, the generated header kept with the first part), then every copy of
// the catalog documents' front matter removed.
Result<std::string> join_for_export(const std::vector<std::filesystem::path>& paths);

}  // namespace vl::commands::exporting
