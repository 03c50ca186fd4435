// Building and parsing the knowledge and older mail identifiers; the local-path test.
#include "utils/source_uri.hpp"

#include <charconv>

#include "utils/email_thread_uri.hpp"

namespace vl::utils {
namespace {

// The two parts of "{a}/{b}"; none for fewer or more "/"-separated parts.
std::optional<std::pair<std::string_view, std::string_view>> exactly_two_parts(std::string_view rest) {
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto second = rest.substr(slash + 1);
  // A second slash means three or more parts, so "a/b/c" is refused. Either part may still be
  // empty, as in "/7"; a caller that minds has to test for it.
  if (second.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, slash), second};
}

// Digits with an optional leading sign, nothing else, within 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // After one sign the next character must be a digit. This refuses "", "+" and "--5", and also
  // "+-5", whose remaining "-5" from_chars would otherwise read as a number.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  // from_chars takes the minus sign itself, so the range check covers the most negative value too.
  // Built by appending: "-" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  std::string signed_digits(negative ? "-" : "");
  signed_digits += digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  // from_chars stops without an error at the first character it can't use, so "12x" yields 12 with
  // `end` before the "x"; comparing `end` refuses it. A value outside 64 bits comes back through
  // `ec`.
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string web_source_uri(std::string_view source_id) { return std::string(web_uri_prefix) + std::string(source_id); }

std::optional<std::string> parse_web_source_uri(std::string_view text) {
  // The bare prefix is refused, so a returned id is never empty. web_source_uri makes no such
  // test, and what it builds from an empty id does not parse back.
  if (!text.starts_with(web_uri_prefix) || text.size() == web_uri_prefix.size()) return std::nullopt;
  return std::string(text.substr(web_uri_prefix.size()));
}

std::string calibre_book_uri(std::string_view library_fingerprint, std::int64_t book_id) {
  // The fingerprint goes in unescaped: with a "/" inside it the identifier would have three parts,
  // and parse_calibre_book_uri would return none.
  return std::string(calibre_uri_prefix) + std::string(library_fingerprint) + "/" + std::to_string(book_id);
}

std::optional<CalibreBookRef> parse_calibre_book_uri(std::string_view text) {
  if (!text.starts_with(calibre_uri_prefix)) return std::nullopt;
  const auto parts = exactly_two_parts(text.substr(calibre_uri_prefix.size()));
  if (!parts) return std::nullopt;
  const auto book_id = parse_signed_decimal(parts->second);
  if (!book_id) return std::nullopt;
  return CalibreBookRef{std::string(parts->first), *book_id};
}

std::string epub_book_uri(std::string_view library_fingerprint, std::string_view epub_id) {
  return std::string(epub_uri_prefix) + std::string(library_fingerprint) + "/" + std::string(epub_id);
}

std::optional<EpubBookRef> parse_epub_book_uri(std::string_view text) {
  if (!text.starts_with(epub_uri_prefix)) return std::nullopt;
  const auto parts = exactly_two_parts(text.substr(epub_uri_prefix.size()));
  if (!parts || parts->second.empty()) return std::nullopt;
  return EpubBookRef{std::string(parts->first), std::string(parts->second)};
}

std::optional<std::pair<std::string, std::string>> parse_gmail_message_uri(std::string_view text) {
  if (!text.starts_with(gmail_message_uri_prefix)) return std::nullopt;
  return split_account_and_id(text.substr(gmail_message_uri_prefix.size()));
}

bool is_local_source_path(std::string_view text) {
  // A shortcut: none of these begins with a listed prefix, so the loop below would reach the same
  // answer.
  if (text.empty() || text.starts_with("/") || text.starts_with("file://")) return true;
  for (const auto prefix : source_uri_prefixes) {
    if (text.starts_with(prefix)) return false;
  }
  return true;
}

}  // namespace vl::utils
