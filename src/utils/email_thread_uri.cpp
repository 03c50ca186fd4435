// Building, parsing and telling apart the e-mail identifiers.
#include "utils/email_thread_uri.hpp"

#include <array>

namespace vl::utils {

// Joins the parts as they are, with no escaping or check. A "/" in the account id would move the
// split when the text is parsed back, while one in the thread id survives: account "a" and thread
// "t/1" come back unchanged.
std::string email_thread_uri(std::string_view provider, std::string_view account_id, std::string_view thread_id) {
  std::string out(email_thread_uri_prefix);
  out.append(provider).append("/").append(account_id).append("/").append(thread_id);
  return out;
}

std::optional<std::pair<std::string, std::string>> split_account_and_id(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto account = text.substr(0, slash);
  // A slash at the very end makes this offset equal to the length, which substr allows: "a/" gives
  // an empty id and is refused below, while "a/b/c" gives "a" and "b/c".
  const auto id = text.substr(slash + 1);
  if (account.empty() || id.empty()) return std::nullopt;
  return std::pair{std::string(account), std::string(id)};
}

std::optional<EmailThreadRef> parse_email_thread_uri(std::string_view text) {
  // Each prefix ends just before the account id, and none is the beginning of another, so their
  // order does not matter and the first match settles the result.
  const struct {
    std::string_view prefix;
    std::string_view provider;
  } forms[] = {{gmail_thread_uri_prefix, "google"},
               {google_thread_uri_prefix, "google"},
               {microsoft_thread_uri_prefix, "microsoft"}};
  for (const auto& form : forms) {
    if (!text.starts_with(form.prefix)) continue;
    auto parts = split_account_and_id(text.substr(form.prefix.size()));
    if (!parts) return std::nullopt;
    return EmailThreadRef{std::string(form.provider), std::move(parts->first), std::move(parts->second)};
  }
  return std::nullopt;
}

namespace {

// Either Google thread form with both parts.
bool is_google_thread_uri(std::string_view text) {
  // Uses the same split as parse_email_thread_uri, so the two agree on Google forms. They can
  // differ for Microsoft: its bare prefix passes is_email_thread_uri but does not parse.
  for (const std::string_view prefix : {gmail_thread_uri_prefix, google_thread_uri_prefix}) {
    if (text.starts_with(prefix)) return split_account_and_id(text.substr(prefix.size())).has_value();
  }
  return false;
}

}  // namespace

bool is_email_thread_uri(std::string_view text) {
  // The Google forms need both parts; the Microsoft form, whatever follows.
  return is_google_thread_uri(text) || text.starts_with(microsoft_thread_uri_prefix);
}

bool is_google_mail_item(std::string_view text) {
  return text.starts_with(gmail_message_uri_prefix) || is_google_thread_uri(text);
}

std::string email_attachment_uri(std::string_view provider, std::string_view account_id, std::string_view message_id,
                                 std::string_view attachment_id) {
  std::string out(email_attachment_uri_prefix);
  out.append(provider).append("/").append(account_id).append("/").append(message_id).append("/").append(attachment_id);
  return out;
}

std::optional<EmailAttachmentRef> parse_email_attachment_uri(std::string_view text) {
  if (!text.starts_with(email_attachment_uri_prefix)) return std::nullopt;
  std::string_view rest = text.substr(email_attachment_uri_prefix.size());
  // At most four parts: the last one is the whole remainder.
  std::array<std::string_view, 4> parts;
  // Three slashes are required: "google/a/m/x/y" after the prefix fills "google", "a" and "m", and
  // leaves "x/y" as the attachment id.
  for (std::size_t k = 0; k < 3; ++k) {
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    parts[k] = rest.substr(0, slash);
    rest = rest.substr(slash + 1);
  }
  parts[3] = rest;
  // Neighbouring slashes split without complaint, so "google//m/x" is turned away only here.
  for (const auto part : parts) {
    if (part.empty()) return std::nullopt;
  }
  return EmailAttachmentRef{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]),
                            std::string(parts[3])};
}

}  // namespace vl::utils
