// E-mail identifiers: threads ("email-thread://{provider}/{account}/{thread}" and the older
// "gmail-thread://{account}/{thread}"), attachments of fetched messages
// ("email-attachment://{provider}/{account}/{message}/{attachment}") and the kind tests of mail items.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vl::utils {

inline constexpr std::string_view email_thread_uri_prefix = "email-thread://";
inline constexpr std::string_view google_thread_uri_prefix = "email-thread://google/";
inline constexpr std::string_view microsoft_thread_uri_prefix = "email-thread://microsoft/";
inline constexpr std::string_view gmail_thread_uri_prefix = "gmail-thread://";
inline constexpr std::string_view gmail_message_uri_prefix = "gmail://";
inline constexpr std::string_view email_attachment_uri_prefix = "email-attachment://";

// `thread_id` is the Gmail thread id or the Outlook conversation id.
std::string email_thread_uri(std::string_view provider, std::string_view account_id, std::string_view thread_id);

// (account id, id) of the text after a thread prefix, split at its first "/"; the id may hold
// further "/". None when either part is empty.
std::optional<std::pair<std::string, std::string>> split_account_and_id(std::string_view text);

struct EmailThreadRef {
  std::string provider;  // "google" or "microsoft"; the older Gmail form is "google"
  std::string account_id;
  std::string thread_id;
  friend bool operator==(const EmailThreadRef&, const EmailThreadRef&) = default;
};
// Any of the three thread forms with a non-empty account and thread id.
std::optional<EmailThreadRef> parse_email_thread_uri(std::string_view text);

// The Google forms need an account and a thread id; the Microsoft form is known by its prefix alone.
bool is_email_thread_uri(std::string_view text);
// "gmail://" items and Google thread identifiers; never a Microsoft thread.
bool is_google_mail_item(std::string_view text);

struct EmailAttachmentRef {
  std::string provider;  // not restricted to the two known providers
  std::string account_id;
  std::string message_id;
  std::string attachment_id;  // may hold "/"
  friend bool operator==(const EmailAttachmentRef&, const EmailAttachmentRef&) = default;
};
std::string email_attachment_uri(std::string_view provider, std::string_view account_id, std::string_view message_id,
                                 std::string_view attachment_id);
std::optional<EmailAttachmentRef> parse_email_attachment_uri(std::string_view text);

}  // namespace vl::utils
