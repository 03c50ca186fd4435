// The selected e-mail threads of a pack build: each Gmail thread or Outlook conversation fetched
// whole, its attachments converted into documents of their own, and the thread rendered into one
// individual document, from which combining writes `emails.md`.
#pragma once

#include <cstdint>
#include <string_view>

#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/freshness.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "model/mail_replies.hpp"

namespace vl::commands::build {

// Per thread: at most this many conversions, downloads and accepted bytes; a single attachment
// above the attachment size limit is never converted.
inline constexpr std::uint32_t max_thread_attachment_conversions = 20;
inline constexpr std::uint32_t max_thread_attachment_downloads = 50;
inline constexpr std::uint64_t max_thread_attachment_bytes = 104'857'600;  // 100 MiB
inline constexpr int attachment_timeout_secs = 120;
// The live count of an Outlook conversation reads one page of its newest messages.
inline constexpr std::uint32_t outlook_counted_messages = 50;

inline constexpr std::string_view empty_email_content_error = "empty_email_content: no readable email content found";

// Every routed thread in turn, after the work folder is prepared (also when none is selected).
// Ends only on the cancel flag; a thread that cannot be fetched or rendered is its own failure.
Result<void> process_email_threads(BuildRun& run);

// The counts the input snapshot records: what each fetched thread rendered (for an Outlook
// conversation no more than its live count can show); a thread that was not fetched fails, so
// that the snapshot lists it as not fetched.
ThreadMessageCounter rendered_thread_counts(const BuildCollections& collections);

// One message of a thread as the renderer reads it; `attachment_records`, when not empty, stand
// for the attachments the provider listed.
json::Value message_to_json(const model::MessageDetail& message, const std::vector<json::Value>& attachment_records);

}  // namespace vl::commands::build
