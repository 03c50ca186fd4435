// How the pack build treats each attachment of a mail thread: converted into a document of its
// own, skipped with a reason, or kept as metadata only; the attachment's extension and temporary
// file name; its record in the thread's data; message numbers for repeated attachments; and the
// clean-up of temporary files an interrupted build left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "model/mail_replies.hpp"

namespace vl::commands::build {

// One attachment as the rules read it; the same description serves Outlook and Gmail.
using EmailAttachmentMeta = model::OutlookAttachmentEntry;
using model::OutlookAttachmentKind;

// A Gmail attachment: a file, never inline, never a reference; none for an entry without an id.
std::optional<EmailAttachmentMeta> gmail_attachment_meta(std::string_view message_id, const model::AttachmentInfo& info);

inline constexpr std::int64_t attachment_size_limit_bytes = 26'214'400;  // 25 MiB
inline constexpr std::int64_t small_image_max_bytes = 16'383;
inline constexpr std::string_view attachment_file_prefix = "email_att_";

// "exceeds 25 MB size limit"; the pack build gives the same reason for downloaded bytes over it.
std::string size_limit_reason();
// "unsupported type (.{ext})"; also the pack build's reason when the conversion refuses the file.
std::string unsupported_type_reason(std::string_view extension);
inline constexpr std::string_view conversion_limit_reason = "thread attachment conversion limit reached";
inline constexpr std::string_view download_limit_reason = "thread attachment download limit reached";
inline constexpr std::string_view total_size_limit_reason = "thread total attachment size limit reached";

// The last path component, control characters and slashes as "_", trimmed; "attachment" when
// nothing is left.
std::string sanitize_attachment_file_name(std::string_view name);
// Lower-case letters and digits of the name's extension (at most 16), else the extension of a
// known content type, else empty.
std::string attachment_extension_for(std::string_view name, std::string_view content_type);
// "email_att_{provider}_{message}_{attachment}_{hash}.{ext}" in `folder`: each part reduced to its
// ASCII letters and digits and cut short, the extension "bin" when empty. `hash` is 8 hex digits of
// the SHA-256 of the full provider and ids, so two attachments whose cut ids agree never share a file.
std::filesystem::path attachment_file_name(const std::filesystem::path& folder, std::string_view provider,
                                           std::string_view message_id, std::string_view attachment_id,
                                           std::string_view extension);

struct AttachmentConvert {
  friend bool operator==(const AttachmentConvert&, const AttachmentConvert&) = default;
};
struct AttachmentSkip {
  std::string reason;
  friend bool operator==(const AttachmentSkip&, const AttachmentSkip&) = default;
};
struct AttachmentMetadataOnly {
  std::string reason;
  friend bool operator==(const AttachmentMetadataOnly&, const AttachmentMetadataOnly&) = default;
};
using AttachmentDecision = std::variant<AttachmentConvert, AttachmentSkip, AttachmentMetadataOnly>;

// The first rule that holds: item, reference, inline, over 25 MiB, a small image, then the
// extension (convertible or not), else "unknown file type". `convertible` is false for an empty
// extension, else is_supported_local_file of the temporary file under the project's Markdown choice.
AttachmentDecision classify_attachment(const EmailAttachmentMeta& attachment, std::string_view extension,
                                       bool convertible);

// The attachment's record: a JSON object with sorted keys (see the statuses in the pack build).
json::Value make_attachment_record(const EmailAttachmentMeta& attachment, std::string_view status,
                                   const std::optional<std::string>& attachment_uri,
                                   const std::optional<std::string>& skip_reason, bool failed);
// A repeat of an attachment already converted in this thread: "converted", the first copy's
// URI, and `duplicate_of_message` with the number of the first copy's message.
json::Value mark_duplicate_attachment(const EmailAttachmentMeta& attachment, std::string_view first_uri,
                                      std::uint32_t first_message_number);

// Message id → position from 1 in ascending date order (absent dates as 0, ties in thread order);
// the later position wins for a repeated id.
std::map<std::string, std::uint32_t> number_thread_messages(
    const std::vector<std::pair<std::optional<std::int64_t>, std::string>>& messages);

// Deletes every entry of `folder` (not recursively) whose name begins with "email_att_"; any
// failure is passed over.
void remove_stale_attachment_files(const std::filesystem::path& folder);

}  // namespace vl::commands::build
