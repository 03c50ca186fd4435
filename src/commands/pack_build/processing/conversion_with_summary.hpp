// One local file to a converted document that, when the user asked for summaries and allows the
// local AI, ends with the local AI's summary. Attachments run the same step under a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <variant>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/local_ai/local_ai.hpp"

namespace vl::commands::build {

// route_conversion's document, its text followed by AI_SUMMARY_SEPARATOR and the summary when one
// comes back; every other field as the converter set it. A document marked failed is summarised
// too. Errors are the conversion's own; no failure of the local AI is one.
Result<core::ConvertedDocument> convert_local_file_with_summary(
    const std::filesystem::path& path, const core::ConversionOptions& options, bool summaries_requested,
    bool local_ai_allowed, const core::LocalAiConfigSource& local_ai = core::local_ai_config_default);

// The deadline of an attachment ran out while the step waited for the local AI.
struct AttachmentTimedOut {};
using AttachmentConversion = std::variant<core::ConvertedDocument, AttachmentTimedOut>;

// The same step under a deadline that starts when the step starts. The conversion itself is not
// cut short: the deadline takes effect only while the step waits on the local AI, so with
// summaries off a slow conversion still gives its document.
Result<AttachmentConversion> convert_and_summarize_attachment(
    const std::filesystem::path& path, const core::ConversionOptions& options, bool summaries_requested,
    bool local_ai_allowed, std::chrono::steady_clock::duration deadline,
    const core::LocalAiConfigSource& local_ai = core::local_ai_config_default);

}  // namespace vl::commands::build
