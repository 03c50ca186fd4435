// Fixed vocabularies of conversion, generated from issues.def: error kinds with their JSON codes
// and names, the issues converters report with their kinds and user texts, attachment problem
// texts; outcomes, the page-level issue of a document whose pages lack text and context-marker
// replacement. Everything here is a pure function of its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"

namespace vl::model {

// Stored as one byte by the converters; the rows are in issues.def.
enum class ConversionErrorKind : std::uint8_t {
#define VL_ISSUE_KIND(id, code, name) id,
#include "model/issues.def"
};

enum class ConversionStatus : std::uint8_t { success, partial, failed };

// The name shown in a failure document ("UnsupportedFileType"); the JSON form is the snake_case code.
std::string_view conversion_error_name(ConversionErrorKind kind);

// One issue a conversion reports, in one situation: its code, kind and user text (issues.def).
enum class ConversionIssue : std::uint8_t {
#define VL_ISSUE(id, code, kind, user_text) id,
#include "model/issues.def"
};

struct ConversionIssueRow {
  std::string_view code;  // written into a document's issue code: "corrupt_docx"
  ConversionErrorKind kind;
  std::string_view user_text;  // empty when the text is built where the issue is found
};

inline constexpr ConversionIssueRow conversion_issue_rows[] = {
#define VL_ISSUE(id, code, kind, user_text) {code, ConversionErrorKind::kind, user_text},
#include "model/issues.def"
};

constexpr const ConversionIssueRow& issue_row(ConversionIssue issue) {
  return conversion_issue_rows[static_cast<std::size_t>(issue)];
}
constexpr std::string_view issue_code(ConversionIssue issue) { return issue_row(issue).code; }
constexpr ConversionErrorKind issue_kind(ConversionIssue issue) { return issue_row(issue).kind; }
constexpr std::string_view issue_text(ConversionIssue issue) { return issue_row(issue).user_text; }

namespace detail {
constexpr bool codes_keep_one_kind() {
  for (const auto& a : conversion_issue_rows) {
    for (const auto& b : conversion_issue_rows) {
      if (a.code == b.code && a.kind != b.kind) return false;
    }
  }
  return true;
}
}  // namespace detail
static_assert(detail::codes_keep_one_kind(), "every row of an issue code has the same kind");

// The kind of `code` among the issues a converter reports; `unknown` for any other code.
constexpr ConversionErrorKind issue_kind_among(std::string_view code, std::span<const ConversionIssue> issues) {
  for (const ConversionIssue issue : issues) {
    if (issue_code(issue) == code) return issue_kind(issue);
  }
  return ConversionErrorKind::unknown;
}

// One page of a converted document, as the PDF converter reports it.
struct PageTextEntry {
  std::uint64_t text_length = 0;  // characters of text extracted from the page
  std::uint32_t page_number = 0;  // from 1
  // Either flag marks a content stream of the page that could not be decoded.
  bool filter_by_reference = false;
  bool decode_failed = false;
};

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

// The codes of a mail attachment left out of a pack: `attachment_issue::timeout` is "attachment_timeout".
namespace attachment_issue {
#define VL_ATTACHMENT_ISSUE(id, code, before_name, after_name) inline constexpr std::string_view id = code;
#include "model/issues.def"
}  // namespace attachment_issue

struct AttachmentIssue {
  std::string field;  // always "content"
  std::string reason;
};
AttachmentIssue record_attachment_issue(std::string_view code, std::string_view attachment_name);

// Replaces every "{{ctx:KEY}}" whose key is in the map by "[ref: REFERENCE]"; other markers stay.
std::string write_ctx_marker(std::string_view text, const std::map<std::string, std::string>& references);

}  // namespace vl::model

// The written names of the kinds, from issues.def (what VL_ENUM declares for other enumerations).
template <>
inline constexpr bool vl::json::is_named_enum<vl::model::ConversionErrorKind> = true;
template <>
inline constexpr auto vl::json::enum_names<vl::model::ConversionErrorKind> =
    std::to_array<std::pair<vl::model::ConversionErrorKind, std::string_view>>({
#define VL_ISSUE_KIND(id, code, name) {vl::model::ConversionErrorKind::id, code},
#include "model/issues.def"
    });
VL_ENUM(vl::model::ConversionStatus,
        {vl::model::ConversionStatus::success, "success"},
        {vl::model::ConversionStatus::partial, "partial"},
        {vl::model::ConversionStatus::failed, "failed"})
