// The cloud files of a pack build (Google Drive, OneDrive, OneNote pages), in selection order:
// their metadata read and their contents downloaded ahead on threads of their own, converted like
// local files and written as individual documents, while events, diagnostic lines and documents
// follow the order of the selection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/pack_build/build_run.hpp"
#include "json/result.hpp"

namespace vl::commands::build {

// Cloud files downloaded and waiting, in the pack's "tmp" folder, for their conversion.
inline constexpr std::size_t cloud_downloads_ahead = 32;
// Cloud files converted at once. A worker process costs more to start than most downloaded files
// take to convert, so a few keep up with the downloads; a long PDF still spreads its page ranges
// over the idle cores.
inline constexpr std::size_t cloud_conversions_at_once = 2;

// The temporary file name of a cloud item in the pack's "tmp" folder:
// "cloud_{provider}_{account}_{id}.{extension}" with the provider cut to 12 characters, the
// account to 8 and the id to 48, every character of the four parts that is not an ASCII letter or
// digit written as "_", so no part can leave the folder. `suffix` goes after the cut id, so that the
// cut cannot drop what keeps two items with coinciding names apart.
std::string cloud_temp_file_name(std::string_view provider, std::string_view account_id, std::string_view item_id,
                                 std::string_view extension, std::string_view suffix = {});

// Ends the build only by a cancel (cancelled_message).
Result<void> process_cloud_items(BuildRun& run);

}  // namespace vl::commands::build
