// A fetched mail thread as the pack's e-mail document: the converters' front matter, then each
// message with its header lines, heading, body and attachment list.
#include "varnelith_core/email/email.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "context_pack/markdown_name.hpp"
#include "utils/text.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

namespace {

// Renders a thread of either provider as one Markdown text. render_gmail_thread orders the
// messages by date, writes the front matter from the thread and its earliest message, and lets
// append_message add each message to one shared list of lines, which is joined at the end. The
// small member readers treat a value of the wrong type like a missing one, so odd input leads to
// defaults or left-out lines instead of an error; only a missing messages array fails the call.
constexpr std::string_view no_subject = "No Subject";
constexpr std::string_view body_unavailable_notice =
    "This message body could not be retrieved from the mail provider. Headers and metadata above are still "
    "available.";

const json::Value* member(const json::Value& object, std::string_view key) { return object.find(key); }

std::optional<std::string_view> string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  // The view points into the JSON value, so it is valid only while that value lives unchanged.
  if (v && v->is_string()) return std::string_view(v->as_string());
  return std::nullopt;
}

bool bool_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->is_bool() && v->as_bool();
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  const json::Number& n = v->as_number();
  if (n.kind == json::Number::Kind::signed_int) return n.i;
  // An unsigned value above INT64_MAX does not fit the result and counts as missing, as does a
  // number of a kind that is not an integer; attachment_line then leaves the size out.
  if (n.kind == json::Number::Kind::unsigned_int && n.u <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(n.u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  // Only a number held as unsigned is accepted; one held as signed gives nothing, whatever its
  // value.
  if (!v || !v->is_number() || v->as_number().kind != json::Number::Kind::unsigned_int) return std::nullopt;
  return v->as_number().u;
}

// A front-matter value on one line: every run of carriage returns and line feeds as one space.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_break = false;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      // Only the first character of a run writes the space, so "a\r\n\r\nb" becomes "a b".
      if (!in_break) out += ' ';
      in_break = true;
    } else {
      out += c;
      in_break = false;
    }
  }
  return out;
}

// The unit is chosen before rounding: 1536 gives "2 KB", 1048575 still gives "1024 KB", and
// 1572864 gives "1.5 MB".
std::string size_text(std::int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) return fmt::format("{:.0f} KB", static_cast<double>(n) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
}

std::string attachment_line(const json::Value& attachment) {
  // The sender's names are data: on their line, every character visible.
  const std::string filename = context_pack::markdown_name(string_member(attachment, "filename").value_or("Unknown"));
  const std::string mime_type = context_pack::markdown_name(string_member(attachment, "mime_type").value_or(""));
  std::string line = "- ";
  if (const auto size = integer_member(attachment, "size")) {
    line += fmt::format("{} ({}, {})", filename, mime_type, size_text(*size));
  } else {
    line += fmt::format("{} ({})", filename, mime_type);
  }
  const std::string_view status = string_member(attachment, "status").value_or("");
  // The first match decides the ending: a placeholder outranks a skip reason, that the
  // metadata_only status, and that a link. With a placeholder, a duplicate is named before a
  // failure and a failure before success; if none of these holds, the placeholder stands alone.
  // The status "converted" without a placeholder adds nothing.
  if (const auto placeholder = string_member(attachment, "ctx_placeholder")) {
    line += " \u2192 ";
    line += *placeholder;
    if (const auto duplicate = non_negative_member(attachment, "duplicate_of_message")) {
      line += fmt::format(" (same attachment as message {})", *duplicate);
    } else if (bool_member(attachment, "failed")) {
      // The step that failed: a download that never arrived is not a conversion that went wrong.
      line += fmt::format(" ({} failed)", string_member(attachment, "failed_step").value_or("conversion"));
    } else if (status == "converted") {
      line += " converted";
    }
  } else if (const auto reason = string_member(attachment, "skip_reason")) {
    line += fmt::format(" \u2014 skipped ({})", *reason);
  } else if (status == "metadata_only") {
    line += " \u2014 metadata only (not a downloadable file)";
  } else if (const auto url = string_member(attachment, "reference_url")) {
    line += fmt::format(" \u2014 cloud link ({})", *url);
  }
  return line;
}

void append_message(const json::Value& message, bool first, std::vector<std::string>& lines) {
  // The rule stands between messages only, so the first one follows the front matter directly.
  if (!first) {
    lines.emplace_back();
    lines.emplace_back("---");
    lines.emplace_back();
  }
  static constexpr std::pair<std::string_view, std::string_view> headers[] = {
      {"from", "From"}, {"to", "To"}, {"cc", "CC"}, {"date", "Date"}};
  for (const auto& [key, label] : headers) {
    const auto value = string_member(message, key);
    // Empty address and date headers get no line, but the subject line is always written.
    if (value && !value->empty()) lines.push_back(fmt::format("{}: {}", label, *value));
  }
  // The default replaces only a missing subject; an empty string is kept as it is.
  const std::string_view subject = string_member(message, "subject").value_or(no_subject);
  lines.push_back(fmt::format("Subject: {}", subject));
  lines.emplace_back();
  lines.push_back(fmt::format("# Email: {}", subject));
  lines.emplace_back();

  std::string_view body_text;
  // The flag comes first and hides even a body that is present. A body that is an empty string
  // still counts as one, so the snippet is used only when there is no body string at all.
  if (bool_member(message, "body_unavailable")) {
    body_text = body_unavailable_notice;
  } else if (const auto body = string_member(message, "body")) {
    body_text = *body;
  } else {
    body_text = string_member(message, "snippet").value_or("");
  }
  std::string body = collapse_blank_lines(render_message_body(body_text));
  if (!body.empty()) {
    lines.push_back(std::move(body));
    lines.emplace_back();
  }

  const json::Value* attachments = member(message, "attachments");
  // An empty array is treated like a missing one, so a message that merely reports attachments
  // still gets the notice below.
  if (attachments && attachments->is_array() && !attachments->as_array().empty()) {
    lines.emplace_back("## Attachments");
    lines.emplace_back();
    for (const json::Value& attachment : attachments->as_array()) lines.push_back(attachment_line(attachment));
    lines.emplace_back();
  } else if (bool_member(message, "has_attachments")) {
    lines.emplace_back("## Attachments");
    lines.emplace_back();
    lines.emplace_back("- (attachments present \u2014 content not exported)");
    lines.emplace_back();
  }
}

}  // namespace

Result<std::string> render_gmail_thread(const json::Value& thread, const std::function<std::string()>& clock) {
  const json::Value* messages_value = thread.find("messages");
  if (!messages_value || !messages_value->is_array()) return fail_text("missing messages array");
  const json::Array& messages = messages_value->as_array();
  // A thread without messages is a success with empty text, not even front matter. The return also
  // guarantees that sorted.front() below exists.
  if (messages.empty()) return std::string();

  // Pointers are sorted so that no message is copied; they point into `thread`, which stays
  // untouched during the call.
  std::vector<const json::Value*> sorted;
  sorted.reserve(messages.size());
  for (const json::Value& message : messages) sorted.push_back(&message);
  // The stable sort keeps messages with equal dates in the order they came in. The first one after
  // sorting gives the document its title.
  std::stable_sort(sorted.begin(), sorted.end(), [](const json::Value* a, const json::Value* b) {
    return message_internal_date(*a) < message_internal_date(*b);
  });

  const std::string_view thread_id = string_member(thread, "thread_id").value_or("unknown");
  // A missing provider compares unequal, so every thread not marked "microsoft" is labelled gmail.
  const bool outlook = string_member(thread, "provider") == std::optional<std::string_view>("microsoft");
  const std::size_t missing = static_cast<std::size_t>(std::count_if(
      messages.begin(), messages.end(), [](const json::Value& m) { return bool_member(m, "body_unavailable"); }));

  FrontMatter front_matter;
  front_matter.title = one_line(string_member(*sorted.front(), "subject").value_or(no_subject));
  front_matter.source_file = one_line(fmt::format("{}-thread-{}", outlook ? "outlook" : "gmail", thread_id));
  // A caller can pass a clock to fix the timestamp; an empty function means the local time now.
  front_matter.timestamp = clock ? clock() : local_timestamp_now();
  front_matter.document_type = "email";
  front_matter.tags = {"email", outlook ? "outlook" : "gmail"};
  front_matter.summary =
      missing == 0 ? fmt::format("Email thread with {} message(s)", messages.size())
                   : fmt::format("Email thread with {} message(s) ({} message(s) missing body content)",
                                 messages.size(), missing);

  std::vector<std::string> lines;
  // The front matter ends with its closing line and one empty line; the join adds the line feed.
  std::string head = write_front_matter(front_matter);
  head.pop_back();
  lines.push_back(std::move(head));
  for (std::size_t i = 0; i < sorted.size(); ++i) append_message(*sorted[i], i == 0, lines);
  // A message's last empty entry and the next one's first put two empty lines in a row, which the
  // pass over each single body cannot see, so the whole document goes through it again.
  return collapse_blank_lines(vl::text::join(lines, "\n"));
}

}  // namespace vl::core
