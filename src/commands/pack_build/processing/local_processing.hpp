// The pure pieces of converting one local file in the pack build: the progress of an item, the
// cleanup of a converted text, and what a failed conversion leaves behind (its category, issue
// code, reported reason and placeholder document).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/conversion_issue.hpp"

namespace vl::commands::build {

// 10 + floor(70 * done / total), the quotient taken first in double precision.
std::uint64_t processing_percent(std::size_t done, std::size_t total);

// A converted text that opens with a fence before the generated header loses that fence.
std::string drop_fence_before_generated_header(std::string text);

// "Converter dependency error", "No extractable text found", ... from the conversion error text.
std::string_view local_failure_category(std::string_view error);
bool is_dependency_error(std::string_view error);
model::ConversionErrorKind local_failure_issue(std::string_view error);
// The category, ": " and the first 100 characters (not bytes) of the error.
std::string local_failure_reason(std::string_view error);

// The document written in place of a file that failed to convert; it carries no front matter.
std::string conversion_failed_placeholder(const std::filesystem::path& path, model::ConversionErrorKind issue,
                                          std::string_view error);

// The message of the stage event that closes processing, from the documents recorded, the items
// that failed, the local files found unchanged (combined from their earlier documents) and the
// failed items whose earlier document is kept.
std::string processing_summary(std::size_t converted, std::size_t failed, std::size_t unchanged = 0,
                               std::size_t not_refreshed = 0);
// "{F} file(s) could not be converted. Check logs for details." as a warning when any failed.
void warn_failed_items(std::size_t failed);

}  // namespace vl::commands::build
