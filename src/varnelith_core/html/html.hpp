// HTML to Markdown: the rendering that web pages and EPUB chapters share, and local HTML files
// as converted documents.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

// A parsed HTML document. Every node lives as long as this object.
class HtmlDocument {
 public:
  // Parses UTF-8 text as a whole document, repairing it the way browsers do. Never fails.
  static HtmlDocument parse(std::string_view html);

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // The document node: the html element and anything outside it are its children.
  const GumboNode& document() const;
  std::size_t input_bytes() const;
  // The text the nodes were parsed from (after the nesting cap); their source positions point into it.
  std::string_view text() const;

 private:
  struct State;
  explicit HtmlDocument(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One Markdown block. A table's lines form one block that keeps its line breaks.
struct HtmlBlock {
  std::string text;
  bool keeps_lines = false;
};

// Limits of one rendering.
inline constexpr std::size_t max_html_depth = 512;  // levels below which no walk descends
// Nesting kept when a document is parsed: below the walks' limit by room for the elements that
// the parser adds itself (html, body, tbody ...), so that no text is beyond the walks' reach.
inline constexpr std::size_t max_html_parse_depth = max_html_depth - 32;

// The HTML text with the start and end tags left out that would open elements more than
// `max_depth` deep (elements that cannot nest deeply, such as p, li or br, are not counted); the
// text between them stays. Unchanged when no element is nested that deep.
std::string flatten_html_nesting(std::string_view html, std::size_t max_depth);

// Parse, then select_html_content_root.
std::string html_to_markdown_text(std::string_view html);
// The content roots ("main, article, section", else the body) rendered and assembled: blocks
// joined by blank lines, without a final line break.
std::string select_html_content_root(const HtmlDocument& document);
// Appends the blocks of one element.
void render_html_block(const GumboNode& element, std::vector<HtmlBlock>& blocks);
// The one-line text of an element, links as [text](href).
std::string html_inline_text(const GumboNode& element);
// The pipe-table lines of a table element; empty when no row has text.
std::vector<std::string> render_html_table(const GumboNode& table);
// Runs of space, tab, line feed and carriage return as one space, trimmed.
std::string normalize_html_text(std::string_view text);
// svg, meta, style, script, canvas, iframe, noscript: ignored with everything inside.
bool is_skipped_html_tag(GumboTag tag);

// A OneNote page as Microsoft Graph gives it, with each image replaced in place by its
// alternative text (or "[image]") and each attached file (an object with data-attachment) by its
// file name: the page renderer drops images and objects, and with them what the page showed.
std::string onenote_page_with_media_text(std::string_view html);

// The notice that replaces an empty body is the user text of its issue.
inline constexpr std::string_view no_static_body_notice = issue_text(ConversionIssue::js_rendered_or_no_static_body);
inline constexpr std::string_view no_static_body_reason = "No static HTML body content was detected";

// A local .htm or .html file as a converted document, or "failed to read {}: {}".
Result<ConvertedDocument> convert_html_file(const std::filesystem::path& path,
                                            const ConversionOptions& options);

}  // namespace vl::core
