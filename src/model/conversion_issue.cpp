// Classification of conversion outcomes.
#include "model/conversion_issue.hpp"

#include <algorithm>
#include <cassert>

namespace vl::model {

namespace {

// Turns conversion outcomes into the codes and texts stored or shown for them. Both tables here
// are expanded from rows of issues.def, so the lookups below follow that list without edits. The
// page check, the attachment text and the marker replacement are independent, share no mutable
// state and need no order of calls.
constexpr std::string_view error_names[] = {
#define VL_ISSUE_KIND(id, code, name) name,
#include "model/issues.def"
};

struct AttachmentText {
  std::string_view code;
  std::string_view before_name;
  std::string_view after_name;
};
constexpr AttachmentText attachment_texts[] = {
#define VL_ATTACHMENT_ISSUE(id, code, before_name, after_name) {code, before_name, after_name},
#include "model/issues.def"
};

}  // namespace

std::string_view conversion_error_name(ConversionErrorKind kind) {
  // The enum and error_names expand the same rows in the same order, so the enum value is the
  // index. With assertions compiled out, a value out of range yields "Unknown".
  const auto at = static_cast<std::size_t>(kind);
  assert(at < std::size(error_names) && "ConversionErrorKind out of range");
  return at < std::size(error_names) ? error_names[at] : "Unknown";
}

std::optional<std::string_view> conversion_issue_code(std::span<const PageTextEntry> entries,
                                                      std::uint64_t total_pages) {
  if (entries.empty()) return std::nullopt;
  const auto with_text = static_cast<std::uint64_t>(std::count_if(
      entries.begin(), entries.end(), [](const PageTextEntry& e) { return e.text_length >= min_page_text_length; }));
  if (total_pages < min_pages_for_issue) return std::nullopt;
  // More entries than total_pages may have text; the subtraction is unsigned and would wrap to a
  // huge count.
  const std::uint64_t missing = with_text > total_pages ? 0 : total_pages - with_text;
  if (missing < min_missing_pages_for_issue || with_text == 0) return std::nullopt;
  // 3 missing of 15 is exactly the limit and gives no issue; 3 of 14, about 0.214, does.
  if (static_cast<double>(missing) / static_cast<double>(total_pages) <= max_missing_page_share) return std::nullopt;
  const bool decode_trouble = std::any_of(entries.begin(), entries.end(), [](const PageTextEntry& e) {
    return e.filter_by_reference || e.decode_failed;
  });
  return issue_code(decode_trouble ? ConversionIssue::content_stream_decode_failure
                                    : ConversionIssue::pages_missing_text);
}

IssueText conversion_issue_text() {
  constexpr ConversionIssue issue = ConversionIssue::dynamic_js_render_required;
  return {issue_code(issue), issue_text(issue)};
}

AttachmentIssue record_attachment_issue(std::string_view code, std::string_view attachment_name) {
  // Built by appending: "\"" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  std::string quoted(1, '"');
  quoted += attachment_name;
  quoted += '"';
  for (const AttachmentText& known : attachment_texts) {
    if (known.code == code) {
      std::string reason(known.before_name);
      reason += quoted;
      reason += known.after_name;
      return {"content", std::move(reason)};
    }
  }
  // An unlisted code becomes the wording itself: "too_big" for a.pdf gives: Attachment "a.pdf":
  // too big.
  std::string words(code);
  std::replace(words.begin(), words.end(), '_', ' ');
  std::string reason = "Attachment " + quoted + ": " + words;
  return {"content", std::move(reason)};
}

std::string write_ctx_marker(std::string_view text, const std::map<std::string, std::string>& references) {
  std::string out(text);
  // Keys are applied in map order, each to the previous result, so a reference holding a later
  // key's marker is expanded too. Within one pass, inserted text is not searched again.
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
    // A marker has at least 8 characters, so any match leaves from above zero.
    if (from == 0) continue;  // no occurrence
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace vl::model
