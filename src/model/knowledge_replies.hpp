// Replies of the knowledge view: web sources, e-book library detection, calibre and Adobe Digital
// Editions books, EPUB overrides. Written only, compact, every key always present (absent as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

// One web source of a project (a row of `online_sources`); selected as "web://" + id.
struct OnlineSource {
  std::string id;
  std::string url;             // as the user entered it last
  std::string normalized_url;  // recognises a second entry of the same page
  std::string created_at;      // RFC 3339, UTC, "+00:00"
  std::string updated_at;
  std::optional<std::string> og_title;  // Open Graph data of the last fetch that found it
  std::optional<std::string> og_author;
  std::optional<std::string> og_description;
  std::optional<std::string> og_image_url;
  std::string paywall_status = "unknown";
  std::string last_fetch_status = "never";  // then "ok" or "failed"
  std::optional<std::string> last_error;    // of the last failed fetch
  friend bool operator==(const OnlineSource&, const OnlineSource&) = default;
};

inline constexpr std::string_view fetch_status_ok = "ok";
inline constexpr std::string_view fetch_status_failed = "failed";

struct LibraryDetection {
  bool available = false;
  std::optional<std::string> library_path;
  std::optional<std::string> library_fingerprint;  // addresses and caches the library's books
  std::optional<std::string> error;                // why the library could not be used
  friend bool operator==(const LibraryDetection&, const LibraryDetection&) = default;
};

// Selected as "calibre://" + fingerprint + "/" + book id.
struct CalibreBook {
  std::string library_fingerprint;
  std::int64_t book_id = 0;
  std::string title;
  std::string authors;  // joined by ", "
  std::optional<std::string> pubdate;
  std::optional<std::int64_t> page_count;
  // "data:" + "image/jpeg" or "image/png" + ";base64," + the base64 of the image file.
  std::optional<std::string> cover_data_url;
  std::optional<std::vector<std::string>> formats;  // none when not known
  friend bool operator==(const CalibreBook&, const CalibreBook&) = default;
};

// Selected as "epub://" + fingerprint + "/" + EPUB id.
struct EpubBook {
  std::string library_fingerprint;
  std::string epub_id;
  std::string title;
  std::string authors;
  std::optional<std::string> pubdate;
  std::optional<std::int64_t> page_count;
  std::optional<std::string> cover_data_url;
  friend bool operator==(const EpubBook&, const EpubBook&) = default;
};

// An alternate file read in an EPUB book's place (a row of `epub_overrides`).
struct EpubOverride {
  std::string epub_uri;  // "epub://..."
  std::string override_file_path;
  std::string updated_at;  // RFC 3339, UTC, "+00:00"
  friend bool operator==(const EpubOverride&, const EpubOverride&) = default;
};

}  // namespace vl::model

#define VL_OS_FIELD(key, presence) vl::json::field(#key, &vl::model::OnlineSource::key, vl::json::Presence::presence)
VL_RECORD(vl::model::OnlineSource,
          VL_OS_FIELD(id, required),
          VL_OS_FIELD(url, required),
          VL_OS_FIELD(normalized_url, required),
          VL_OS_FIELD(created_at, required),
          VL_OS_FIELD(updated_at, required),
          VL_OS_FIELD(og_title, optional),
          VL_OS_FIELD(og_author, optional),
          VL_OS_FIELD(og_description, optional),
          VL_OS_FIELD(og_image_url, optional),
          VL_OS_FIELD(paywall_status, required),
          VL_OS_FIELD(last_fetch_status, required),
          VL_OS_FIELD(last_error, optional))
#undef VL_OS_FIELD

VL_RECORD(vl::model::LibraryDetection,
          vl::json::field("available", &vl::model::LibraryDetection::available, vl::json::Presence::required),
          vl::json::field("library_path", &vl::model::LibraryDetection::library_path, vl::json::Presence::optional),
          vl::json::field("library_fingerprint", &vl::model::LibraryDetection::library_fingerprint,
                          vl::json::Presence::optional),
          vl::json::field("error", &vl::model::LibraryDetection::error, vl::json::Presence::optional))

#define VL_CB_FIELD(key, presence) vl::json::field(#key, &vl::model::CalibreBook::key, vl::json::Presence::presence)
VL_RECORD(vl::model::CalibreBook,
          VL_CB_FIELD(library_fingerprint, required),
          VL_CB_FIELD(book_id, required),
          VL_CB_FIELD(title, required),
          VL_CB_FIELD(authors, required),
          VL_CB_FIELD(pubdate, optional),
          VL_CB_FIELD(page_count, optional),
          VL_CB_FIELD(cover_data_url, optional),
          VL_CB_FIELD(formats, optional))
#undef VL_CB_FIELD

#define VL_EB_FIELD(key, presence) vl::json::field(#key, &vl::model::EpubBook::key, vl::json::Presence::presence)
VL_RECORD(vl::model::EpubBook,
          VL_EB_FIELD(library_fingerprint, required),
          VL_EB_FIELD(epub_id, required),
          VL_EB_FIELD(title, required),
          VL_EB_FIELD(authors, required),
          VL_EB_FIELD(pubdate, optional),
          VL_EB_FIELD(page_count, optional),
          VL_EB_FIELD(cover_data_url, optional))
#undef VL_EB_FIELD

VL_RECORD(vl::model::EpubOverride,
          vl::json::field("epub_uri", &vl::model::EpubOverride::epub_uri, vl::json::Presence::required),
          vl::json::field("override_file_path", &vl::model::EpubOverride::override_file_path,
                          vl::json::Presence::required),
          vl::json::field("updated_at", &vl::model::EpubOverride::updated_at, vl::json::Presence::required))
