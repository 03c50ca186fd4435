// The calibre library in "~/Calibre Library": detection by its catalogue "metadata.db", and the
// listing of its books, cached per project until the catalogue's fingerprint changes. calibre's
// catalogue is only ever opened read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "model/knowledge_replies.hpp"

namespace vl::commands::knowledge {

inline constexpr std::string_view calibre_library_folder_name = "Calibre Library";
inline constexpr std::string_view calibre_catalogue_name = "metadata.db";

model::LibraryDetection detection_not_found();

// The detection of the library under the home folder.
Result<model::LibraryDetection> detect_calibre_library_body();
// The same for a given catalogue file (tests and benchmarks point it anywhere).
Result<model::LibraryDetection> detect_calibre_catalogue(const std::filesystem::path& catalogue);

Result<std::vector<model::CalibreBook>> list_calibre_books_body(std::string_view project_id);
Result<std::vector<model::CalibreBook>> list_calibre_catalogue(std::string_view project_id,
                                                              const std::filesystem::path& catalogue);

// A book folder as calibre stores it ("Author/Title (12)") is used only when it is relative and
// stays inside the library: no root, drive, ".." segment or NUL.
bool is_library_relative_path(std::string_view book_path);

// "cover.jpg", "cover.jpeg", then "cover.png" in the book's folder, as the data URL of its JPEG
// thumbnail (kept in `thumbnails_folder` for the next rebuild); none when no candidate can be read
// within the cover cap and decoded, or the book path is not library-relative. The full cover is
// never answered: thousands of them made a listing of hundreds of megabytes.
std::optional<std::string> calibre_cover_data_url(const std::filesystem::path& library_folder,
                                                  std::string_view book_path,
                                                  const std::filesystem::path& thumbnails_folder);

// The library folder and book folder of a calibre book of the project's selection, found by its
// stable identity (the library folder kept with the cache and calibre's book id), so that a
// selection made before calibre rewrote its catalogue still resolves.
struct CalibreBookLocation {
  std::filesystem::path library_folder;
  std::filesystem::path book_folder;
  std::string title;
  std::string authors;
};
Result<CalibreBookLocation> resolve_calibre_book(std::string_view project_id, std::int64_t book_id);

// The title and authors of a book as calibre's catalogue in `library_folder` holds them now (the
// authors joined as the listing joins them), none when the catalogue has no book of that id. A
// build uses it for a selected book whose cached row went when the library was listed again.
struct CalibreBookTitle {
  std::string title;
  std::string authors;
};
Result<std::optional<CalibreBookTitle>> find_calibre_book(const std::filesystem::path& library_folder,
                                                          std::int64_t book_id);

}  // namespace vl::commands::knowledge
