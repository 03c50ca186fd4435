// XML, RSS and Atom files as converted documents: a sitemap as its list of URLs, anything else
// as an outline of headings, one per element.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

struct XmlElement {
  std::string name;  // as written, prefix included
  std::vector<std::pair<std::string, std::string>> attributes;  // tag order; values resolved
  std::vector<std::string> text;  // normalized, non-empty pieces in document order
  std::vector<XmlElement> children;
};

// Elements nested deeper than this are checked by the reader but not kept in the tree.
inline constexpr std::size_t max_xml_tree_depth = 512;

// The document's element tree, or the reason text of its failure document.
Result<XmlElement> read_xml_tree(std::string_view input);

// Appends the outline lines of `element` and its descendants; the root has depth 0.
void render_xml_element(const XmlElement& element, std::size_t depth, std::vector<std::string>& lines);

// Splits at Unicode white space and joins the non-empty pieces with single spaces.
std::string normalize_xml_text(std::string_view text);

// The converted document, a "# Conversion Failed" document for a parse failure, or
// "failed to read {}: {}" when the file cannot be read.
Result<ConvertedDocument> convert_xml_to_markdown(const std::filesystem::path& path,
                                                  const ConversionOptions& options);

}  // namespace vl::core
