// The consent manifest of a pack: the terms of the pack as a whole and of every source document,
// written beside `combined` with its keys sorted at every level.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/varnelith/selection_route.hpp"
#include "json/value.hpp"
#include "model/consent.hpp"

namespace vl::commands::build {

inline constexpr std::string_view consent_manifest_file = "consent-manifest.json";

// Local files are listed as "file://" and their canonical path (the path as listed when it cannot
// be resolved), then the routed items of every other kind; the first entry of a uri wins.
json::Value build_consent_manifest(const model::ConsentSettings& consent, std::string_view project_id,
                                   const std::vector<std::filesystem::path>& local_files, const SelectionRoute& route);

// Indented JSON, two spaces, no final line break; a failure is one warning line.
void write_consent_manifest(const std::filesystem::path& pack_folder, const json::Value& manifest);

}  // namespace vl::commands::build
