// Raw Internet messages (RFC 5322 with MIME parts): headers unfolded and their encoded words
// decoded, the body made of the inline text parts as for Gmail payloads, decoded from its
// transfer encoding and its charset, attachments listed.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace vl::core {

// The bytes of one part body as UTF-8: quoted-printable or base64 undone (any other transfer
// encoding taken as it is), then read in `charset`. Without a charset, or with one that is not
// known, valid UTF-8 is kept and anything else is read as windows-1252; undecodable bytes
// become U+FFFD. Never fails.
std::string decode_mime_text(std::string_view bytes, std::string_view transfer_encoding, std::string_view charset);

// Header text with its RFC 2047 encoded words decoded; white space between two adjacent encoded
// words dropped.
std::string decode_header_words(std::string_view value);

// One message as the message value of a thread: "subject", "from", "to", "cc", "date" (when
// present), "body" and "attachments" ({filename, mime_type, size}).
json::Value mime_message_to_thread_message(std::string_view raw);

}  // namespace vl::core
