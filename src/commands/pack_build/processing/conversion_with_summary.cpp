// Conversion with summary.
#include "commands/pack_build/processing/conversion_with_summary.hpp"

#include "commands/pack_build/processing/conversion_route.hpp"

namespace vl::commands::build {

Result<core::ConvertedDocument> convert_local_file_with_summary(const std::filesystem::path& path,
                                                                const core::ConversionOptions& options,
                                                                bool summaries_requested, bool local_ai_allowed,
                                                                const core::LocalAiConfigSource& local_ai) {
  VL_TRY(core::ConvertedDocument document, route_conversion(path, options));
  // An empty result leaves the Markdown as the converter made it. Whatever the reason no summary
  // came back, the document is still returned as a success.
  const auto summary = core::summarize_with_local_ai(document.markdown, summaries_requested, local_ai_allowed, local_ai);
  if (summary) core::append_summary(document.markdown, *summary);
  return document;
}

Result<AttachmentConversion> convert_and_summarize_attachment(const std::filesystem::path& path,
                                                              const core::ConversionOptions& options,
                                                              bool summaries_requested, bool local_ai_allowed,
                                                              std::chrono::steady_clock::duration deadline,
                                                              const core::LocalAiConfigSource& local_ai) {
  // The end point is fixed before the conversion, so time spent converting is taken from the wait
  // for the summary: with a deadline of 60 seconds and a conversion of 45, the local AI has 15
  // left.
  const auto until = std::chrono::steady_clock::now() + deadline;
  VL_TRY(core::ConvertedDocument document, route_conversion(path, options));
  const auto bounded =
      core::summarize_with_local_ai_until(document.markdown, summaries_requested, local_ai_allowed, until, local_ai);
  // Tested before the summary is used: a step that ran out of time gives up its converted document
  // too, and the caller receives AttachmentTimedOut inside a successful Result, not as an error.
  if (bounded.deadline_passed) return AttachmentConversion{AttachmentTimedOut{}};
  if (bounded.summary) core::append_summary(document.markdown, *bounded.summary);
  return AttachmentConversion{std::move(document)};
}

}  // namespace vl::commands::build
