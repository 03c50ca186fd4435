// The attachment rules of the pack build's mail threads.
#include "commands/pack_build/remote/email_attachment_rules.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "model/white_space.hpp"
#include "utils/text.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

// Plain range tests, so the answer does not depend on the locale; a byte of a multi-byte UTF-8
// character is outside all three ranges and gives false.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The limit counts kept characters, not those read: "a-b-c" with limit 2 gives "ab". An empty
// result is possible, and the callers handle it where it matters.
std::string alnum_prefix(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    if (out.size() == limit) break;
    if (is_ascii_alnum(c)) out += c;
  }
  return out;
}

// Consulted only when the file name yields no extension. The keys must stay in lower case, since
// the type is lowered before it is compared.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> content_type_extensions = {{
    {"text/csv", "csv"},
    {"text/html", "html"},
    {"text/plain", "txt"},
    {"application/pdf", "pdf"},
    {"application/json", "json"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
}};

}  // namespace

// The id is required because the download asks for the attachment by it. The size may stay absent;
// the limit is then applied to the downloaded bytes.
std::optional<EmailAttachmentMeta> gmail_attachment_meta(std::string_view message_id, const model::AttachmentInfo& info) {
  if (!info.id) return std::nullopt;
  return EmailAttachmentMeta{std::string(message_id), *info.id, info.filename, info.mime_type, info.size,
                             false,                   std::nullopt, OutlookAttachmentKind::file};
}

std::string size_limit_reason() {
  // The division is whole: 26,214,400 / 1,048,576 = 25, so the text follows the constant when it
  // changes.
  return fmt::format("exceeds {} MB size limit", attachment_size_limit_bytes / 1'048'576);
}
std::string unsupported_type_reason(std::string_view extension) { return fmt::format("unsupported type (.{})", extension); }

std::string sanitize_attachment_file_name(std::string_view name) {
  const std::string slashed = text::replace_all(name, "\\", "/");
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // "a\b/c.pdf" gives "c.pdf"; a name that ends in a slash leaves nothing and gets the default
  // name below.
  const std::string_view last = std::string_view(slashed).substr(slashed.rfind('/') + 1);
  std::string cleaned;
  cleaned.reserve(last.size());
  for (std::size_t i = 0; i < last.size(); ++i) {
    const auto c = static_cast<unsigned char>(last[i]);
    // C0 controls and DEL are one byte; the C1 controls U+0080..U+009F are C2 80..C2 9F.
    if (c < 0x20 || c == 0x7F) {
      cleaned += '_';
    } else if (c == 0xC2 && i + 1 < last.size() && static_cast<unsigned char>(last[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(last[i + 1]) <= 0x9F) {
      cleaned += '_';
      // Steps over the second byte too, so the two-byte control becomes one "_" and no stray
      // continuation byte is left in the name.
      ++i;
    } else {
      cleaned += static_cast<char>(c);
    }
  }
  std::string trimmed(model::trim_white_space(cleaned));
  if (trimmed.empty()) return std::string(model::default_attachment_name);
  return trimmed;
}

std::string attachment_extension_for(std::string_view name, std::string_view content_type) {
  const std::string file_name = sanitize_attachment_file_name(name);
  const auto dot = file_name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".profile" falls through to the
  // content type; ".." needs its own test because its last dot is at position 1. "a.tar.GZ" gives
  // "gz", while "report." gives an empty extension and also falls through.
  if (dot != std::string::npos && dot != 0 && file_name != "..") {
    std::string extension = text::ascii_lower(alnum_prefix(std::string_view(file_name).substr(dot + 1), 16));
    if (!extension.empty()) return extension;
  }
  const std::string type = text::ascii_lower(content_type);
  for (const auto& [known, extension] : content_type_extensions) {
    if (type == known) return std::string(extension);
  }
  return {};
}

fs::path attachment_file_name(const fs::path& folder, std::string_view provider, std::string_view message_id,
                              std::string_view attachment_id, std::string_view extension) {
  std::string ext = text::ascii_lower(alnum_prefix(extension, 16));
  if (ext.empty()) ext = "bin";
  // NUL cannot occur inside the ids as the services send them, so the joined text names one triple.
  std::string identity(provider);
  // The separators keep the boundaries in the hash: without them the ids "ab" and "c" would join
  // to the same text as "a" and "bc".
  identity += '\0';
  identity += message_id;
  identity += '\0';
  identity += attachment_id;
  const std::string hash = core::sha256_hex(identity).substr(0, 8);
  // The ids are reduced and cut only for the readable part of the name; the hash is taken from
  // them in full, so ids that differ only in punctuation or past character 32 still get different
  // hashes.
  return folder / fmt::format("{}{}_{}_{}_{}.{}", attachment_file_prefix, alnum_prefix(provider, 12),
                              alnum_prefix(message_id, 32), alnum_prefix(attachment_id, 32), hash, ext);
}

// The order decides which reason is reported: an inline picture over the size limit is skipped as
// inline. The kinds without file bytes come first, so neither their size nor their extension
// matters.
AttachmentDecision classify_attachment(const EmailAttachmentMeta& attachment, std::string_view extension,
                                       bool convertible) {
  if (attachment.kind == OutlookAttachmentKind::item) return AttachmentMetadataOnly{"embedded item (not a file)"};
  if (attachment.kind == OutlookAttachmentKind::reference) {
    return AttachmentMetadataOnly{"cloud reference (no downloadable bytes)"};
  }
  if (attachment.is_inline) return AttachmentSkip{"inline attachment"};
  // A size equal to the limit passes. An unknown size passes as well, so the caller has to check
  // the bytes it downloads.
  if (attachment.size && *attachment.size > attachment_size_limit_bytes) return AttachmentSkip{size_limit_reason()};
  // 16,383 bytes is still small and 16,384 is not; an image of unknown size goes on to the
  // extension rule.
  if (attachment.size && *attachment.size <= small_image_max_bytes &&
      text::ascii_lower(attachment.content_type).starts_with("image/")) {
    return AttachmentSkip{"small image (likely signature or tracking pixel)"};
  }
  if (!extension.empty()) {
    if (convertible) return AttachmentConvert{};
    return AttachmentSkip{unsupported_type_reason(extension)};
  }
  return AttachmentSkip{"unknown file type"};
}

json::Value make_attachment_record(const EmailAttachmentMeta& attachment, std::string_view status,
                                   const std::optional<std::string>& attachment_uri,
                                   const std::optional<std::string>& skip_reason, bool failed) {
  json::Object record;
  record.set("filename", sanitize_attachment_file_name(attachment.name));
  record.set("mime_type", attachment.content_type);
  // An unknown size is written as null, which keeps it apart from an empty file of size 0.
  record.set("size", attachment.size ? json::Value(static_cast<long long>(*attachment.size)) : json::Value());
  record.set("status", status);
  record.set("failed", failed);
  if (attachment_uri) {
    record.set("attachment_uri", *attachment_uri);
    record.set("ctx_placeholder", "{{ctx:" + *attachment_uri + "}}");
  }
  if (skip_reason) record.set("skip_reason", *skip_reason);
  if (attachment.source_url) record.set("reference_url", *attachment.source_url);
  if (attachment.kind == OutlookAttachmentKind::item) record.set("item_attachment", true);
  return json::Value(std::move(record));
}

// Points to the first copy's document, so the repeated bytes are neither converted nor stored a
// second time.
json::Value mark_duplicate_attachment(const EmailAttachmentMeta& attachment, std::string_view first_uri,
                                      std::uint32_t first_message_number) {
  json::Value record = make_attachment_record(attachment, "converted", std::string(first_uri), std::nullopt, false);
  record.as_object().set("duplicate_of_message", first_message_number);
  return record;
}

// The dates 300, none and 100 are ordered as none (0), 100, 300, so the messages get the numbers
// 3, 1 and 2.
std::map<std::string, std::uint32_t> number_thread_messages(
    const std::vector<std::pair<std::optional<std::int64_t>, std::string>>& messages) {
  std::vector<std::pair<std::int64_t, const std::string*>> order;
  order.reserve(messages.size());
  for (const auto& [date, id] : messages) order.emplace_back(date.value_or(0), &id);
  // The sort must be stable: messages with equal or absent dates keep their thread order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, std::uint32_t> numbers;
  for (std::size_t k = 0; k < order.size(); ++k) numbers[*order[k].second] = static_cast<std::uint32_t>(k + 1);
  return numbers;
}

void remove_stale_attachment_files(const fs::path& folder) {
  std::error_code ec;
  // The error code overload does not throw: a missing folder sets the code and the loop does not
  // start, and an error while stepping ends it.
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Deleted as files: a folder of that name is left alone.
    if (it->path().filename().string().starts_with(attachment_file_prefix) &&
        it->symlink_status(ignored).type() != fs::file_type::directory) {
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace vl::commands::build
