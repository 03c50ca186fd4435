// E-mail rendering: a fetched Gmail or Outlook thread as the Markdown e-mail document, message
// bodies (HTML or plain text) as Markdown, and the Outlook clean-up and character references
// applied before and during that rendering. Every function here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "json/value.hpp"

namespace vl::core {

// Conditional comments, VML behaviour lines and Outlook-only style rules removed from a raw
// body; not trimmed.
std::string clean_email_html(std::string_view body);
// Decimal and hexadecimal character references, then the seven named ones (nbsp as a plain
// space), each step over the output of the one before. A text without "&" comes back as it is.
std::string decode_html_entities(std::string_view text);

// One message body (HTML or plain text) as Markdown, trimmed; empty when nothing readable.
std::string render_message_body(std::string_view body);
// The ordering key of a thread message: "internalDate" (else "internal_date") as an integer or
// a decimal string that fits 64 bits; 0 otherwise.
std::int64_t message_internal_date(const json::Value& message);

// At most two empty lines in a row, trailing white space cut from every line, the whole trimmed.
std::string collapse_blank_lines(std::string_view text);

// The e-mail document of one thread value ({thread_id, provider, messages}): front matter, then
// every message in date order with its headers, body and attachments. The clock gives the local
// time as "%Y-%m-%d %H:%M:%S"; without one the system clock is read. Fails only with
// "missing messages array".
Result<std::string> render_gmail_thread(const json::Value& thread,
                                        const std::function<std::string()>& clock = {});

}  // namespace vl::core
