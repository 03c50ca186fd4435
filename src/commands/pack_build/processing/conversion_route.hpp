// Where the pack build converts a local file: one file to the one converter of its extension, in
// a worker process of the conversion pool (core::convert_in_worker), then, when the user asked for
// summaries and allows the local AI, the local AI's summary after its text. Attachments run the
// same step under a deadline.
//
// PDFs go the same way, and a long one takes a road of its own inside the pool: the worker that
// opens it reads its first pages (core::convert_pdf_or_first_range, in worker.cpp) and answers
// with that page range when the file has more pages than ConversionPool's split_pdfs_above; the
// pool then sends the other page ranges to idle workers and joins them in page order
// (join_pdf_pages, in pool.cpp), or converts the file whole in one worker when a range cannot be
// read. Either way the caller here gets one document.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <variant>
#include <vector>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/local_ai/local_ai.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {

// The converter's document as it returned it, or an error text. Anonymisation is refused first,
// for every file.
Result<core::ConvertedDocument> route_conversion(const std::filesystem::path& path,
                                                 const core::ConversionOptions& options);
// The same for several files at once, through one worker; each result is handed to `take` as its
// file ends (a refused file's at once), by its place in `jobs`.
void route_conversions(std::span<const core::ConversionJob> jobs, const core::ConversionResultSink& take);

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
