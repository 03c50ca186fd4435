// Cloud file identifiers: "cloud://{provider}/{account}/{item}" for Google Drive, OneDrive and
// OneNote pages, and the older "gdrive://{account}/{file}", read as a Google item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl::utils {

inline constexpr std::string_view cloud_uri_prefix = "cloud://";
inline constexpr std::string_view gdrive_uri_prefix = "gdrive://";
inline constexpr std::string_view onenote_item_prefix = "onenote/";
inline constexpr std::string_view provider_google = "google";
inline constexpr std::string_view provider_microsoft = "microsoft";

struct CloudFileRef {
  std::string provider;    // "google" or "microsoft"
  std::string account_id;  // never empty
  // As written in the identifier, never empty and never "root"; a OneNote page keeps its
  // "onenote/" prefix and its percent escapes.
  std::string item_id;
  friend bool operator==(const CloudFileRef&, const CloudFileRef&) = default;
};

std::string cloud_file_uri(std::string_view provider, std::string_view account_id, std::string_view item_id);
// "cloud://microsoft/{account}/onenote/{page id percent-encoded}".
std::string onenote_page_uri(std::string_view account_id, std::string_view page_id);

// Every byte of the UTF-8 form except ASCII letters, digits and - _ . ! ~ * ' ( ) becomes "%XX"
// with upper-case hexadecimal digits.
std::string percent_encode_component(std::string_view text);

// None for anything that is not a cloud item: another provider, an empty part, the drive root.
std::optional<CloudFileRef> parse_cloud_file_uri(std::string_view text);

// The decoded page id of a OneNote item ("microsoft", item id "onenote/..."), none for any other
// item. Bytes that do not form UTF-8 after decoding are replaced by U+FFFD.
std::optional<std::string> onenote_page_id(const CloudFileRef& ref);

}  // namespace vl::utils
