// The two PDF libraries as the converter sees them: a text extractor (poppler) and an object
// reader (qpdf), each behind a small interface so that tests can put in a library that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/pdf/pdf.hpp"
#include "varnelith_core/pdf/pdf_internal.hpp"

namespace vl::core::pdf {

// ---- Text extractor --------------------------------------------------------------------------

class PdfTextDocument {
 public:
  virtual ~PdfTextDocument() = default;
  virtual std::uint32_t page_count() = 0;
  // One interpretation of page n (from 1) gives both its plain text and its word boxes; the boxes
  // go to the collector between its page begin and end. An unreadable page is an error and gives
  // the collector nothing.
  virtual Result<std::string> read_page(std::uint32_t page_number, SpanCollector& collector) = 0;
  // Whether the library met a fault of the file while loading or reading it: a sign that the
  // object reader should look the file over (repair scan).
  virtual bool reported_damage() = 0;
};

// The outcome of loading a document: the document, or why not.
template <class Document>
struct Loaded {
  std::unique_ptr<Document> document;
  bool needs_password = false;  // encrypted, and the empty user password does not open it
  std::string error;            // the library's description when there is no document
};

class PdfTextLibrary {
 public:
  virtual ~PdfTextLibrary() = default;
  virtual Loaded<PdfTextDocument> load_file(const std::filesystem::path& path) = 0;
  virtual Loaded<PdfTextDocument> load_bytes(std::string bytes) = 0;
};

// ---- Object reader ---------------------------------------------------------------------------

// An operand of a content-stream operator, as far as text extraction looks at it.
struct ContentOperand {
  enum class Kind { string, array, other };
  Kind kind = Kind::other;
  std::string bytes;                   // a string's bytes
  std::vector<ContentOperand> items;   // an array's elements (strings and others)
};

// Receives the operators of one page's content in order. Operands are given for the text-showing
// operators only (Tj, TJ, ', "): their first and last operand, null when there is none.
class ContentVisitor {
 public:
  virtual ~ContentVisitor() = default;
  // Answers false to stop the walk over this page.
  virtual bool on_operation(std::string_view op, const ContentOperand* first, const ContentOperand* last) = 0;
};

struct ContentFailure {
  enum class Kind { read, parse };  // the content could not be assembled, or not tokenised
  Kind kind;
  std::string error;
};

class PdfObjectDocument {
 public:
  virtual ~PdfObjectDocument() = default;
  // Every stream whose "Filter" or "DecodeParms" is an indirect reference gets the referenced
  // object itself; answers the number of distinct streams changed.
  virtual std::size_t repair_indirect_stream_filters() = 0;
  // One record per page of pages[first, first + count), in page order: raw content lengths and
  // whether a content stream names its filter by reference or fails to decode.
  virtual std::vector<PageContentStats> page_content_stats(std::size_t first, std::size_t count) = 0;
  virtual std::size_t page_count() = 0;
  // Visits the operators of page `index` (from 0), its content streams decoded and concatenated.
  virtual std::optional<ContentFailure> visit_page_content(std::size_t index, ContentVisitor& visitor) = 0;
  // The document as PDF bytes (unencrypted, streams as they are), for the text extractor.
  virtual Result<std::string> write_bytes() = 0;
};

class PdfObjectLibrary {
 public:
  virtual ~PdfObjectLibrary() = default;
  virtual Loaded<PdfObjectDocument> load_file(const std::filesystem::path& path) = 0;
};

// ---- The real libraries ------------------------------------------------------------------------

struct PdfLibraries {
  PdfTextLibrary& text;
  PdfObjectLibrary& objects;
};

// Poppler and qpdf, from the PDF module (libvarnelith_pdf.so beside the running executable): it is
// opened at the first call, not at start-up, so that a process converting no PDF never loads the
// two libraries and the thirty others they bring. Once opened it stays for the life of the process;
// when it cannot be opened, every call answers why.
Result<PdfLibraries> pdf_libraries();

// ---- Walks over the object reader -----------------------------------------------------------------

// Fallback extraction: the strings of the text-showing operators of every page, decoded; pages
// whose text is empty after trimming are left out.
std::vector<std::string> walk_text_operators(PdfObjectDocument& document);
Result<std::vector<std::string>> walk_text_operators(PdfObjectLibrary& library, const std::filesystem::path& path);

// Whether any page shows text at all (Tj, TJ, ', ").
Result<bool> has_text_operators(PdfObjectDocument& document);
Result<bool> has_text_operators(PdfObjectLibrary& library, const std::filesystem::path& path);

// The whole conversion over the given libraries.
ConvertedDocument convert_pdf_with(const std::filesystem::path& path, const ConversionOptions& options,
                                   const PdfLibraries& libraries);

// Word spans of every page; fails with the extractor's error text, dropping what was collected.
Result<std::vector<PageSpans>> collect_positioned_spans(PdfTextDocument& document);

// The first pass over pages [first, last] of a document of more than `more_pages_than` pages, or
// nothing when the file needs the whole conversion (damage, a password, an unreadable page).
std::optional<PdfPageRange> read_page_range_with(const std::filesystem::path& path, std::uint32_t first,
                                                 std::uint32_t last, const PdfLibraries& libraries,
                                                 std::uint32_t more_pages_than = 0);
// read_page_range_with, on the documents of the last call when the file is the same and unchanged
// on disk: they stay open for the next range until release_kept_pdf (or a range that fails).
std::optional<PdfPageRange> read_kept_page_range(const std::filesystem::path& path, std::uint32_t first,
                                                 std::uint32_t last, std::uint32_t more_pages_than,
                                                 const PdfLibraries& libraries);
void release_kept_pdf();

}  // namespace vl::core::pdf
