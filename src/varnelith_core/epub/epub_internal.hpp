// Shared by the EPUB files here; nothing outside includes it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "varnelith_core/epub/epub.hpp"

namespace vl::core::epub {

// The reader of the package's XML parts: a document type declaration is passed over unread.
utils::XmlReaderOptions package_reader_options();
// The next event; an end tag with no element open is a syntax error too.
Result<utils::XmlEventKind> next_package_event(utils::XmlReader& reader);

// Whether the book is protected: an entry named like an encryption manifest, rights
// information, or a resource encrypted with anything but font obfuscation.
bool is_drm_protected(utils::ZipArchive& archive);

// The package document's path from META-INF/container.xml: the first rootfile's non-blank
// full-path. Fails on a syntax error or when there is none.
Result<std::string> read_rootfile_path(std::string_view container_xml);

// "## {heading}\n\n{body}" of one chapter, or none when it renders to nothing. `position` is the
// chapter's place in the spine, from 1, for chapters without a heading element.
std::optional<std::string> render_chapter_section(std::string_view xhtml, std::size_t position);

// Drops the single blank lines between two "- " lines.
std::string tighten_list_lines(std::string_view body);

}  // namespace vl::core::epub
