// Word documents (.docx, Office Open XML packages) as converted documents: headings and lists by
// paragraph style and numbering, pipe tables, tracked insertions and deletions with notes naming
// the deleting authors, and comments inline.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "utils/zip.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

struct DocxComment {
  std::string author;
  std::string text;  // the comment's paragraphs, each collapsed, joined by one space
};
// Comment id -> comment, from word/comments.xml.
using DocxComments = std::map<std::string, DocxComment>;

// A note for the deletions of one author: id "del-{slug}", text "Deletion by {author}".
struct DocxNote {
  std::string id;
  std::string text;
};

// What the body rendering of one document gathers besides its blocks.
struct DocxRenderState {
  std::vector<DocxNote> notes;                            // in order of creation
  std::map<std::string, std::string> note_id_by_author;   // exact author text -> note id
  std::set<std::string> used_note_ids;
  std::set<std::string> rendered_comment_ids;             // each comment is rendered once
  bool has_tracked_changes = false;                       // any review mark seen; never cleared
};

struct DocxRenderedBody {
  std::vector<std::string> blocks;  // Markdown blocks in body order, no trailing line breaks
  DocxRenderState state;
};

// Bounds on a package from outside. Tests pass tiny values.
struct DocxLimits {
  utils::ZipLimits zip;              // entry count and inflated sizes of the package
  std::uint32_t max_xml_depth = 4096;  // element nesting of a part; the walks keep their own stacks
};

// Never fails: a bad file gives the failed document with "corrupt_docx" or
// "unsupported_docx_structure".
ConvertedDocument convert_docx_to_markdown(const std::filesystem::path& path, const ConversionOptions& options,
                                           const DocxLimits& limits = {});

// The failed outcome: front matter (its summary naming the code) and the user text, or the user
// text alone for "llm_body".
ConvertedDocument build_docx_failure_document(const std::filesystem::path& path, const ConversionOptions& options,
                                              std::string_view code, std::string_view user_text);

std::vector<std::string> build_docx_tags(const std::filesystem::path& path, std::string_view title);
// "{title} (DOCX); ~{words} words; 1 section", or "{title} (DOCX); {code}" with a code.
std::string build_docx_summary(std::string_view title, std::size_t words, std::optional<std::string_view> code);
std::string write_docx_front_matter(std::string_view title, std::string_view file_name,
                                    const std::vector<std::string>& tags, std::string_view summary,
                                    std::string_view timestamp, bool has_tracked_changes);

// word/document.xml to blocks. Fails when the part does not parse (a document type declaration
// included), has no body, or yields no block.
Result<DocxRenderedBody> render_docx_body(std::string_view document_xml, const DocxComments& comments,
                                          std::uint32_t max_xml_depth = 4096);
// word/comments.xml to the comment table; a part that does not parse gives an empty table.
DocxComments read_docx_comments(std::string_view comments_xml, std::uint32_t max_xml_depth = 4096);

// Puts back the spaces that run boundaries took from emphasis markers, quotation marks,
// trademark signs and comment markers. Only ever inserts spaces.
std::string cleanup_docx_markdown(std::string_view text);
// Line ends normalised, every run of Unicode white space one space, trimmed.
std::string collapse_docx_whitespace(std::string_view text);
// Consecutive list blocks ("- " or "1. ") as one tight "- " list; blocks joined by blank lines.
std::string merge_docx_list_blocks(const std::vector<std::string>& blocks);

}  // namespace vl::core
