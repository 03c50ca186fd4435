#include "commands/pack_build/processing/conversion_route.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <variant>

#include "utils/log.hpp"
#include "utils/local_source_path.hpp"
#include "context_pack/text_integrity.hpp"
#include "model/converter_routing.hpp"
#include "utils/text.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {

namespace {

using model::DocumentConverterKind;

// Names the converter set in every router text.
constexpr std::string_view converter_set = "pack";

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
    case DocumentConverterKind::unsupported: break;
  }
  return {};
}

// Why the file is refused before any converter sees it, if it is.
std::optional<Error> refusal(const std::filesystem::path& path, const core::ConversionOptions& options) {
  if (options.anonymize || options.anonymization_rules) {
    return Error{fmt::format("anonymization_not_supported ({} converters do not anonymize): {}", converter_set,
                             utils::quoted_path(utils::path_text(path)))};
  }
  if (converter_name(model::document_converter_for(path.string())).empty()) {
    return Error{fmt::format("unsupported_file_type ({} converters have no converter for this file): {}", converter_set,
                             utils::quoted_path(utils::path_text(path)))};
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

bool postprocess_value_enabled(std::optional<std::string_view> value) {
  if (!value) return true;
  const std::string v = text::ascii_lower(text::trim(*value));
  return v == "1" || v == "on" || v == "yes" || v == "true" || v == "enabled";
}

bool postprocess_text_enabled() {
  // A function-local static is initialised once, safely against concurrent first calls.
  static const bool enabled = [] {
    const char* raw = std::getenv("TRESK_POSTPROCESS_TEXT");
    if (raw == nullptr || !text::is_valid_utf8(raw)) return postprocess_value_enabled(std::nullopt);
    return postprocess_value_enabled(std::string_view(raw));
  }();
  return enabled;
}

std::string normalize_with_integrity(std::string_view label, std::string_view markdown) {
  return normalize_with_integrity(label, markdown, postprocess_text_enabled());
}

std::string normalize_with_integrity(std::string_view label, std::string_view markdown, bool enabled) {
  if (!enabled) return std::string(markdown);
  std::string normalised = context_pack::canonical_normalize(markdown);
  if (text::trim(normalised).empty()) {
    utils::log_warning(fmt::format("[postprocess] Normalized markdown for {} was empty, keeping original output",
                                   utils::quoted_path(label)));
    return std::string(markdown);
  }
  // Already in the canonical form: nothing was changed that a check could find.
  if (normalised == markdown) return normalised;
  // `normalised` is canonical_normalize(markdown) by construction; only the content is checked.
  if (auto check = context_pack::check_normalized_content(markdown, normalised); !check) {
    utils::log_error(fmt::format("[integrity] normalization invariant failed for {}: {}", utils::quoted_path(label),
                                 check.error().text));
    return std::string(markdown);
  }
  return normalised;
}

}  // namespace vl::commands::build
