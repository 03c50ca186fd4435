/*
 * Puts a check for refused files in front of the worker conversion, and puts the converter's name
 * and the path into the errors that come back from it. The single and the batch form share both
 * steps, so a file gets the same error text either way. The two summarising functions build on the
 * single form: a conversion error returns before the local AI is asked, and a summary is appended
 * to the document's own markdown.
 */
#include "commands/pack_build/processing/conversion_route.hpp"

#include <fmt/format.h>

#include <variant>

#include "utils/local_source_path.hpp"
#include "model/converter_routing.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {

namespace {

using model::DocumentConverterKind;

// Names the converter set in every router text.
constexpr std::string_view converter_set = "pack";

// A PDF that fails with "x" gives "[varnelith] pack PDF conversion failed for", the quoted path,
// then ": x".
Error wrapped(std::string_view converter, const std::filesystem::path& path, std::string_view error) {
  return fail("[varnelith] {} {} conversion failed for {}: {}", converter_set, converter,
              utils::quoted_path(utils::path_text(path)), error);
}

// The converter's name in the router's texts; empty for a file of no supported kind.
std::string_view converter_name(DocumentConverterKind kind) {
  switch (kind) {
    case DocumentConverterKind::local_text: return "local";
    case DocumentConverterKind::html: return "HTML";
    case DocumentConverterKind::xml: return "XML";
    case DocumentConverterKind::spreadsheet: return "spreadsheet";
    case DocumentConverterKind::pdf: return "PDF";
    case DocumentConverterKind::docx: return "DOCX";
    case DocumentConverterKind::epub: return "EPUB";
    // Falls to the empty name below, which refusal takes as "no converter".
    case DocumentConverterKind::unsupported: break;
  }
  return {};
}

// Why the file is refused before any converter sees it, if it is.
std::optional<Error> refusal(const std::filesystem::path& path, const core::ConversionOptions& options) {
  // Rules alone are enough to refuse, even with the anonymize flag off.
  if (options.anonymize || options.anonymization_rules) {
    return Error{fmt::format("anonymization_not_supported ({} converters do not anonymize): {}", converter_set,
                             utils::quoted_path(utils::path_text(path)))};
  }
  // The name doubles as the test of support: a new kind is refused here until converter_name names
  // it.
  if (converter_name(model::document_converter_for(path.string())).empty()) {
    return Error{fmt::format("unsupported_file_type ({} converters have no converter for this file): {}", converter_set,
                             utils::quoted_path(utils::path_text(path)))};
  }
  return std::nullopt;
}
}  // namespace

Result<core::ConvertedDocument> route_conversion(const std::filesystem::path& path,
                                                 const core::ConversionOptions& options) {
  // A refusal goes out as it is, without the "conversion failed" wrapping, since no converter ran.
  if (auto refused = refusal(path, options)) return *refused;
  // In a worker process: a crash, hang or exhausted memory of a parser is this file's failure only.
  auto result = core::convert_in_worker(path, options);
  if (!result) return wrapped(converter_name(model::document_converter_for(path.string())), path, result.error().text);
  return result;
}

void route_conversions(std::span<const core::ConversionJob> jobs, const core::ConversionResultSink& take) {
  std::vector<core::ConversionJob> accepted;
  // Maps a place in accepted back to its place in jobs. With jobs 0, 1, 2 and job 1 refused, it
  // holds 0 and 2, so the result for k = 1 is handed over as job 2.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (auto refused = refusal(jobs[i].path, jobs[i].options)) {
      take(i, std::move(*refused));
      continue;
    }
    accepted.push_back(jobs[i]);
    at.push_back(i);
  }
  if (accepted.empty()) return;
  // The callback holds references to accepted and at, locals of this call, so it must not run
  // after convert_in_worker has returned.
  core::convert_in_worker(accepted, [&](std::size_t k, Result<core::ConvertedDocument> converted) {
    const std::filesystem::path& path = accepted[k].path;
    if (!converted) {
      // The new error is built in full before the assignment replaces the old one, whose text it
      // reads.
      converted = wrapped(converter_name(model::document_converter_for(path.string())), path, converted.error().text);
    }
    take(at[k], std::move(converted));
  });
}

Result<core::ConvertedDocument> convert_local_file_with_summary(const std::filesystem::path& path,
                                                                const core::ConversionOptions& options,
                                                                bool summaries_requested, bool local_ai_allowed,
                                                                const core::LocalAiConfigSource& local_ai) {
  VL_TRY(core::ConvertedDocument document, route_conversion(path, options));
  // Called even with summaries off, as the two flags are passed on; without a summary the markdown
  // stays as converted.
  const auto summary = core::summarize_with_local_ai(document.markdown, summaries_requested, local_ai_allowed, local_ai);
  if (summary) core::append_summary(document.markdown, *summary);
  return document;
}

Result<AttachmentConversion> convert_and_summarize_attachment(const std::filesystem::path& path,
                                                              const core::ConversionOptions& options,
                                                              bool summaries_requested, bool local_ai_allowed,
                                                              std::chrono::steady_clock::duration deadline,
                                                              const core::LocalAiConfigSource& local_ai) {
  // Taken before the conversion, so its time counts: of a 60 second deadline, a conversion of 50
  // seconds leaves 10 for the local AI.
  const auto until = std::chrono::steady_clock::now() + deadline;
  VL_TRY(core::ConvertedDocument document, route_conversion(path, options));
  const auto bounded =
      core::summarize_with_local_ai_until(document.markdown, summaries_requested, local_ai_allowed, until, local_ai);
  // A timeout is a value of the variant and not an error, and the document already converted is
  // dropped with it.
  if (bounded.deadline_passed) return AttachmentConversion{AttachmentTimedOut{}};
  if (bounded.summary) core::append_summary(document.markdown, *bounded.summary);
  return AttachmentConversion{std::move(document)};
}

}  // namespace vl::commands::build
