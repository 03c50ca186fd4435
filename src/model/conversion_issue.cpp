// Classification of conversion outcomes.
#include "model/conversion_issue.hpp"

#include <algorithm>
#include <cassert>

namespace vl::model {

std::string_view conversion_error_name(ConversionErrorKind kind) {
  switch (kind) {
    case ConversionErrorKind::unsupported_file_type: return "UnsupportedFileType";
    case ConversionErrorKind::pdf_extraction_failed: return "PdfExtractionFailed";
    case ConversionErrorKind::empty_text_layer: return "EmptyTextLayer";
    case ConversionErrorKind::corrupt_document: return "CorruptDocument";
    case ConversionErrorKind::dynamic_js_render_required: return "DynamicJsRenderRequired";
    case ConversionErrorKind::network_error: return "NetworkError";
    case ConversionErrorKind::unknown: return "Unknown";
  }
  assert(false && "ConversionErrorKind out of range");
  return "Unknown";
}

std::optional<std::string_view> conversion_issue_code(std::span<const PageTextEntry> entries,
                                                      std::uint64_t total_pages) {
  if (entries.empty()) return std::nullopt;
  const auto with_text = static_cast<std::uint64_t>(std::count_if(
      entries.begin(), entries.end(), [](const PageTextEntry& e) { return e.text_length >= min_page_text_length; }));
  if (total_pages < min_pages_for_issue) return std::nullopt;
  const std::uint64_t missing = with_text > total_pages ? 0 : total_pages - with_text;
  if (missing < min_missing_pages_for_issue || with_text == 0) return std::nullopt;
  if (static_cast<double>(missing) / static_cast<double>(total_pages) <= max_missing_page_share) return std::nullopt;
  const bool decode_trouble = std::any_of(entries.begin(), entries.end(), [](const PageTextEntry& e) {
    return e.filter_by_reference || e.decode_failed;
  });
  return decode_trouble ? issue_content_stream_decode_failure : issue_pages_missing_text;
}

IssueText conversion_issue_text() {
  return {"dynamic_js_render_required",
          "This page appears to rely on JavaScript for content rendering and is not supported in static mode."};
}

AttachmentIssue record_attachment_issue(std::string_view code, std::string_view attachment_name) {
  // Built by appending: "\"" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  std::string quoted(1, '"');
  quoted += attachment_name;
  quoted += '"';
  std::string reason;
  if (code == "attachment_timeout") {
    reason = "Downloading or converting attachment " + quoted + " timed out";
  } else if (code == "attachment_size_exceeded") {
    reason = "Attachment " + quoted + " exceeds the size limit for conversion";
  } else if (code == "attachment_convert_failed") {
    reason = "Attachment " + quoted + " could not be converted to text";
  } else if (code == "attachment_download_failed") {
    reason = "Could not download attachment " + quoted + " from the mail provider";
  } else if (code == "attachment_unsupported_type") {
    reason = "Attachment " + quoted + " is not a supported file type for conversion";
  } else {
    std::string words(code);
    std::replace(words.begin(), words.end(), '_', ' ');
    reason = "Attachment " + quoted + ": " + words;
  }
  return {"content", std::move(reason)};
}

std::string write_ctx_marker(std::string_view text, const std::map<std::string, std::string>& references) {
  std::string out(text);
  for (const auto& [key, reference] : references) {
    const std::string marker = "{{ctx:" + key + "}}";
    const std::string replacement = "[ref: " + reference + "]";
    std::string next;
    std::size_t from = 0;
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, from)) {
      next.append(out, from, at - from);
      next += replacement;
      from = at + marker.size();
    }
    if (from == 0) continue;  // no occurrence
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace vl::model
