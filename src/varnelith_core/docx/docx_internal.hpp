// Shared by the DOCX files here; nothing outside includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/result.hpp"
#include "varnelith_core/docx/docx.hpp"

namespace vl::core::docx {

// The main WordprocessingML namespace in its transitional form, the one Word writes, and in the
// strict form of ISO/IEC 29500; both name the same elements. Elements of any other namespace are
// foreign.
inline constexpr std::string_view wordml_namespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view strict_wordml_namespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline bool is_wordml_namespace(std::string_view uri) { return uri == wordml_namespace || uri == strict_wordml_namespace; }
// Markup compatibility: an AlternateContent offers the same content in several forms.
inline constexpr std::string_view markup_compatibility_namespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The parts of a package that the conversion reads.
struct DocxPackage {
  std::string document_xml;
  std::optional<std::string> comments_xml;  // absent when missing, unreadable or not UTF-8
};
// Fails when the file cannot be opened, is not a ZIP archive, or word/document.xml is missing,
// unreadable (damaged, past a cap) or not UTF-8.
Result<DocxPackage> read_docx_package(const std::filesystem::path& path, const utils::ZipLimits& limits);

// The inline content of the paragraphs, flat, in document order. Tracked changes open with a
// start token and close with `change_end`, so nesting needs no recursion to render.
enum class TokenKind : std::uint8_t {
  run,              // `text`: the run's raw text; `format`
  insertion_start,  // a tracked insertion
  deletion_start,   // a tracked deletion; `text`: the author, when `has_author`
  change_end,       // closes the innermost open insertion or deletion
  comment,          // a comment range end or reference; `text`: the comment id
};

enum class RunFormat : std::uint8_t { plain, struck, underlined };

struct Token {
  TokenKind kind = TokenKind::run;
  RunFormat format = RunFormat::plain;
  bool has_author = false;
  std::string text;
};

struct Paragraph {
  std::optional<std::string> style;  // "val" of the first pStyle of the paragraph
  bool numbered = false;             // the first numId of the paragraph has a "val"
  std::size_t first_token = 0;       // [first_token, end_token) of DocxBody::tokens
  std::size_t end_token = 0;
  std::string plain_text;            // t and delText texts, unformatted; kept for table cells only
};

struct TableCell {
  std::vector<Paragraph> paragraphs;
};
struct TableRow {
  std::vector<TableCell> cells;
};
struct Table {
  std::vector<TableRow> rows;
};

using Block = std::variant<Paragraph, Table>;

// word/document.xml as this format reads it: the blocks of the first body, in order.
struct DocxBody {
  std::vector<Token> tokens;
  std::vector<Block> blocks;
};

// Fails when the text is not well-formed namespace-aware XML, holds a document type declaration,
// or has no body element in the WordprocessingML namespace.
Result<DocxBody> parse_docx_body(std::string_view document_xml, std::uint32_t max_xml_depth);

// Blocks and the render state of a parsed body; no block is a failure.
Result<DocxRenderedBody> render_parsed_body(const DocxBody& body, const DocxComments& comments);

}  // namespace vl::core::docx
