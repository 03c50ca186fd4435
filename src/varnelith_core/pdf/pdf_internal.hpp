// Pieces of the PDF converter shared by the files of this folder (and their tests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/pdf/pdf.hpp"

namespace vl::core::pdf {

// ---- Extracted text clean-up ----------------------------------------------------------------

// Running headers and footers: a line (compared by its words) of at least 12 bytes that recurs on
// at least max(ceil(0.6 P), 3) of P >= 3 pages stays where it first occurs and goes everywhere else.
std::vector<std::string> remove_repeated_page_lines(const std::vector<std::string>& pages);

// Lines into paragraphs: the words of consecutive non-blank lines joined by single spaces,
// paragraphs separated by one blank line, the whole trimmed.
std::string reflow_paragraphs(std::string_view text);

// ---- PDF strings ----------------------------------------------------------------------------

// A string operand of a content stream as text: UTF-16BE after FE FF, else UTF-8 when valid,
// else one character per byte (Latin-1).
std::string decode_pdf_string(std::string_view bytes);

// ---- Positioned spans ------------------------------------------------------------------------

// A run of text that the extractor shows together, in page coordinates measured from the top.
struct TextSpan {
  std::string text;
  double x = 0;
  double y = 0;      // downwards from the top of the page, at the run's baseline
  double width = 0;  // never below 0
  // Word breaks: the extractor says a space follows the run, or the font size lets the layout
  // judge whether a gap between runs is a space.
  double font_size = 0;
  bool space_after = false;
};

struct PageSpans {
  std::vector<TextSpan> spans;
  double width = 0;   // media box
  double height = 0;  // media box
  std::uint32_t page_number = 0;
  // Text the extractor met but could not turn into characters: glyphs of a font without a usable
  // encoding, and text-showing operators whose font could not be loaded at all.
  std::uint64_t shown_glyphs = 0;
  std::uint64_t unmapped_glyphs = 0;
  std::uint64_t shows_without_font = 0;
};

// Whether a page lost text it shows: any operator without its font, or glyphs without characters,
// as many as a page needs to count as having text and a twentieth of what it shows.
bool loses_unreadable_text(const PageSpans& page);

// What the text extractor reports of one word box during its walk over the pages.
struct WordBox {
  std::string_view text;
  double x = 0;
  double baseline_y = 0;  // downwards from the top of the page
  double right = 0;       // x of the box's right edge
  double font_size = 0;
  bool space_after = false;
};

// The output device of the span walk: the extractor calls it for every page and word, in order.
class SpanCollector {
 public:
  void on_page_begin(std::uint32_t page_number, double media_width, double media_height);
  void on_word(const WordBox& word);
  void on_unreadable_text(std::uint64_t shown_glyphs, std::uint64_t unmapped_glyphs, std::uint64_t shows_without_font);
  void on_page_end();

  std::vector<PageSpans> take_pages() { return std::move(finished_); }

 private:
  std::vector<PageSpans> finished_;
  PageSpans current_;
};

// ---- Column layout -----------------------------------------------------------------------------

// Reading order rebuilt from geometry: lines, segments, strips of columns read column by column
// (tables row by row). Present only when some page was read in columns; already cleaned up and
// reflowed.
std::optional<std::string> build_layout_text(const std::vector<PageSpans>& pages);

// The same in two steps, so that pages can be laid out where they are read: one page in reading
// order (its segments joined by blank lines), then the pages' texts joined and cleaned up.
struct LayoutPage {
  std::string text;
  bool split = false;  // some part of the page was read column by column
};
LayoutPage layout_page(const PageSpans& page);
std::optional<std::string> join_layout_pages(const std::vector<LayoutPage>& pages);

// ---- Composition ------------------------------------------------------------------------------

// The Markdown of a converted PDF: the body alone for "llm_body"; else the front matter, a title
// heading unless the body opens with one, and the body. `body_words`: the body's word count when
// the caller has it already.
std::string compose_pdf_document(const ConversionOptions& options, std::string_view name,
                                 std::string_view file_name, const std::filesystem::path& source,
                                 std::string_view body, std::optional<std::size_t> body_words = std::nullopt);

// ---- The document from its pages ------------------------------------------------------------
// Apart from the libraries' passes, so that what joins the parts of a split file (in the process
// that runs the pool) links no PDF library.

// A library fault that surfaces as an exception counts as the failure of the step that met it.
template <class T, class F>
T guarded(T on_fault, F&& step) {
  try {
    return step();
  } catch (...) {
    return on_fault;
  }
}

struct DocumentNames {
  std::string name;       // without the extension: title, heading, summary, source tag
  std::string file_name;  // with it: source_file
};
DocumentNames document_names(const std::filesystem::path& path);

ConvertedDocument with_status(std::string markdown, const ConversionOptions& options,
                              std::optional<std::string_view> issue_code, ConversionOutcome status);

// What the first pass learns of one page: its text and, for the layout pass, its column order.
struct PageRead {
  bool readable = false;
  PdfPagePart part;
};

// Steps 4 to 10 over the first pass: page records, text, layout, the decision and the record. An
// empty text is told apart as a scan by `has_text_operators`; without it there is no answer.
std::optional<ConvertedDocument> finish_document(const DocumentNames& names, const std::filesystem::path& path,
                                                 const ConversionOptions& options, const std::vector<PageRead>& pages,
                                                 const std::vector<PageContentStats>& stats,
                                                 std::uint64_t repaired_streams,
                                                 const std::function<bool()>* has_text_operators);

}  // namespace vl::core::pdf
