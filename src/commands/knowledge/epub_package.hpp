// The facts the book listing shows of one EPUB file, read from its package document by plain
// substring searches (no XML parser): title, creators, date, calibre's page count and the cover.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/zip.hpp"

namespace vl::commands::knowledge {

struct EpubCover {
  std::string bytes;
  std::string_view mime;       // "image/png", "image/jpeg", "image/gif" or "image/webp"
  std::string_view extension;  // "png", "jpg", "gif" or "webp"
};

struct EpubPackageInfo {
  std::string title;
  std::string authors;  // creators joined with ", ", "Unknown" without any
  std::optional<std::string> pubdate;
  std::optional<std::int64_t> page_count;
  std::optional<EpubCover> cover;
};

// Caps on what one book may make us hold: the package document, and the cover image (a larger
// cover is no cover). Every entry read also stays within the ZIP reader's caps.
inline constexpr std::uint64_t max_package_document_bytes = std::uint64_t{4} << 20;
inline constexpr std::uint64_t max_epub_cover_bytes = std::uint64_t{10} << 20;

// None when the book cannot be read (not a ZIP, no container or package, not UTF-8).
std::optional<EpubPackageInfo> read_epub_package(const std::filesystem::path& path);
// The fields of a book that cannot be read: title from the file name, authors "Unknown".
EpubPackageInfo fallback_epub_book(const std::filesystem::path& path);
// The file name without its last extension; "Book" without a file name or when it is not UTF-8.
std::string book_title_from_file_name(const std::filesystem::path& path);

// The entry's bytes by its normalised name, else by the first entry whose lower-cased normalised
// name is equal; none when missing, empty, unreadable or larger than `max_bytes`.
std::optional<std::string> read_epub_entry(utils::ZipArchive& archive, std::string_view name, std::uint64_t max_bytes);
// Text before "#", leading "/" removed, percent-decoded when that gives UTF-8, "\" as "/".
std::string normalize_zip_entry_path(std::string_view name);
// The trimmed text of the first "<dc:{name}" (else "<{name}") element, or none.
std::optional<std::string> opf_element_text(std::string_view text, std::string_view name);
// The value of `name="..."` (else `name='...'`), unterminated values running to the end.
std::optional<std::string> attribute_value(std::string_view text, std::string_view name);

}  // namespace vl::commands::knowledge
