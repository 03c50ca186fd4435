// The remaining source identifiers: web sources ("web://{id}"), calibre books
// ("calibre://{fingerprint}/{book id}"), Adobe Digital Editions books ("epub://{fingerprint}/{id}"),
// the older single Gmail message ("gmail://{account}/{message}"), and the test that tells a local
// path from all of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vl::utils {

inline constexpr std::string_view web_uri_prefix = "web://";
inline constexpr std::string_view calibre_uri_prefix = "calibre://";
inline constexpr std::string_view epub_uri_prefix = "epub://";

// A selected text that begins with none of these is a local path.
inline constexpr std::array<std::string_view, 8> source_uri_prefixes = {
    "gmail://", "gmail-thread://", "email-thread://", "gdrive://", "cloud://", "web://", "calibre://", "epub://"};

std::string web_source_uri(std::string_view source_id);
// The online source's id; none when it is empty.
std::optional<std::string> parse_web_source_uri(std::string_view text);

struct CalibreBookRef {
  std::string library_fingerprint;
  std::int64_t book_id = 0;
  friend bool operator==(const CalibreBookRef&, const CalibreBookRef&) = default;
};
std::string calibre_book_uri(std::string_view library_fingerprint, std::int64_t book_id);
// Exactly two "/"-separated parts, the second a signed decimal ("+" or "-" allowed) that fits 64 bits.
std::optional<CalibreBookRef> parse_calibre_book_uri(std::string_view text);

struct EpubBookRef {
  std::string library_fingerprint;
  std::string epub_id;  // never empty
  friend bool operator==(const EpubBookRef&, const EpubBookRef&) = default;
};
std::string epub_book_uri(std::string_view library_fingerprint, std::string_view epub_id);
// Exactly two "/"-separated parts, the second non-empty.
std::optional<EpubBookRef> parse_epub_book_uri(std::string_view text);

// (account id, message id) of the older "gmail://" form; none when either is empty.
std::optional<std::pair<std::string, std::string>> parse_gmail_message_uri(std::string_view text);

// The item belongs to the local files of a build: the empty text, "/..." and "file://..." paths,
// and anything without one of the eight source prefixes ("email-attachment://" is not one).
bool is_local_source_path(std::string_view text);

}  // namespace vl::utils
