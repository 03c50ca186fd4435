#include "commands/pack_build/processing/conversion_route.hpp"

#include <fmt/format.h>

#include <variant>

#include "commands/pack_build/diagnostics.hpp"
#include "model/converter_routing.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {

namespace {

using model::DocumentConverterKind;

// Names the converter set in every router text.
constexpr std::string_view converter_set = "pack";

Error wrapped(std::string_view converter, const std::filesystem::path& path, std::string_view error) {
  return fail("[varnelith] {} {} conversion failed for {}: {}", converter_set, converter, quoted_path(path), error);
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
    case DocumentConverterKind::unsupported: break;
  }
  return {};
}

// Why the file is refused before any converter sees it, if it is.
std::optional<Error> refusal(const std::filesystem::path& path, const core::ConversionOptions& options) {
  if (options.anonymize || options.anonymization_rules) {
    return Error{fmt::format("anonymization_not_supported ({} converters do not anonymize): {}", converter_set,
                             quoted_path(path))};
  }
  if (converter_name(model::document_converter_for(path.string())).empty()) {
    return Error{fmt::format("unsupported_file_type ({} converters have no converter for this file): {}", converter_set,
                             quoted_path(path))};
  }
  return std::nullopt;
}
}  // namespace

Result<core::ConvertedDocument> route_conversion(const std::filesystem::path& path,
                                                 const core::ConversionOptions& options) {
  if (auto refused = refusal(path, options)) return *refused;
  // In a worker process: a crash, hang or exhausted memory of a parser is this file's failure only.
  auto result = core::convert_in_worker(path, options);
  if (!result) return wrapped(converter_name(model::document_converter_for(path.string())), path, result.error().text);
  return result;
}

std::vector<Result<core::ConvertedDocument>> route_conversions(std::span<const core::ConversionJob> jobs) {
  std::vector<Result<core::ConvertedDocument>> results(jobs.size(), fail_text("not converted"));
  std::vector<core::ConversionJob> accepted;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (auto refused = refusal(jobs[i].path, jobs[i].options)) {
      results[i] = *refused;
      continue;
    }
    accepted.push_back(jobs[i]);
    at.push_back(i);
  }
  if (accepted.empty()) return results;
  auto converted = core::convert_in_worker(accepted);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const std::filesystem::path& path = accepted[k].path;
    if (converted[k]) {
      results[at[k]] = std::move(converted[k]);
    } else {
      results[at[k]] = wrapped(converter_name(model::document_converter_for(path.string())), path, converted[k].error().text);
    }
  }
  return results;
}

Result<core::ConvertedDocument> convert_local_file_with_summary(const std::filesystem::path& path,
                                                                const core::ConversionOptions& options,
                                                                bool summaries_requested, bool local_ai_allowed,
                                                                const core::LocalAiConfigSource& local_ai) {
  VL_TRY(core::ConvertedDocument document, route_conversion(path, options));
  const auto summary = core::summarize_with_local_ai(document.markdown, summaries_requested, local_ai_allowed, local_ai);
  if (summary) core::append_summary(document.markdown, *summary);
  return document;
}

Result<AttachmentConversion> convert_and_summarize_attachment(const std::filesystem::path& path,
                                                              const core::ConversionOptions& options,
                                                              bool summaries_requested, bool local_ai_allowed,
                                                              std::chrono::steady_clock::duration deadline,
                                                              const core::LocalAiConfigSource& local_ai) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  VL_TRY(core::ConvertedDocument document, route_conversion(path, options));
  const auto bounded =
      core::summarize_with_local_ai_until(document.markdown, summaries_requested, local_ai_allowed, until, local_ai);
  if (bounded.deadline_passed) return AttachmentConversion{AttachmentTimedOut{}};
  if (bounded.summary) core::append_summary(document.markdown, *bounded.summary);
  return AttachmentConversion{std::move(document)};
}

}  // namespace vl::commands::build
