// Projects of the older format: one JSON file, .varnelith.json, in the project folder and no
// database beside it. Read here; written back only to fill an empty internal folder name or
// build status.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/result.hpp"
#include "model/project.hpp"

namespace vl::store {

inline constexpr std::uint64_t max_legacy_json_bytes = 256ull << 20;  // our own file; far above any real one

Result<model::ProjectMetadata> legacy_project_json_file(std::string_view project_id);

}  // namespace vl::store
