// The download of one e-mail attachment for a pack build, from Gmail or Microsoft Graph, with the
// account's access token made fresh first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "utils/endpoints.hpp"

namespace vl::commands {

// A Graph attachment larger than this is fetched as raw content ("/$value") rather than as JSON
// with base64 content.
inline constexpr std::int64_t graph_large_attachment_bytes = 3'145'728;
// The body cap of a raw download: just above the build's 25 MiB limit, so that the build still
// sees the size and reports its limit rather than a failed download.
inline constexpr std::uint64_t attachment_max_bytes = 26'214'400 + 65'536;
// The cap of a JSON answer carrying that many bytes in base64.
inline constexpr std::uint64_t attachment_json_max_bytes = attachment_max_bytes / 3 * 4 + 65'536;

using AttachmentDeadline = std::optional<std::chrono::steady_clock::time_point>;
inline constexpr std::string_view attachment_deadline_error = "Attachment download deadline passed";

// `provider` exactly "microsoft" selects Graph, anything else Gmail; `size_hint` (the listed
// size) is used on the Graph way only. With a deadline no request of the download runs past it.
// The attachment's bytes, or an error text.
Result<std::string> fetch_mail_attachment_bytes(const utils::RemoteEndpoints& endpoints, std::string_view provider,
                                                std::string_view account_id, std::string_view message_id,
                                                std::string_view attachment_id, std::optional<std::int64_t> size_hint,
                                                AttachmentDeadline deadline = std::nullopt);

}  // namespace vl::commands
