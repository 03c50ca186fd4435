// PDF files as converted documents. The PDF libraries can crash or hang on a hostile file, so the
// build runs this converter in a conversion worker (worker/conversion_pool.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/result.hpp"
#include "model/conversion_issue.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

// The conversion, in the calling process. Faults that the libraries throw are caught; a crash
// inside them ends the process, which is why only a conversion worker calls this. Fails only when
// the PDF libraries cannot be loaded.
Result<ConvertedDocument> convert_pdf_in_process(const std::filesystem::path& path, const ConversionOptions& options);

// The page entries of a page report, for `model::conversion_issue_code` with `page_count`: the
// rule by which the converter itself labels a PDF whose pages lack text.
std::vector<model::PageTextEntry> page_text_entries(const PdfPageReport& report);

// ---- Large files in parts ----------------------------------------------------------------------
// A long PDF is read in ranges of pages by several workers at once; the parts are joined in page
// order into the same document that one worker would have made. Only a sound file is split: a
// range that meets damage, a password or an unreadable page answers nothing, and the file is
// then converted whole.

// What the first pass learns of one page.
struct PdfPagePart {
  std::string text;         // the extractor's plain text
  std::string layout_text;  // the page in column order: its segments joined by blank lines
  bool layout_split = false;  // the page was set in two columns
  PageContentStats stats;   // text_chars left at 0
  // Some text of the page could not be turned into characters. Such a page is never read in a
  // range: the whole conversion reports it.
  bool unreadable_text = false;
};

struct PdfPageRange {
  std::uint32_t page_count = 0;     // pages of the whole document
  std::uint32_t first_page = 0;     // from 1
  std::vector<PdfPagePart> pages;   // first_page, first_page + 1, ...
};

// Pages [first, last] of a sound file (last is clamped to the document's end), or nothing (also
// when the PDF libraries cannot be loaded: the whole conversion then says why).
std::optional<PdfPageRange> read_pdf_page_range(const std::filesystem::path& path, std::uint32_t first,
                                                std::uint32_t last);

// The documents that page ranges keep open between calls are closed (a worker done with the file).
void release_kept_pdf_ranges();

// A whole-file conversion that may hand the rest to other workers: a sound file of more than
// `split_above` pages answers its first `range_pages` pages instead of a document. The document
// fails only when the PDF libraries cannot be loaded.
std::variant<Result<ConvertedDocument>, PdfPageRange> convert_pdf_or_first_range(const std::filesystem::path& path,
                                                                                const ConversionOptions& options,
                                                                                std::uint32_t split_above,
                                                                                std::uint32_t range_pages);

// The document of every page's part, in page order, as one worker would have made it; nothing
// when the text is empty (telling a scan from unreadable text needs the file itself).
std::optional<ConvertedDocument> join_pdf_pages(const std::filesystem::path& path, const ConversionOptions& options,
                                                const std::vector<PdfPagePart>& pages);

}  // namespace vl::core
