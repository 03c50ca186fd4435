/*
 * Turns the counts and error texts of local file processing into what the build reports: a
 * progress percentage, failure wording and error kinds, placeholder documents and a closing
 * summary. Errors are classified by case-sensitive substring search, so a converter's changed
 * wording can move a failure to another category. Apart from the warning logged at the end, the
 * functions work only on their arguments and keep no state between calls.
 */
#include "commands/pack_build/processing/local_processing.hpp"
#include "context_pack/markdown_name.hpp"

#include <cmath>

#include <fmt/format.h>

#include "utils/log.hpp"
#include "json/unicode.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first `count` code points of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  return text.substr(0, unicode::prefix_bytes(text, count));
}

}  // namespace

std::uint64_t processing_percent(std::size_t done, std::size_t total) {
  // This stage fills the band from 10 to 80 of the progress; with no files it stays at the start,
  // which also avoids dividing by zero. The fraction is cut off: 3 of 8 gives 36.25, told as 36.
  if (total == 0) return 10;
  const double value = 10.0 + (static_cast<double>(done) / static_cast<double>(total)) * 70.0;
  return value <= 0 ? 0 : static_cast<std::uint64_t>(value);
}

std::string drop_fence_before_generated_header(std::string text) {
  constexpr std::string_view fenced = "---\n# Varnelith Generated Document";
  // Four bytes are the fence and its newline, so the text then starts at the heading. Front matter
  // followed by anything else is left alone.
  if (text.starts_with(fenced)) text.erase(0, 4);
  return text;
}

bool is_dependency_error(std::string_view e) {
  return contains(e, "ModuleNotFoundError") || contains(e, "typer") || contains(e, "No module named") ||
         contains(e, "ImportError");
}

std::string_view local_failure_category(std::string_view e) {
  // The first match wins, so an ImportError that also mentions "not found" is still told as a
  // dependency error.
  if (is_dependency_error(e)) return "Converter dependency error";
  if (contains(e, "Empty file content")) return "No extractable text found";
  if (contains(e, "unsupported") || contains(e, "Unsupported")) return "Unsupported file type";
  if (contains(e, "permission") || contains(e, "Permission")) return "Permission denied";
  if (contains(e, "not found") || contains(e, "does not exist")) return "File not found";
  return "Conversion failed";
}

// Coarser than the category: dependency, permission and missing-file errors all become unknown
// here.
model::ConversionErrorKind local_failure_issue(std::string_view e) {
  if (contains(e, "unsupported") || contains(e, "Unsupported")) return model::ConversionErrorKind::unsupported_file_type;
  if (contains(e, "Empty file content") || contains(e, "No extractable text")) {
    return model::ConversionErrorKind::empty_text_layer;
  }
  return model::ConversionErrorKind::unknown;
}

std::string local_failure_reason(std::string_view error) {
  // Cut by code points rather than bytes, so a multi-byte character is not split.
  return fmt::format("{}: {}", local_failure_category(error), first_characters(error, 100));
}

std::string conversion_failed_placeholder(const std::filesystem::path& path, model::ConversionErrorKind issue,
                                          std::string_view error) {
  const std::string file_name = path.filename().string();
  const std::string name = file_name.empty() || !text::is_valid_utf8(file_name) ? "unknown" : file_name;
  return fmt::format("# Conversion Failed\n\n- Original filename: {}\n- Status: failed\n- Error code: {}\n- Reason: {}\n",
                     context_pack::markdown_name(name), model::conversion_error_name(issue),
                     context_pack::markdown_name(error));
}

std::string processing_summary(std::size_t converted, std::size_t failed, std::size_t unchanged,
                               std::size_t not_refreshed) {
  // Goes inside the parentheses after the failures, while the unchanged count follows them:
  // "Converted 3 files (1 failed; 2 not refreshed, the last build's document kept), 5 unchanged".
  const std::string kept =
      not_refreshed > 0 ? fmt::format("; {} not refreshed, the last build's document kept", not_refreshed) : "";
  const std::string same = unchanged > 0 ? fmt::format(", {} unchanged", unchanged) : std::string();
  if (converted > 0) {
    return fmt::format("Converted {} file{} ({} failed{}){}", converted, converted == 1 ? "" : "s", failed, kept, same);
  }
  if (failed > 0) return fmt::format("No files produced output ({} failed{}){}", failed, kept, same);
  // Files found unchanged are files found: they are combined from their earlier documents.
  if (unchanged > 0) return fmt::format("No files changed since the last build ({} unchanged)", unchanged);
  return "No supported files were found in the selection.";
}

void warn_failed_items(std::size_t failed) {
  if (failed > 0) utils::log_warning(fmt::format("{} file(s) could not be converted. Check logs for details.", failed));
}

}  // namespace vl::commands::build
