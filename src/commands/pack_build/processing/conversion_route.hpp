// One local file to the one converter of its extension, and the white-space normalisation that
// every converted text passes before it is written.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {

// The converter's document as it returned it, or an error text. Anonymisation is refused first,
// for every file.
Result<core::ConvertedDocument> route_conversion(const std::filesystem::path& path,
                                                 const core::ConversionOptions& options);
// The same for several files at once, through one worker; the results are in the order of `jobs`.
std::vector<Result<core::ConvertedDocument>> route_conversions(std::span<const core::ConversionJob> jobs);

// The switch TRESK_POSTPROCESS_TEXT, read once per process (unset: on).
bool postprocess_text_enabled();
// The switch for a given value of the variable (none: unset or not valid UTF-8).
bool postprocess_value_enabled(std::optional<std::string_view> value);

// The normalised text when the integrity check proves that no visible content changed, else the
// input with one diagnostic line. `label` names the item in those lines.
std::string normalize_with_integrity(std::string_view label, std::string_view markdown);
std::string normalize_with_integrity(std::string_view label, std::string_view markdown, bool enabled);

}  // namespace vl::commands::build
