// Fixed vocabularies of conversion: error kinds and outcomes with their JSON names, the page-level
// issue of a document whose pages lack text, attachment problem texts and context-marker
// replacement. Everything here is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace vl::model {

// Stored as one byte by the converters.
enum class ConversionErrorKind : std::uint8_t {
  unsupported_file_type,
  pdf_extraction_failed,
  empty_text_layer,
  corrupt_document,
  dynamic_js_render_required,
  network_error,
  unknown,
};

enum class ConversionStatus : std::uint8_t { success, partial, failed };

// The name shown in a failure document ("UnsupportedFileType"); the JSON form is the snake_case code.
std::string_view conversion_error_name(ConversionErrorKind kind);

// One page of a converted document, as the PDF converter reports it.
struct PageTextEntry {
  std::uint64_t text_length = 0;  // characters of text extracted from the page
  std::uint32_t page_number = 0;  // from 1
  // Either flag marks a content stream of the page that could not be decoded.
  bool filter_by_reference = false;
  bool decode_failed = false;
};

inline constexpr std::string_view issue_pages_missing_text = "pages_missing_text";
inline constexpr std::string_view issue_content_stream_decode_failure = "content_stream_decode_failure";

// A page counts as having text from this many characters on.
inline constexpr std::uint64_t min_page_text_length = 16;
// Below these a document is too short, or too few pages are missing, to be worth flagging.
inline constexpr std::uint64_t min_pages_for_issue = 5;
inline constexpr std::uint64_t min_missing_pages_for_issue = 3;
// Missing pages must exceed this share of the total page count.
inline constexpr double max_missing_page_share = 0.2;

// "pages_missing_text", "content_stream_decode_failure" or none; `total_pages` may differ from the
// number of entries.
std::optional<std::string_view> conversion_issue_code(std::span<const PageTextEntry> entries,
                                                      std::uint64_t total_pages);

struct IssueText {
  std::string_view code;
  std::string_view text;
};
// The issue recorded for a page that needs script rendering.
IssueText conversion_issue_text();

struct AttachmentIssue {
  std::string field;  // always "content"
  std::string reason;
};
AttachmentIssue record_attachment_issue(std::string_view code, std::string_view attachment_name);

// Replaces every "{{ctx:KEY}}" whose key is in the map by "[ref: REFERENCE]"; other markers stay.
std::string write_ctx_marker(std::string_view text, const std::map<std::string, std::string>& references);

}  // namespace vl::model

VL_ENUM(vl::model::ConversionErrorKind,
        {vl::model::ConversionErrorKind::unsupported_file_type, "unsupported_file_type"},
        {vl::model::ConversionErrorKind::pdf_extraction_failed, "pdf_extraction_failed"},
        {vl::model::ConversionErrorKind::empty_text_layer, "empty_text_layer"},
        {vl::model::ConversionErrorKind::corrupt_document, "corrupt_document"},
        {vl::model::ConversionErrorKind::dynamic_js_render_required, "dynamic_js_render_required"},
        {vl::model::ConversionErrorKind::network_error, "network_error"},
        {vl::model::ConversionErrorKind::unknown, "unknown"})
VL_ENUM(vl::model::ConversionStatus,
        {vl::model::ConversionStatus::success, "success"},
        {vl::model::ConversionStatus::partial, "partial"},
        {vl::model::ConversionStatus::failed, "failed"})
