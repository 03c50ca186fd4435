// Mappings from Microsoft Graph mail data to the mail replies and the pack build's attachment entries.
#include "model/mail_replies.hpp"

#include "json/unicode.hpp"
#include "model/white_space.hpp"

namespace vl::model {

// Only ASCII letters are lowered: no other letter lowers into the two ASCII names tested.
bool is_hidden_folder(std::string_view display_name) {
  // Trimming comes first because the root name is compared whole, so a padded "msgfolderroot"
  // would otherwise stay visible.
  const std::string lower = unicode::ascii_lower(trim_white_space(display_name));
  return lower == "msgfolderroot" || lower.find("recoverable") != std::string::npos;
}

std::optional<GmailLabel> outlook_folder_label(std::string_view id, const std::optional<std::string>& display_name,
                                               std::string_view inbox_id) {
  // An absent display name is tested as empty text, which is not hidden, so such a folder is kept
  // and named "(folder)" below.
  if (is_hidden_folder(display_name.value_or(""))) return std::nullopt;
  GmailLabel label{std::string(id), display_name.value_or(std::string(unnamed_folder_name)), std::nullopt};
  if (id == inbox_id) label.well_known_name = std::string(inbox_well_known_name);
  return label;
}

// Unlike outlook_folder_label, this makes no hidden-folder test, so it yields a label whatever the
// display name is.
GmailLabel outlook_inbox_label(std::string_view id, const std::optional<std::string>& display_name) {
  return {std::string(id), display_name.value_or(std::string(unnamed_folder_name)),
          std::string(inbox_well_known_name)};
}

OutlookAttachmentKind outlook_attachment_kind(std::string_view odata_type) {
  // Graph puts a namespace before the type, as in "#microsoft.graph.itemAttachment", so a
  // substring is looked for instead of comparing the whole text.
  if (odata_type.find("fileAttachment") != std::string_view::npos) return OutlookAttachmentKind::file;
  if (odata_type.find("itemAttachment") != std::string_view::npos) return OutlookAttachmentKind::item;
  if (odata_type.find("referenceAttachment") != std::string_view::npos) return OutlookAttachmentKind::reference;
  return OutlookAttachmentKind::file;
}

OutlookAttachmentEntry outlook_attachment_entry(std::string_view message_id, const GraphAttachmentItem& item) {
  // The values are matched by position, so their order must follow the fields of
  // OutlookAttachmentEntry. Defaults replace only absent values: a name that is present but empty
  // stays empty, while size and source_url are passed on without a default.
  return {std::string(message_id),
          item.id,
          item.name.value_or(std::string(default_attachment_name)),
          item.content_type.value_or(std::string(default_attachment_content_type)),
          item.size,
          item.is_inline.value_or(false),
          item.source_url,
          outlook_attachment_kind(item.odata_type)};
}

}  // namespace vl::model
