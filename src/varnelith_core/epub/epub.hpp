// EPUB books as converted documents: the package document's title, creators and language, and
// one section per readable spine chapter, rendered through the HTML renderer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.hpp"
#include "utils/xml_reader.hpp"
#include "utils/zip.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

// What the package document gives. Every text is trimmed and never empty.
struct EpubPackage {
  std::optional<std::string> title;          // the first non-empty title text
  std::vector<std::string> creators;         // distinct creator texts, in document order
  std::optional<std::string> language;       // the first non-empty language text
  std::map<std::string, std::string> manifest;  // item id -> href; a later item replaces an earlier one
  std::vector<std::string> spine;            // itemref idrefs in order, duplicates kept
};

// Bounds on a book from outside. Tests pass tiny values.
struct EpubLimits {
  utils::ZipLimits zip;  // entry count and inflated sizes of the archive
  // Spine entries read: each costs a lookup, an entry read and an HTML parse.
  std::size_t max_spine_entries = 10'000;
  // Bytes of the chapter sections together; chapters that would pass it are left out.
  std::uint64_t max_markdown_bytes = std::uint64_t{512} << 20;
};

// Never fails: every failure is the failed document of build_epub_failure_document.
ConvertedDocument convert_epub_to_markdown(const std::filesystem::path& path, const ConversionOptions& options,
                                           const EpubLimits& limits = {});

// "# {file stem}\n\n{user text}", under the EPUB front matter unless the profile is "llm_body".
ConvertedDocument build_epub_failure_document(const std::filesystem::path& path, const ConversionOptions& options,
                                              std::string_view code, std::string_view user_text);

// Fails on a syntax error of the XML reader.
Result<EpubPackage> parse_epub_package(std::string_view package_xml, std::size_t max_spine_entries = 10'000);

// The entry of exactly this name as UTF-8 text.
Result<std::string> read_zip_entry_text(utils::ZipArchive& archive, std::string_view name);

// The name decoded as UTF-8 (invalid sequences as U+FFFD), the part after its last ":", ASCII
// letters lower-cased: dc:Title and TITLE both give "title".
std::string xml_local_name_lowercase(std::string_view raw_name);
// (id, href) of a manifest item, when both are present, unescape and are not blank.
std::optional<std::pair<std::string, std::string>> read_manifest_item(std::span<const utils::XmlAttribute> attributes);
std::optional<std::string> read_itemref_idref(std::span<const utils::XmlAttribute> attributes);
// The text before the last "/" of the package path; empty when there is none or it comes first.
std::string opf_base_dir(std::string_view package_path);
// The archive entry of a chapter href: the fragment dropped, resolved against the package's
// folder, "." and ".." applied; no percent-decoding.
std::string resolve_epub_href(std::string_view package_path, std::string_view href);

std::vector<std::string> build_epub_tags(const std::filesystem::path& path);
// "{name} (EPUB); ~{words} words; 1 section; in epub".
std::string build_epub_summary(std::string_view name, std::size_t words);
std::string write_epub_front_matter(std::string_view title, std::string_view file_name, std::string_view authors,
                                    std::string_view language, const std::vector<std::string>& tags,
                                    std::string_view summary, std::string_view timestamp);

}  // namespace vl::core
