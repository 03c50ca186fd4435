// The consent manifest of a pack: the terms of the pack as a whole and of every source document,
// written beside `combined` with its keys sorted at every level.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/pack_build/selection/selection_route.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "utils/hash.hpp"
#include "model/consent.hpp"
#include "commands/pack_build/processing/conversion_state.hpp"
#include "model/contribution.hpp"
#include <map>

namespace vl::commands::build {

inline constexpr std::string_view consent_manifest_file = "consent-manifest.json";
// The record of the files parts (kept_parts.hpp), committed beside the manifests.
inline constexpr std::string_view section_record_file = ".last-sections.json";

// Local files are listed as "file://" and their canonical path (the path as listed when it cannot
// be resolved), then the routed items of every other kind; the first entry of a uri wins.
json::Value build_consent_manifest(const model::ConsentSettings& consent, std::string_view project_id,
                                   const std::vector<std::filesystem::path>& local_files, const SelectionRoute& route);

// The text of write_indented(build_consent_manifest(...)), written without the tree, the local
// files being those of the lists one after another.
std::string consent_manifest_text(const model::ConsentSettings& consent, std::string_view project_id,
                                  std::initializer_list<std::span<const std::filesystem::path>> local_files,
                                  const SelectionRoute& route);

// Indented JSON, two spaces, no final line break; a failure ends the build
// ("Failed to write consent-manifest.json: {e}").
Result<void> write_consent_manifest(const std::filesystem::path& pack_folder, const json::Value& manifest);

inline constexpr std::string_view contribution_manifest_file = "contribution-manifest.json";

// Writes a manifest's text made beforehand to pack_folder/file; "Failed to write {file}: {e}".
Result<void> write_manifest_text(const std::filesystem::path& pack_folder, std::string_view file, std::string_view text);
// The same for a text made in pieces, which follow one another in the file.
Result<void> write_manifest_text(const std::filesystem::path& pack_folder, std::string_view file,
                                 std::span<const std::string_view> pieces);
// The bound of every reader of the pack's own side files (manifests, navigation): they are small,
// and a larger one is not the build's.
inline constexpr std::uint64_t max_manifest_bytes = std::uint64_t{256} << 20;

// A reused file without a status of this build gets an entry when its individual document (named by
// output_filenames) still exists: the status its conversion had when `facts` remembers it, else
// success. One whose document is gone gets none. `found`: the regular documents as this build
// found them (its scanning read each); a name among them is taken as there without asking again.
void add_reused_file_statuses(std::span<const std::filesystem::path> unchanged_files,
                              const std::map<std::string, std::string>& output_filenames,
                              const std::filesystem::path& individual,
                              std::map<std::string, model::ManifestFileStatus>& document_statuses,
                              const std::map<std::string, DocumentFacts>& facts = {},
                              const LocalFileKeys& keys = {},
                              const std::unordered_map<std::string, utils::FileStamp>* found = nullptr);

// The file ids of every converted and reused local file, each once, sorted.
std::vector<std::string> included_file_ids(std::string_view project_id,
                                           const std::vector<std::filesystem::path>& files_to_convert,
                                           const std::vector<std::filesystem::path>& unchanged_files,
                                           const LocalFileKeys& keys = {});

// A failure ends the build ("Failed to write contribution-manifest.json: {e}").
Result<void> write_contribution_manifest(const std::filesystem::path& pack_folder, const model::ContributionManifestInput& input);

}  // namespace vl::commands::build
