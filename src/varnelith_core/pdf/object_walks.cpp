// Walks over the PDF's content operators: the fallback text extraction and the inspection that
// tells a scan (no text-showing operator at all) from a PDF whose text cannot be extracted.
#include "varnelith_core/pdf/libraries.hpp"

#include "varnelith_core/pdf/text_units.hpp"

namespace vl::core::pdf {
namespace {

// The same four operators for which the object reader passes operands on.
bool is_text_showing(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

bool has_visible_text(std::string_view s) { return !text::trim(s).empty(); }

// Builds one page's text from its operators.
class TextWalker final : public ContentVisitor {
 public:
  // Operands may be missing or of the wrong kind in a damaged page; such an operator adds nothing
  // and the walk goes on.
  bool on_operation(std::string_view op, const ContentOperand* first, const ContentOperand* last) override {
    using Kind = ContentOperand::Kind;
    if (op == "Tj") {
      if (first && first->kind == Kind::string) add(decode_pdf_string(first->bytes), false);
    } else if (op == "'" || op == "\"") {
      // The operator " takes two spacing numbers before its string, so the string is the last
      // operand.
      if (last && last->kind == Kind::string) add(decode_pdf_string(last->bytes), true);
    } else if (op == "TJ") {
      if (first && first->kind == Kind::array) {
        std::string joined;
        for (const auto& item : first->items) {
          // Numbers between the strings only shift glyphs: [(Hel) -20 (lo)] gives "Hello". The
          // pieces are joined before add, which would drop a blank piece such as the middle one of
          // [(a) ( ) (b)].
          if (item.kind == Kind::string) joined += decode_pdf_string(item.bytes);
        }
        add(std::move(joined), false);
      }
    } else if (op == "Td" || op == "TD" || op == "T*") {
      // A move of the text position may separate words or lines; either way it becomes one space.
      text_.push_back(' ');
    }
    return true;
  }

  std::string take_text() { return std::string(text::trim(text_)); }

 private:
  void add(std::string piece, bool new_line) {
    // A blank piece is dropped together with its line break.
    if (!has_visible_text(piece)) return;
    if (new_line) text_.push_back('\n');
    text_ += piece;
  }
  std::string text_;
};

class TextOperatorFinder final : public ContentVisitor {
 public:
  bool on_operation(std::string_view op, const ContentOperand*, const ContentOperand*) override {
    // Plain assignment is enough: a hit returns false, which ends the walk, so no later operator
    // can overwrite it.
    found = is_text_showing(op);
    return !found;
  }
  bool found = false;
};

}  // namespace

// Pages without text leave no entry, so an index is not a page number: text on pages 1 and 3 gives
// two entries. A page that fails midway loses the text gathered so far.
std::vector<std::string> walk_text_operators(PdfObjectDocument& document) {
  std::vector<std::string> pages;
  const std::size_t count = document.page_count();
  for (std::size_t i = 0; i < count; ++i) {
    TextWalker walker;
    // An unreadable or unparsable page is passed over.
    if (document.visit_page_content(i, walker)) continue;
    std::string text = walker.take_text();
    if (!text.empty()) pages.push_back(std::move(text));
  }
  return pages;
}

Result<std::vector<std::string>> walk_text_operators(PdfObjectLibrary& library, const std::filesystem::path& path) {
  auto loaded = library.load_file(path);
  if (!loaded.document) return fail("failed to load pdf: {}", loaded.error);
  return walk_text_operators(*loaded.document);
}

// Stops at the first hit, so damage on later pages goes unnoticed: text on page 1 and a broken
// page 2 give true, the reverse order gives an error. False means that every counted page was
// walked to its end.
Result<bool> has_text_operators(PdfObjectDocument& document) {
  const std::size_t count = document.page_count();
  for (std::size_t i = 0; i < count; ++i) {
    TextOperatorFinder finder;
    if (auto failure = document.visit_page_content(i, finder)) {
      if (failure->kind == ContentFailure::Kind::read) return fail("failed to read pdf page content: {}", failure->error);
      return fail("failed to decode pdf page content stream: {}", failure->error);
    }
    if (finder.found) return true;
  }
  return false;
}

Result<bool> has_text_operators(PdfObjectLibrary& library, const std::filesystem::path& path) {
  auto loaded = library.load_file(path);
  if (!loaded.document) return fail("failed to inspect pdf for text operators: {}", loaded.error);
  return has_text_operators(*loaded.document);
}

// Pages count from 1 here, unlike in the operator walks. One collector takes in all pages, and the
// first page that fails discards what was gathered before it.
Result<std::vector<PageSpans>> collect_positioned_spans(PdfTextDocument& document) {
  SpanCollector collector;
  const std::uint32_t pages = document.page_count();
  for (std::uint32_t n = 1; n <= pages; ++n) {
    auto read = document.read_page(n, collector);
    if (!read.ok()) return std::move(read).error();
  }
  return collector.take_pages();
}

}  // namespace vl::core::pdf
