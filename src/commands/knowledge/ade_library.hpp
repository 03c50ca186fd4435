// The Adobe Digital Editions library: the folder "Documents/Digital Editions" (else "Documents/My
// Digital Editions") under the home folder, its EPUB files one level deep, and the per-project
// rows and cover files of the listing. EPUB overrides, the alternate files of books, live here too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "model/knowledge_replies.hpp"

namespace vl::commands::knowledge {

inline constexpr std::string_view knowledge_covers_dir_name = "knowledge_covers";

Result<model::LibraryDetection> detect_ade_library_body();
Result<std::vector<model::EpubBook>> list_epub_books_body(std::string_view project_id);

// EPUB files of the folder and of its direct sub-folders, in listing order; never fails.
std::vector<std::filesystem::path> find_epub_files(const std::filesystem::path& folder);

Result<void> set_epub_override_body(std::string_view project_id, std::string_view epub_uri,
                                    std::string_view override_file_path);
Result<bool> clear_epub_override_body(std::string_view project_id, std::string_view epub_uri);
Result<std::vector<model::EpubOverride>> list_epub_overrides_body(std::string_view project_id);

// What the pack build converts for an "epub://{fingerprint}/{id}" item: the override file when
// one is set for the item's text, else the book's file, with the cached title and authors.
struct EpubBookLocation {
  std::filesystem::path file;
  std::string title;
  std::string authors;
  bool overridden = false;
};
Result<EpubBookLocation> resolve_epub_book(std::string_view project_id, std::string_view epub_uri);

}  // namespace vl::commands::knowledge
